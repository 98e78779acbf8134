#pragma once
// The API object's event hub: sinks in the order added, each with filters per object id,
// and the delivery of an event to every sink whose filter wants it.
#include "com/Dispatch.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class CEventHub {
public:
    struct Filter {
        LONG bySubObject = 0;
        LONG eventMask = 0;
        std::map<std::u16string, LONG> subObjectMasks;

        /// True when this filter wants `event` for any of `subObjects`.
        bool Wants(LONG event, const std::vector<std::u16string>& subObjects) const;
    };

    /// Appends a record for `sink` and returns its cookie (the low 32 bits of the pointer).
    LONG Add(IDispatch* sink);
    /// Removes the first record with this cookie; false when there is none.
    bool Remove(LONG cookie);
    /// The filter of the first record with this cookie for `objectId`, created empty when
    /// missing; null when no record has the cookie.
    Filter* FilterFor(LONG cookie, const std::u16string& objectId);
    /// The answer of GetEventFilter: every record with the cookie is visited, the last one
    /// with a filter for the object decides; 0 when none.
    LONG MaskOf(LONG cookie, const std::u16string& objectId, const std::u16string& subObjectId) const;
    bool IsRegistered(const std::u16string& objectId, const std::vector<std::u16string>& subObjects,
                      LONG event) const;
    /// Invokes dispatch id 1 of every wanting sink with (objectId, event, property). Works on a
    /// snapshot taken first: sinks added meanwhile wait for the next event, and a record removed
    /// meanwhile is skipped, never used. Sink failures are swallowed.
    void Fire(const VARIANT& objectId, const std::vector<std::u16string>& subObjects, LONG event,
              const VARIANT& property);

    std::size_t Size() const { return m_records.size(); }

    static LONG CookieOf(IDispatch* sink);

private:
    struct Record {
        ComPtr<IDispatch> sink;
        LONG cookie = 0;
        std::map<std::u16string, Filter> filters;
        bool removed = false;
    };
    std::vector<std::shared_ptr<Record>> m_records;
};

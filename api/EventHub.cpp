/*
 * Keeps sinks as shared records in a vector, each with per-object-id filters that decide which
 * events it receives. Add, Remove and FilterFor change the records, while Wants, MaskOf and
 * IsRegistered only read them. Fire walks a copy of the vector and checks each record's removed
 * flag, so removals made during delivery take effect at once.
 */
#include "api/EventHub.h"

#include <cstdint>

bool CEventHub::Filter::Wants(LONG event, const std::vector<std::u16string>& subObjects) const {
    // Without sub-objects the object-wide mask decides. Otherwise any listed sub-object whose mask
    // shares a bit with the event is enough: masks {"a":4}, event 6 and ["a"] give true. An empty
    // list then gives false.
    if (!bySubObject) return (event & eventMask) != 0;
    for (const std::u16string& id : subObjects) {
        auto it = subObjectMasks.find(id);
        if (it != subObjectMasks.end() && (event & it->second) != 0) return true;
    }
    return false;
}

LONG CEventHub::CookieOf(IDispatch* sink) {
    // Adding the same sink twice yields the same cookie twice, and lookups by cookie then reach
    // the first record.
    return static_cast<LONG>(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(sink)));
}

LONG CEventHub::Add(IDispatch* sink) {
    // Shared ownership lets a snapshot in Fire keep a record alive after Remove erases it.
    auto record = std::make_shared<Record>();
    record->sink = ComPtr<IDispatch>(sink);
    record->cookie = CookieOf(sink);
    m_records.push_back(record);
    return record->cookie;
}

bool CEventHub::Remove(LONG cookie) {
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if ((*it)->cookie != cookie) continue;
        std::shared_ptr<Record> record = *it;
        m_records.erase(it);
        // The flag and the cleared filters keep a snapshot that still holds this record from
        // delivering to it.
        record->removed = true;
        record->filters.clear();
        record->sink = nullptr;  // may run the sink's destructor: the list is consistent by now
        return true;
    }
    return false;
}

CEventHub::Filter* CEventHub::FilterFor(LONG cookie, const std::u16string& objectId) {
    for (auto& record : m_records) {
        // operator[] creates an empty filter for a new id. The pointer stays valid until the
        // record's filters are cleared.
        if (record->cookie == cookie) return &record->filters[objectId];
    }
    return nullptr;
}

LONG CEventHub::MaskOf(LONG cookie, const std::u16string& objectId, const std::u16string& subObjectId) const {
    LONG answer = 0;
    for (const auto& record : m_records) {
        // No early exit: with duplicate cookies, the last matching record's filter wins.
        if (record->cookie != cookie) continue;
        auto f = record->filters.find(objectId);
        if (f == record->filters.end()) continue;
        if (f->second.bySubObject) {
            auto m = f->second.subObjectMasks.find(subObjectId);
            // An unknown sub-object leaves the earlier answer in place, which starts at 0.
            if (m != f->second.subObjectMasks.end()) answer = m->second;
        } else {
            answer = f->second.eventMask;
        }
    }
    return answer;
}

bool CEventHub::IsRegistered(const std::u16string& objectId, const std::vector<std::u16string>& subObjects,
                             LONG event) const {
    for (const auto& record : m_records) {
        // Any record counts here, whatever its cookie.
        auto f = record->filters.find(objectId);
        if (f != record->filters.end() && f->second.Wants(event, subObjects)) return true;
    }
    return false;
}

void CEventHub::Fire(const VARIANT& objectId, const std::vector<std::u16string>& subObjects, LONG event,
                     const VARIANT& property) {
    // A non-BSTR id matches only filters registered under the empty id.
    std::u16string id = (objectId.vt == VT_BSTR && objectId.bstrVal)
                            ? std::u16string(objectId.bstrVal, SysStringLen(objectId.bstrVal))
                            : std::u16string();
    // Copying the shared pointers keeps each record alive through the loop even if Remove erases
    // it.
    const std::vector<std::shared_ptr<Record>> snapshot = m_records;
    for (const auto& record : snapshot) {
        if (record->removed) continue;
        auto f = record->filters.find(id);
        if (f == record->filters.end() || !f->second.Wants(event, subObjects)) continue;
        // The sink may remove itself (or others) while it runs.
        ComPtr<IDispatch> sink = record->sink;
        if (!sink) continue;
        // Arguments stand last-first: the sink's first parameter is the object id.
        CVariant args[3];
        VariantCopy(&args[0], &property);
        args[1] = CVariant(LONG{event});
        VariantCopy(&args[2], &objectId);
        // Three positional arguments and no named ones.
        DISPPARAMS params{args, nullptr, 3, 0};
        CVariant result;
        EXCEPINFO excep{};
        UINT argErr = 0;
        try {
            HRESULT hr =
                sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep, &argErr);
            // The sink's exception info is freed; the HRESULT itself is discarded.
            if (hr == DISP_E_EXCEPTION) ClearExcepInfo(&excep);
        } catch (...) {
            // A sink's failure never stops the delivery to the others.
        }
    }
}

#pragma once
// Owning reference to a GObject (one g_object_unref at the end).
#include <glib-object.h>

#include <utility>

template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    /// Takes over a reference the caller owns; a floating reference is sunk first.
    static GObjectPtr Adopt(T* p) {
        GObjectPtr r;
        r.m_p = p;
        if (p && g_object_is_floating(p)) g_object_ref_sink(p);
        return r;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    GObjectPtr(GObjectPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~GObjectPtr() {
        if (m_p) g_object_unref(m_p);
    }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

/*
 * Keeps timers in a map keyed by (callback pointer, id) and mirrors each in an ordered set of
 * (due, seq, key), whose first element is the next to run. Every change to a timer's due time goes
 * through Unqueue and Enqueue so the two containers stay in step. One GLib source on the default
 * context asks NextDueIn for its timeout and calls RunDue when something is due. No lock guards
 * the scheduler.
 */
#include "common/ZRTimer.h"

#include "common/Clock.h"

#include <glib.h>

#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

using Key = std::pair<IZRTimerCallback*, DWORD>;

struct Timer {
    ComPtr<IZRTimerCallback> callback;
    DWORD interval = 0;
    bool repeat = false;
    std::uint64_t due = 0;
    std::uint64_t seq = 0;  // orders timers due at the same instant by when they were set
};

// (due, seq, key): the run order.
using QueueEntry = std::tuple<std::uint64_t, std::uint64_t, Key>;

struct Scheduler {
    std::map<Key, Timer> timers;
    std::set<QueueEntry> queue;
    std::uint64_t nextSeq = 0;
    GSource* source = nullptr;

    // Erasing needs the exact due and seq, so the timer must still hold the values it was queued
    // with.
    void Unqueue(const Key& key, const Timer& t) { queue.erase(QueueEntry{t.due, t.seq, key}); }
    void Enqueue(const Key& key, Timer& t, std::uint64_t due) {
        t.due = due;
        t.seq = nextSeq++;
        queue.insert(QueueEntry{t.due, t.seq, key});
    }
};

Scheduler& S() {
    static Scheduler s;
    return s;
}

// The main-loop side: one source whose ready time is the earliest due timer.
gboolean SourcePrepare(GSource*, gint* timeout) {
    long long in = ZRTimer::NextDueIn();
    if (in < 0) {
        *timeout = -1;
        return FALSE;
    }
    *timeout = in > G_MAXINT ? G_MAXINT : static_cast<gint>(in);
    return in == 0;
}
gboolean SourceCheck(GSource*) { return ZRTimer::NextDueIn() == 0; }
gboolean SourceDispatch(GSource*, GSourceFunc, gpointer) {
    ZRTimer::RunDue();
    return G_SOURCE_CONTINUE;
}
GSourceFuncs g_funcs = {SourcePrepare, SourceCheck, SourceDispatch, nullptr, nullptr, nullptr};

// Created lazily on the first Set, attached to the default context and never removed.
void EnsureSource() {
    Scheduler& s = S();
    if (s.source) return;
    s.source = g_source_new(&g_funcs, sizeof(GSource));
    g_source_set_name(s.source, "ZRTimer");
    g_source_attach(s.source, g_main_context_default());
}

HRESULT Set(DWORD ms, IZRTimerCallback* cb, DWORD id, bool repeat) {
    if (!cb) return E_POINTER;
    Scheduler& s = S();
    EnsureSource();
    // A zero interval becomes 1 ms so a repeating timer cannot be rescheduled to the same instant
    // endlessly. A zero timeout stays 0 and is due at once. The same-length check below sees the
    // adjusted value.
    if (ms == 0) ms = repeat ? 1 : 0;
    Key key{cb, id};
    std::uint64_t now = Clock::Get().NowMs();
    auto it = s.timers.find(key);
    if (it != s.timers.end()) {
        Timer& t = it->second;
        if (repeat && t.repeat && t.interval == ms) return S_OK;  // keep the running schedule
        s.Unqueue(key, t);
        t.interval = ms;
        t.repeat = repeat;
        s.Enqueue(key, t, now + ms);
    } else {
        Timer t;
        // The map's reference keeps the callback object alive until its timer is erased.
        t.callback = ComPtr<IZRTimerCallback>(cb);
        t.interval = ms;
        t.repeat = repeat;
        auto [pos, _] = s.timers.emplace(key, std::move(t));
        s.Enqueue(key, pos->second, now + ms);
    }
    // Wakes a poll that may be waiting on an older, longer timeout, so it recomputes the wait.
    if (s.source) g_main_context_wakeup(g_source_get_context(s.source));
    return S_OK;
}

}  // namespace

namespace ZRTimer {

HRESULT SetInterval(DWORD ms, IZRTimerCallback* cb, DWORD id) { return Set(ms, cb, id, true); }
HRESULT SetTimeout(DWORD ms, IZRTimerCallback* cb, DWORD id) { return Set(ms, cb, id, false); }

HRESULT EraseTimerCallback(IZRTimerCallback* cb, DWORD id) {
    Scheduler& s = S();
    auto it = s.timers.find(Key{cb, id});
    if (it == s.timers.end()) return S_FALSE;
    s.Unqueue(it->first, it->second);
    ComPtr<IZRTimerCallback> keep = std::move(it->second.callback);  // released after the erase
    s.timers.erase(it);
    return S_OK;
}

void EraseAll(IZRTimerCallback* cb) {
    Scheduler& s = S();
    std::vector<ComPtr<IZRTimerCallback>> released;
    // The map is ordered by (pointer, id), so all of cb's timers are contiguous from id 0. The
    // collected references drop only when the function returns, after the loop has finished with
    // the map.
    for (auto it = s.timers.lower_bound(Key{cb, 0}); it != s.timers.end() && it->first.first == cb;) {
        s.Unqueue(it->first, it->second);
        released.push_back(std::move(it->second.callback));
        it = s.timers.erase(it);
    }
}

std::size_t Count() { return S().timers.size(); }

long long NextDueIn() {
    Scheduler& s = S();
    if (s.queue.empty()) return -1;
    std::uint64_t due = std::get<0>(*s.queue.begin());
    std::uint64_t now = Clock::Get().NowMs();
    return due <= now ? 0 : static_cast<long long>(due - now);
}

// Each entry is popped, and a repeating timer is re-queued, before OnTimer runs, so the callback
// sees consistent state. For missed beats with interval 100, due 1000 and now 1350: next is 1100,
// which is not after now, so the timer is queued for 1450.
void RunDue() {
    Scheduler& s = S();
    const std::uint64_t now = Clock::Get().NowMs();
    // Timers set by a callback for "now" (a zero timeout) run in a later pass, so one pass
    // always ends.
    const std::uint64_t lastSeq = s.nextSeq;
    while (!s.queue.empty()) {
        auto [due, seq, key] = *s.queue.begin();
        if (due > now || seq >= lastSeq) break;
        s.queue.erase(s.queue.begin());
        auto it = s.timers.find(key);
        if (it == s.timers.end()) continue;
        Timer& t = it->second;
        ComPtr<IZRTimerCallback> cb = t.callback;  // alive for the call even if erased inside
        if (t.repeat) {
            std::uint64_t next = due + t.interval;
            s.Enqueue(key, t, next > now ? next : now + t.interval);  // skip missed beats
        } else {
            s.timers.erase(it);
        }
        cb->OnTimer(key.second);
    }
}

}  // namespace ZRTimer

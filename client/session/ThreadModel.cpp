/*
 * Runs one worker thread per start, with its state in a Control shared by owner and worker.
 * StartThread makes a fresh Control, builds the Work, starts Body on the new thread and blocks
 * until the worker reports it has started. StopThread sets the stop flag, calls WakeForStop, waits
 * up to graceMs for the finished mark, then joins, or detaches work that is self-contained.
 */
#include "client/session/ThreadModel.h"

#include "common/ZRLog.h"
#include "platform/crash/CrashReporter.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>

CThreadModel::~CThreadModel() {
    // A derived class should have stopped already; this only guards against a leaked thread.
    if (m_thread.joinable()) StopThread();
}

CThreadModel::Work CThreadModel::MakeWork() {
    return {[this] {
                Run();
                AfterRun();
            },
            false};
}

std::shared_ptr<const std::atomic<bool>> CThreadModel::StopFlag() const {
    return m_control ? m_control->stop : nullptr;
}

bool CThreadModel::StartThread() {
    // A worker that has ended but was never joined is joined here so a new one can start; a live
    // one refuses the restart.
    if (m_thread.joinable()) {
        if (IsRunning()) return false;
        m_thread.join();
    }
    // A new Control per start resets the stop request, and a detached earlier worker keeps its own
    // Control.
    m_control = std::make_shared<Control>();
    Work work = MakeWork();
    m_selfContained = work.selfContained;
    try {
        m_thread = std::thread(&CThreadModel::Body, m_control, std::move(work), m_lowerPriority);
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_control->mutex);
    m_control->cv.wait(lock, [this] { return m_control->started; });
    return true;
}

bool CThreadModel::StopThread(unsigned graceMs) {
    if (!m_thread.joinable()) return true;
    // The local copy keeps this start's Control alive while waiting.
    std::shared_ptr<Control> control = m_control;
    control->stop->store(true);
    WakeForStop();
    bool finished;
    {
        std::unique_lock<std::mutex> lock(control->mutex);
        finished = control->cv.wait_for(lock, std::chrono::milliseconds(graceMs), [&] { return control->finished; });
    }
    if (!finished && m_selfContained) {
        // Its work holds its own state: let it end by itself rather than freeze this thread.
        ZRLOG(1, "ThreadModel", "worker did not stop within %u ms; left to end on its own", graceMs);
        m_thread.detach();
        return false;
    }
    if (!finished) ZRLOG(1, "ThreadModel", "worker did not stop within %u ms; waiting for it", graceMs);
    m_thread.join();
    return true;
}

void CThreadModel::Body(std::shared_ptr<Control> control, Work work, bool lowerPriority) {
    CrashReporter::ThreadStack signalStack;  // a stack overflow here still reaches the crash handler
    // Set before started is signalled, so IsRunning() is true when StartThread returns, unless the
    // work has already ended.
    control->running = true;
    if (lowerPriority) {
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    }
    {
        std::lock_guard<std::mutex> lock(control->mutex);
        control->started = true;
        control->cv.notify_all();
    }
    work.body();
    control->running = false;
    // Set under the mutex so the predicate in StopThread's wait_for cannot miss the change.
    std::lock_guard<std::mutex> lock(control->mutex);
    control->finished = true;
    control->cv.notify_all();
}

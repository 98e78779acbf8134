#include "ThreadModel.h"

#include "common/ZRLog.h"

#include <chrono>
#include <pthread.h>
#include <sched.h>

CThreadModel::~CThreadModel() {
    // A derived class should have stopped already; this only guards against a leaked thread.
    if (m_thread.joinable()) {
        m_stop = true;
        m_thread.join();
    }
}

bool CThreadModel::StartThread() {
    if (m_thread.joinable()) {
        if (m_running) return false;
        m_thread.join();
    }
    m_stop = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = false;
        m_finished = false;
    }
    try {
        m_thread = std::thread(&CThreadModel::Body, this);
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_started; });
    return true;
}

void CThreadModel::StopThread(unsigned graceMs) {
    if (!m_thread.joinable()) return;
    m_stop = true;
    WakeForStop();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_for(lock, std::chrono::milliseconds(graceMs), [this] { return m_finished; }))
            ZRLOG(1, "ThreadModel", "worker did not stop within %u ms; waiting for it", graceMs);
    }
    m_thread.join();
}

void CThreadModel::SignalStarted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    m_cv.notify_all();
}

void CThreadModel::Body() {
    m_running = true;
    if (m_lowerPriority) {
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
    }
    SignalStarted();
    Run();
    AfterRun();
    m_running = false;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_cv.notify_all();
}

#pragma once
// One worker thread with a stop request, run at the lowest scheduling priority.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class CThreadModel {
public:
    CThreadModel() = default;
    CThreadModel(const CThreadModel&) = delete;
    CThreadModel& operator=(const CThreadModel&) = delete;
    /// Derived classes must call StopThread() in their own destructor: Run() uses their members.
    virtual ~CThreadModel();

    /// Creates the worker, lowers it to idle priority when asked and waits until it runs.
    /// False when no thread could be created or one is already running.
    bool StartThread();
    /// Asks the worker to stop (WakeForStop) and waits for it; after `graceMs` it logs and
    /// keeps waiting, since a thread that is still using this object cannot be abandoned.
    void StopThread(unsigned graceMs = 5000);
    bool IsRunning() const { return m_running.load(); }
    bool StopRequested() const { return m_stop.load(); }
    void SetLowerPriority(bool lower) { m_lowerPriority = lower; }

protected:
    /// Called on the worker as it begins; the default releases StartThread().
    virtual void SignalStarted();
    /// Called on the worker after Run() returns.
    virtual void AfterRun() {}
    /// The thread body; poll StopRequested() or be woken through WakeForStop().
    virtual void Run() = 0;
    /// Interrupts whatever the worker blocks on (called from StopThread, any thread).
    virtual void WakeForStop() {}

private:
    void Body();

    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    bool m_lowerPriority = true;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_started = false;
    bool m_finished = false;
};

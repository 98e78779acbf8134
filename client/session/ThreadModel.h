#pragma once
// One worker thread with a stop request, run at the lowest scheduling priority.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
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
    /// Asks the worker to stop (WakeForStop) and waits up to `graceMs` for it. A worker still
    /// busy then is left to end on its own when its work is self-contained (MakeWork), and
    /// StopThread returns false; a worker that runs Run() on this object is waited for, since
    /// it still uses it.
    bool StopThread(unsigned graceMs = 5000);
    bool IsRunning() const { return m_control && m_control->running.load(); }
    bool StopRequested() const { return m_control && m_control->stop->load(); }
    void SetLowerPriority(bool lower) { m_lowerPriority = lower; }

protected:
    /// What one start runs on the worker.
    struct Work {
        std::function<void()> body;
        /// The body holds everything it touches (none of this object): a worker that does not
        /// stop in time may then be detached.
        bool selfContained = false;
    };
    /// Made on the starting thread, after the stop request was reset. The default runs Run()
    /// and AfterRun() on this object.
    virtual Work MakeWork();
    /// The stop request of the current start, for work that must see it without this object.
    std::shared_ptr<const std::atomic<bool>> StopFlag() const;
    /// Called on the worker after Run() returns (default work only).
    virtual void AfterRun() {}
    /// The thread body of the default work; poll StopRequested() or be woken through
    /// WakeForStop().
    virtual void Run() {}
    /// Interrupts whatever the worker blocks on (called from StopThread, any thread).
    virtual void WakeForStop() {}

private:
    // Shared by the owner and its worker, so a detached worker never touches freed state.
    struct Control {
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        std::atomic<bool> running{false};
        std::mutex mutex;
        std::condition_variable cv;
        bool started = false;
        bool finished = false;
    };
    static void Body(std::shared_ptr<Control> control, Work work, bool lowerPriority);

    std::thread m_thread;
    std::shared_ptr<Control> m_control;
    bool m_selfContained = false;
    bool m_lowerPriority = true;
};

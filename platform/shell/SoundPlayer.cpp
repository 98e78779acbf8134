#include "platform/shell/SoundPlayer.h"

#include <canberra.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/shell/ShellPaths.h"
#include "platform/shell/TrayImages.h"
#include "common/AtomicFile.h"
#include "common/MainLoop.h"
#include "common/ZRLog.h"
#include "platform/crash/CrashReporter.h"

namespace Shell {
namespace {

constexpr const char* kCategory = "Sound Log";
// How long the player's owner waits for the worker at the end before leaving it behind.
constexpr auto kShutdownWait = std::chrono::milliseconds(300);
// Every sound is played under this id, so that the next one can stop it.
constexpr uint32_t kPlayId = 1;
// Without a sound server every attempt loads and unloads the sound system's drivers (about a
// millisecond of a core per message under a flood); one is tried again after this long.
constexpr auto kRetryWithoutServer = std::chrono::seconds(30);

// The desktop's "event sounds" choice, as GTK knows it; on by default without a display.
bool EventSoundsEnabled() {
    if (!gdk_display_get_default()) return true;
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return true;
    gboolean enabled = TRUE;
    g_object_get(settings, "gtk-enable-event-sounds", &enabled, nullptr);
    return enabled != FALSE;
}

const char* Description(UINT id) {
    switch (id) {
    case SoundPlayer::kNewMessageSound: return "New message";
    case SoundPlayer::kNewCaseSound: return "New case";
    default: return "Lanyx";
    }
}

}  // namespace

class SoundPlayer::Impl : public std::enable_shared_from_this<Impl> {
public:
    struct Job {
        UINT id = 0;
        bool enabled = true;
        std::string tempDir;  // the user's private temporary folder, found on the main thread
        std::function<void(int)> report;  // runs on the worker; posts to the main loop itself
    };

    // Like the old desktop's asynchronous play: the newest sound wins. One still waiting is
    // dropped (and told so), else a burst of messages would ring for minutes.
    void Enqueue(Job job) {
        std::deque<Job> dropped;
        {
            std::lock_guard lock(m_mutex);
            if (!m_thread.joinable())
                m_thread = std::thread([self = shared_from_this()] {
                    CrashReporter::ThreadStack signalStack;  // a stack overflow here still reaches the crash handler
                    self->Work();
                });
            dropped.swap(m_jobs);
            m_jobs.push_back(std::move(job));
            m_wake.notify_one();
        }
        for (Job& old : dropped)
            if (old.report) old.report(CA_ERROR_CANCELED);
    }

    void Shutdown() {
        std::unique_lock lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
        m_wake.notify_all();
        if (!m_thread.joinable()) return;
        if (m_wake.wait_for(lock, kShutdownWait, [this] { return m_finished; })) {
            lock.unlock();
            m_thread.join();
        } else {
            // Stuck in the sound system: it keeps its own reference to this state.
            ZRLOG(2, kCategory, "Sound Log:: the sound worker did not stop in time and is left to finish");
            m_thread.detach();
        }
    }

private:
    void Work() {
        ca_context* context = nullptr;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
                if (m_stop) break;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            const int result = PlayOne(context, job);
            if (result != CA_SUCCESS)
                ZRLOG_IF(1, 2, kCategory, "Sound Log:: sound %u not played: %s", job.id, ca_strerror(result));
            if (job.report) job.report(result);
        }
        if (context) ca_context_destroy(context);
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_wake.notify_all();
    }

    int PlayOne(ca_context*& context, const Job& job) {
        if (!job.enabled) return CA_ERROR_DISABLED;
        const std::string path = WaveFile(job.id, job.tempDir);
        if (path.empty()) return CA_ERROR_NOTFOUND;
        const auto now = std::chrono::steady_clock::now();
        if (now < m_retryAt) return CA_ERROR_NOTAVAILABLE;
        if (!context) {
            if (int rc = ca_context_create(&context); rc != CA_SUCCESS) return rc;
            ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Lanyx", CA_PROP_APPLICATION_ID,
                                    "org.lanyx.Lanyx", nullptr);
        }
        // The sound still playing stops for the new one: sounds never pile up on each other.
        ca_context_cancel(context, kPlayId);
        const int rc = ca_context_play(context, kPlayId, CA_PROP_MEDIA_FILENAME, path.c_str(), CA_PROP_MEDIA_ROLE,
                                       "event", CA_PROP_EVENT_DESCRIPTION, Description(job.id), nullptr);
        if (rc == CA_ERROR_NOTAVAILABLE || rc == CA_ERROR_NODRIVER) m_retryAt = now + kRetryWithoutServer;
        return rc;
    }

    // The sound system reads files, so each built-in sound is copied once per run into the
    // user's private temporary folder.
    std::string WaveFile(UINT id, const std::string& dir) {
        // A cleaner may have emptied the folder since; the copy is made again then.
        if (auto known = m_files.find(id); known != m_files.end() && g_file_test(known->second.c_str(), G_FILE_TEST_IS_REGULAR))
            return known->second;
        g_autoptr(GBytes) wave = TrayImages::Sound(id);
        if (!wave) return {};
        if (dir.empty()) return {};
        const std::string path = dir + "lanyx-sound-" + std::to_string(id) + ".wav";
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(wave, &size));
        if (!AtomicFile::Write(path, std::string_view(data, size))) return {};
        m_files[id] = path;
        return path;
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stop = false;
    bool m_finished = false;
    std::thread m_thread;
    std::map<UINT, std::string> m_files;  // worker only
    std::chrono::steady_clock::time_point m_retryAt{};  // worker only
};

SoundPlayer::SoundPlayer() : m_impl(std::make_shared<Impl>()), m_alive(std::make_shared<int>(0)) {}

SoundPlayer::~SoundPlayer() {
    m_alive.reset();
    m_impl->Shutdown();
}

void SoundPlayer::Play(UINT resourceId, Done done) {
    Impl::Job job;
    job.id = resourceId;
    job.enabled = EventSoundsEnabled();
    job.tempDir = UserTempDir();
    if (done) {
        job.report = [alive = std::weak_ptr<int>(m_alive), done = std::move(done)](int result) {
            MainLoop::Post([alive, done, result] {
                if (alive.lock()) done(result);
            });
        };
    }
    m_impl->Enqueue(std::move(job));
}

}  // namespace Shell

/*
 * Keeps one hive's key tree in memory, mirrors it to its file, and orders writers across processes
 * with an flock on a separate lock file. Reads go through Root, which sweeps leftover temporary
 * files once. It then reloads the file only when its device, inode, size or modification time
 * differ from those last seen. Change takes the lock, reloads, runs the edit, and writes the whole
 * tree back through AtomicFile when the edit reports a change; a failed edit or write restores the
 * earlier tree. A file that cannot be parsed is renamed aside and the hive starts empty, while one
 * that cannot be read or moved sets m_unreadable, which blocks writes.
 */
#include "platform/registry/RegistryHive.h"

#include "common/AtomicFile.h"
#include "common/ZRLog.h"
#include "platform/registry/HiveFile.h"
#include "platform/registry/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above what the client stores; a larger file is not one of ours.
constexpr std::uint64_t kMaxHiveBytes = 64ull << 20;

}  // namespace

// The lock file sits beside the hive, named "." + fileName + ".lock".
RegistryHive::RegistryHive(std::string dir, std::string fileName)
    : m_dir(std::move(dir)), m_path(m_dir + "/" + fileName), m_lockPath(m_dir + "/." + fileName + ".lock") {}

RegistryHive::~RegistryHive() {
    // Closing the descriptor also releases any flock still held on it.
    if (m_lockFd >= 0) ::close(m_lockFd);
}

RegistryHive::FileId RegistryHive::Stat() const {
    struct stat st {};
    FileId id;
    // A missing file gives a default FileId with exists false.
    if (::stat(m_path.c_str(), &st) != 0) return id;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.size = st.st_size;
    // Folded into nanoseconds, so 2 s and 5 ns become 2000000005.
    id.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return id;
}

const RegistryKey& RegistryHive::Root() {
    // The first read tries the sweep without waiting, so it is skipped while another holder has
    // the lock.
    if (!m_swept) {
        m_swept = true;
        RemoveStaleTemporaries(false);
    }
    Refresh(false);
    return m_root;
}

void RegistryHive::Refresh(bool locked) {
    FileId now = Stat();
    // Nothing is reparsed when the file looks the same as at the last load.
    if (m_loadedOnce && now == m_seen) return;
    m_loadedOnce = true;
    m_unreadable = false;
    if (!now.exists) {
        // A missing file means an empty hive.
        m_root.Clear();
        m_seen = now;
        return;
    }
    std::string text;
    if (!AtomicFile::Read(m_path, &text, kMaxHiveBytes)) {
        // AtomicFile::Read fails with EFBIG when the file is over 64 MiB.
        if (errno == EFBIG) {
            if (!locked) {
                // Setting aside needs the lock; take it and look again.
                m_loadedOnce = false;
                if (LockFile()) {
                    Refresh(true);
                    UnlockFile();
                    return;
                }
            }
            // This is reached under the lock, or when the lock could not be taken.
            SetAside("larger than any hive");
            return;
        }
        // Present but unreadable: show nothing, and refuse to write over it.
        m_root.Clear();
        m_unreadable = true;
        m_seen = now;
        m_loadedOnce = false;  // try again next time
        return;
    }
    std::string error;
    if (HiveFile::Parse(text, &m_root, &error)) {
        m_seen = now;
        return;
    }
    // A parse failure is retried once under the lock. Only with the lock held, or when it cannot
    // be had, is the file set aside.
    if (!locked) {
        m_loadedOnce = false;
        if (LockFile()) {
            Refresh(true);  // a writer may have replaced it meanwhile
            UnlockFile();
            return;
        }
    }
    SetAside(error);
}

void RegistryHive::SetAside(const std::string& why) {
    m_root.Clear();
    char stamp[32];
    std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    // The stamp is UTC time to the second, for example 20010203T040506Z.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string base = m_path + ".corrupt-" + stamp;
    std::string target = base;
    // Never replace an earlier corrupt copy.
    for (int n = 2; ::renameat2(AT_FDCWD, m_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0; ++n) {
        // EEXIST tries base-2, base-3 and so on, up to base-1000. Any other error, or running out
        // of names, ends the loop.
        if (errno != EEXIST || n > 1000) {
            // Cannot move it: keep reading it as empty, but never write over it.
            ZRLOG(1, "Registry", "cannot set aside corrupt hive %s (%s): %s", m_path.c_str(), why.c_str(), std::strerror(errno));
            m_unreadable = true;
            // Recording the file as seen stops the next Refresh from rereading it, so m_unreadable
            // stays set until the file changes.
            m_seen = Stat();
            return;
        }
        target = base + "-" + std::to_string(n);
    }
    ZRLOG(1, "Registry", "hive %s is corrupt (%s); moved to %s and starting empty", m_path.c_str(), why.c_str(), target.c_str());
    // After the rename the file is missing, so m_seen records it as absent and later reads see an
    // empty hive.
    m_seen = Stat();
}

bool RegistryHive::LockFile() {
    if (m_lockFd < 0) {
        // The folder is created with mode 0700 before the lock file. The descriptor stays open for
        // later calls.
        if (!AtomicFile::MakeDirs(m_dir, 0700)) return false;
        m_lockFd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0) return false;
    }
    // Blocks until other holders release the lock, and retries when a signal interrupts the wait.
    while (::flock(m_lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool RegistryHive::TryLockFile() {
    // No folder is created here, so when the folder is missing the open fails and the sweep is
    // skipped.
    if (m_lockFd < 0) {
        m_lockFd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_lockFd < 0) return false;
    }
    // LOCK_NB returns failure at once while another holder has the lock.
    while (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

void RegistryHive::RemoveStaleTemporaries(bool locked) {
    // Writers hold the lock while their temporary file exists, so one seen under the lock was
    // left by a writer that died; it may hold a secret (the auto-login record).
    if (!locked && !TryLockFile()) return;
    if (std::size_t n = AtomicFile::RemoveTemporaries(m_path))
        ZRLOG(1, "Registry", "removed %zu temporary file(s) a writer of %s left behind", n, m_path.c_str());
    if (!locked) UnlockFile();
}

void RegistryHive::UnlockFile() {
    // The descriptor stays open so the next LockFile can reuse it.
    if (m_lockFd >= 0) ::flock(m_lockFd, LOCK_UN);
}

LONG RegistryHive::Change(const std::function<LONG(RegistryKey& root, bool* changed)>& change) {
    if (!LockFile()) return ERROR_ACCESS_DENIED;
    // The guard releases the flock on every return path below.
    struct Unlock {
        RegistryHive* hive;
        ~Unlock() { hive->UnlockFile(); }
    } unlock{this};

    // A sweep under the lock cannot remove a live writer's file. m_swept stops Root from sweeping
    // again.
    RemoveStaleTemporaries(true);
    m_swept = true;
    Refresh(true);
    // A hive that could not be read or set aside is never written over.
    if (m_unreadable) return ERROR_ACCESS_DENIED;
    // The tree is serialized before the edit, so parsing this snapshot restores it.
    const std::string before = HiveFile::Serialize(m_root);
    bool changed = false;
    LONG result = change(m_root, &changed);
    if (result != ERROR_SUCCESS || !changed) {
        // The edit failed after changing the tree, so the earlier tree is restored.
        if (changed) HiveFile::Parse(before, &m_root, nullptr);
        return result;
    }
    // The whole tree is rewritten with mode 0600.
    if (!AtomicFile::MakeDirs(m_dir, 0700) || !AtomicFile::Write(m_path, HiveFile::Serialize(m_root), 0600)) {
        ZRLOG(1, "Registry", "cannot write hive %s: %s", m_path.c_str(), std::strerror(errno));
        HiveFile::Parse(before, &m_root, nullptr);
        return ERROR_WRITE_FAULT;
    }
    // Recording this process's own write stops the next Refresh from reparsing it.
    m_seen = Stat();
    return ERROR_SUCCESS;
}

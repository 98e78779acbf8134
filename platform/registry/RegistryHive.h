#pragma once
// One hive of the registry and the file that stores it. Reads see the file's latest content;
// changes are made under a lock file on the latest content and written back atomically.
#include "com/WinTypes.h"
#include "platform/registry/RegistryKey.h"

#include <functional>
#include <string>
#include <sys/types.h>

class RegistryHive {
public:
    RegistryHive(std::string dir, std::string fileName);
    ~RegistryHive();
    RegistryHive(const RegistryHive&) = delete;
    RegistryHive& operator=(const RegistryHive&) = delete;

    const std::string& Path() const { return m_path; }

    /// The tree, reloaded first when the file changed since it was last read or written.
    /// A file that is not a valid hive reads as empty and is renamed to
    /// "<file>.corrupt-<UTC time>" so that the next write cannot overwrite it.
    const RegistryKey& Root();

    /// Applies `change` to the latest tree under the lock file and saves the result. `change`
    /// returns a Windows error code and sets *changed when it modified the tree; nothing is
    /// written unless it succeeded and changed something. When the write fails the tree is put
    /// back as it was and the result is ERROR_WRITE_FAULT. A hive whose file exists but
    /// cannot be read refuses changes with ERROR_ACCESS_DENIED.
    LONG Change(const std::function<LONG(RegistryKey& root, bool* changed)>& change);

private:
    struct FileId {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        long long mtimeNs = 0;
        bool operator==(const FileId&) const = default;
    };

    FileId Stat() const;
    /// Reloads when the file is not the one last seen; `locked` says the caller holds the lock
    /// (needed to set a corrupt file aside).
    void Refresh(bool locked);
    void SetAside(const std::string& why);
    bool LockFile();
    /// Takes the lock only when it is free at once.
    bool TryLockFile();
    /// Removes what writers that died left behind (see AtomicFile::RemoveTemporaries).
    void RemoveStaleTemporaries(bool locked);
    void UnlockFile();

    std::string m_dir;
    std::string m_path;
    std::string m_lockPath;
    int m_lockFd = -1;
    RegistryKey m_root;
    FileId m_seen;
    bool m_loadedOnce = false;
    bool m_unreadable = false;
    bool m_swept = false;  // stale temporaries looked for once without a write
};

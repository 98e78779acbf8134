#pragma once
// Stand-in for the Windows registry: three hives (HKEY_CURRENT_USER, HKEY_CLASSES_ROOT,
// HKEY_LOCAL_MACHINE) of keys and typed values, each stored as a file in the configuration
// folder and rewritten atomically after every change. Results are the Windows error codes.
//
// Key and value names compare case-insensitively and keep their first spelling. A handle
// names a key by its path: after the key is deleted, calls on the handle give
// ERROR_KEY_DELETED. Another process's changes to a hive file are picked up on the next call,
// and changes are made under a lock file, so two processes do not lose each other's writes.
// HKEY_CLASSES_ROOT is a hive of its own, not a merged view of the other two.
#include "com/WinTypes.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct RegistryKeyHandle;
using HKEY = RegistryKeyHandle*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});

constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_INVALID_DATATYPE = 1804;

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

class RegistryHive;

class Registry {
public:
    /// Hives live as files in `dir` (created with mode 0700 on the first write).
    explicit Registry(std::string dir);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    /// The process's registry in DefaultDirectory().
    static Registry& Default();
    /// $LANYX_CONFIG_DIR when set, else $XDG_CONFIG_HOME/lanyx, else ~/.config/lanyx.
    static std::string DefaultDirectory();
    /// Points Default() at another folder (tests); empty goes back to DefaultDirectory().
    /// Handles of the previous default registry become invalid.
    static void SetDefaultDirectory(const std::string& dir);

    const std::string& Directory() const { return m_dir; }
    /// The file that stores a predefined key's hive.
    std::string HivePath(HKEY root) const;

    /// Opens `subKey` below `parent`, creating missing keys. `subKey` is a backslash-separated
    /// path; empty opens parent again. *disposition says whether the last key was created.
    [[nodiscard]] LONG CreateKey(HKEY parent, std::u16string_view subKey, HKEY* out, DWORD* disposition = nullptr);
    /// ERROR_FILE_NOT_FOUND when a key on the path is missing.
    [[nodiscard]] LONG OpenKey(HKEY parent, std::u16string_view subKey, HKEY* out);
    /// The predefined keys need no closing (closing them does nothing).
    LONG CloseKey(HKEY key);

    /// Any type; the data is stored as given. An empty name is the default value.
    LONG SetValue(HKEY key, std::u16string_view name, DWORD type, std::span<const BYTE> data);
    LONG QueryValue(HKEY key, std::u16string_view name, DWORD* type, std::vector<BYTE>* data);
    /// REG_SZ holding the text and a terminating NUL.
    LONG SetString(HKEY key, std::u16string_view name, std::u16string_view text);
    LONG SetDword(HKEY key, std::u16string_view name, DWORD value);
    LONG SetBinary(HKEY key, std::u16string_view name, std::span<const BYTE> data);
    /// REG_SZ or REG_EXPAND_SZ up to the first NUL; ERROR_INVALID_DATATYPE for other types.
    LONG QueryString(HKEY key, std::u16string_view name, std::u16string* text);
    /// ERROR_INVALID_DATATYPE unless the value is a 4-byte REG_DWORD.
    LONG QueryDword(HKEY key, std::u16string_view name, DWORD* value);
    /// ERROR_INVALID_DATATYPE unless the value is REG_BINARY.
    LONG QueryBinary(HKEY key, std::u16string_view name, std::vector<BYTE>* data);
    LONG DeleteValue(HKEY key, std::u16string_view name);

    /// Deletes subKey (or parent itself when empty) only when it has no subkeys
    /// (ERROR_ACCESS_DENIED otherwise, and for a hive's root).
    LONG DeleteKey(HKEY parent, std::u16string_view subKey);
    /// Deletes subKey with everything below it. With an empty subKey, empties parent (its values
    /// and subkeys) and keeps parent itself.
    LONG DeleteTree(HKEY parent, std::u16string_view subKey);

    /// Subkeys in name order and values in creation order, by index; ERROR_NO_MORE_ITEMS past
    /// the end.
    LONG EnumKey(HKEY key, DWORD index, std::u16string* name);
    LONG EnumValue(HKEY key, DWORD index, std::u16string* name, DWORD* type = nullptr, std::vector<BYTE>* data = nullptr);

private:
    struct OpenKeyState {
        RegistryHive* hive;
        std::vector<std::u16string> path;
    };

    /// A key named by a parent key and a path below it.
    struct SubkeyPath {
        RegistryHive* hive = nullptr;
        std::vector<std::u16string> base;  // the parent's path in its hive
        std::vector<std::u16string> sub;   // the names below the parent
        std::vector<std::u16string> full;  // both
    };
    /// An error that refuses a key's full path before its hive is touched, or ERROR_SUCCESS.
    using PathCheck = LONG (*)(const std::vector<std::u16string>& full);

    LONG Resolve(HKEY key, RegistryHive** hive, std::vector<std::u16string>* path) const;
    LONG ResolveSubkey(HKEY parent, std::u16string_view subKey, SubkeyPath* at) const;
    HKEY NewHandle(RegistryHive* hive, std::vector<std::u16string> path);
    /// Under the lock, `read(const RegistryKey& parent, const SubkeyPath&)` for the path
    /// `subKey` below `parent`; its error when the handle or the path is bad or the parent was
    /// deleted.
    template <class Read>
    LONG ReadSubkey(HKEY parent, std::u16string_view subKey, Read&& read);
    /// Under the lock, `change(RegistryKey& root, RegistryKey& parent, const SubkeyPath&,
    /// bool* changed)` for the path `subKey` below `parent`, written to its hive's file when it
    /// says it changed something. `check`, when given, may refuse the path first;
    /// `*resolved`, when asked for, is the path as resolved (to make a handle on it).
    template <class Change>
    LONG ChangeSubkey(HKEY parent, std::u16string_view subKey, PathCheck check, Change&& change,
                      SubkeyPath* resolved = nullptr);
    /// Under the lock, `read(const RegistryKey&)` on the key `key` names; its error when the
    /// handle is bad or the key was deleted.
    template <class Read>
    LONG ReadKey(HKEY key, Read&& read);
    /// Under the lock, `change(RegistryKey&, bool* changed)` on the key `key` names, written
    /// to its hive's file when it says it changed something.
    template <class Change>
    LONG ChangeKey(HKEY key, Change&& change);

    std::string m_dir;
    std::vector<std::unique_ptr<RegistryHive>> m_hives;  // indexed like the predefined keys
    std::map<std::uintptr_t, OpenKeyState> m_handles;
    std::uintptr_t m_nextHandle = 0x1000;
    std::recursive_mutex m_mutex;
};

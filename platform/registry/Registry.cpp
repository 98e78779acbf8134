/*
 * Implements the registry calls on top of one in-memory tree per hive. Every call takes the
 * recursive mutex and turns a handle into a hive and a path: predefined keys give a hive root, and
 * opened handles are looked up in m_handles. Reads walk the hive's current root through ReadSubkey
 * or ReadKey. Edits run inside RegistryHive::Change through ChangeSubkey or ChangeKey, which
 * writes the file only when the edit reports a change. Handles store paths rather than key
 * pointers, so each call walks again from the root, and a key removed in between gives
 * ERROR_KEY_DELETED. The typed setters and getters encode little-endian bytes over SetValue and
 * QueryValue.
 */
#include "platform/registry/Registry.h"

#include "platform/registry/HiveFile.h"
#include "platform/registry/RegistryHive.h"

#include <cstdlib>
#include <cstring>

namespace {

// The predefined handles 0x80000000..0x80000002 map to hive indexes 0..2, so kHiveFiles must stay
// in the same order as the HKEY_* constants.
constexpr std::uintptr_t kFirstPredefined = 0x80000000;
const char* const kHiveFiles[] = {"HKEY_CLASSES_ROOT.hive", "HKEY_CURRENT_USER.hive", "HKEY_LOCAL_MACHINE.hive"};
constexpr std::size_t kHiveCount = sizeof kHiveFiles / sizeof kHiveFiles[0];

int PredefinedIndex(HKEY key) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    // Any other value gives -1, including every handle NewHandle makes, since those stay below
    // 0x80000000.
    if (v < kFirstPredefined || v >= kFirstPredefined + kHiveCount) return -1;
    return static_cast<int>(v - kFirstPredefined);
}

// A backslash-separated key path; a trailing backslash is allowed, empty names are not.
LONG SplitPath(std::u16string_view text, std::vector<std::u16string>* out) {
    // For example "A\B\" gives {A, B}, while "A\\B" or "\A" fails with ERROR_BAD_PATHNAME. An
    // empty text gives an empty list, which means the parent key itself.
    out->clear();
    if (text.empty()) return ERROR_SUCCESS;
    // Only one trailing backslash is dropped, so "A\\" keeps an empty last name and fails.
    if (text.back() == u'\\') text.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(u'\\', start);
        std::u16string_view name = text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start);
        if (name.empty()) return ERROR_BAD_PATHNAME;
        if (name.size() > HiveFile::kMaxKeyName) return ERROR_INVALID_PARAMETER;
        out->emplace_back(name);
        if (end == std::u16string_view::npos) break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

template <class Key>
Key* Walk(Key* from, const std::vector<std::u16string>& path, std::size_t count) {
    // Stops at the first missing name and returns nullptr. Passing a count below path.size() stops
    // early, which callers use to reach the key that owns the last name.
    for (std::size_t i = 0; i < count && from; ++i) from = from->FindSubkey(path[i]);
    return from;
}

template <class Key>
Key* Walk(Key* from, const std::vector<std::u16string>& path) {
    return Walk(from, path, path.size());
}

std::vector<std::u16string> Join(std::vector<std::u16string> a, const std::vector<std::u16string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Encodes UTF-16 little-endian followed by a two-byte NUL, so u"A" gives 41 00 00 00.
std::vector<BYTE> TextBytes(std::u16string_view text) {
    std::vector<BYTE> data;
    data.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        data.push_back(static_cast<BYTE>(c & 0xFF));
        data.push_back(static_cast<BYTE>(c >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// Path checks that refuse a call before the hive's file is locked (locking makes the
// configuration folder).
LONG WithinDepth(const std::vector<std::u16string>& full) {
    // The check applies to the full path from the hive root, not only to the part below the
    // handle.
    return full.size() > HiveFile::kMaxDepth ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// An empty full path names the hive's root itself, which DeleteKey must refuse.
LONG NotAHiveRoot(const std::vector<std::u16string>& full) {
    return full.empty() ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;  // a hive's root stays
}

// The default registry is built on first use under g_defaultMutex, and SetDefaultDirectory
// destroys it.
std::mutex g_defaultMutex;
std::unique_ptr<Registry> g_default;
std::string g_defaultDirOverride;

}  // namespace

Registry::Registry(std::string dir) : m_dir(std::move(dir)) {
    // m_hives is filled in kHiveFiles order, so m_hives[PredefinedIndex(key)] is that key's hive.
    for (const char* file : kHiveFiles) m_hives.push_back(std::make_unique<RegistryHive>(m_dir, file));
}

Registry::~Registry() = default;

Registry& Registry::Default() {
    std::lock_guard lock(g_defaultMutex);
    if (!g_default) {
        g_default = std::make_unique<Registry>(g_defaultDirOverride.empty() ? DefaultDirectory() : g_defaultDirOverride);
    }
    return *g_default;
}

std::string Registry::DefaultDirectory() {
    // A non-empty variable wins. XDG_CONFIG_HOME counts only when it is an absolute path.
    // Otherwise the folder is HOME, or "." when HOME is unset, plus /.config/lanyx.
    if (const char* dir = std::getenv("LANYX_CONFIG_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return std::string(xdg) + "/lanyx";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/lanyx";
}

void Registry::SetDefaultDirectory(const std::string& dir) {
    std::lock_guard lock(g_defaultMutex);
    g_defaultDirOverride = dir;
    // The old Registry is destroyed here, so callers must call Default() again instead of keeping
    // the earlier reference.
    g_default.reset();
}

std::string Registry::HivePath(HKEY root) const {
    int index = PredefinedIndex(root);
    // Handles that are not predefined give an empty string.
    return index < 0 ? std::string() : m_hives[index]->Path();
}

LONG Registry::Resolve(HKEY key, RegistryHive** hive, std::vector<std::u16string>* path) const {
    int index = PredefinedIndex(key);
    if (index >= 0) {
        *hive = m_hives[index].get();
        path->clear();
        return ERROR_SUCCESS;
    }
    // An opened handle yields a copy of its stored path. An unknown or already closed handle gives
    // ERROR_INVALID_HANDLE.
    auto it = m_handles.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == m_handles.end()) return ERROR_INVALID_HANDLE;
    *hive = it->second.hive;
    *path = it->second.path;
    return ERROR_SUCCESS;
}

LONG Registry::ResolveSubkey(HKEY parent, std::u16string_view subKey, SubkeyPath* at) const {
    LONG r = Resolve(parent, &at->hive, &at->base);
    if (r == ERROR_SUCCESS) r = SplitPath(subKey, &at->sub);
    // A handle at {Software} with subKey "A\B" gives full = {Software, A, B}.
    if (r == ERROR_SUCCESS) at->full = Join(at->base, at->sub);
    return r;
}

HKEY Registry::NewHandle(RegistryHive* hive, std::vector<std::u16string> path) {
    // Handles count up in steps of 4 like the system's and stay below the predefined range.
    std::uintptr_t id;
    do {
        id = m_nextHandle;
        // When the next id would reach 0x80000000, counting restarts at 0x1000, and the loop skips
        // any id that is still open.
        m_nextHandle = m_nextHandle + 4 >= kFirstPredefined ? 0x1000 : m_nextHandle + 4;
    } while (m_handles.count(id));
    m_handles.emplace(id, OpenKeyState{hive, std::move(path)});
    return reinterpret_cast<HKEY>(id);
}

template <class Read>
LONG Registry::ReadSubkey(HKEY parent, std::u16string_view subKey, Read&& read) {
    std::lock_guard lock(m_mutex);
    SubkeyPath at;
    LONG r = ResolveSubkey(parent, subKey, &at);
    if (r != ERROR_SUCCESS) return r;
    // Root reloads the hive file when it changed on disk, so another process's writes are seen.
    // Only the handle's own path is walked here; the names below it are left to read.
    const RegistryKey* key = Walk(&at.hive->Root(), at.base);
    // The handle's key has been deleted since the handle was opened.
    if (!key) return ERROR_KEY_DELETED;
    return read(*key, at);
}

template <class Change>
LONG Registry::ChangeSubkey(HKEY parent, std::u16string_view subKey, PathCheck check, Change&& change,
                            SubkeyPath* resolved) {
    std::lock_guard lock(m_mutex);
    SubkeyPath own;
    // When a caller passes resolved, the resolved path outlives the call, which CreateKey needs to
    // make a handle on it.
    SubkeyPath& at = resolved ? *resolved : own;
    LONG r = ResolveSubkey(parent, subKey, &at);
    // The check runs before hive->Change, which takes the file lock and may create the
    // configuration folder.
    if (r == ERROR_SUCCESS && check) r = check(at.full);
    if (r != ERROR_SUCCESS) return r;
    // The base path is walked again inside Change because Change reloads the file under the lock,
    // and the key may be gone by then.
    return at.hive->Change([&](RegistryKey& root, bool* changed) {
        RegistryKey* key = Walk(&root, at.base);
        if (!key) return LONG(ERROR_KEY_DELETED);
        return LONG(change(root, *key, at, changed));
    });
}

template <class Read>
LONG Registry::ReadKey(HKEY key, Read&& read) {
    return ReadSubkey(key, {}, [&](const RegistryKey& k, const SubkeyPath&) { return LONG(read(k)); });
}

template <class Change>
LONG Registry::ChangeKey(HKEY key, Change&& change) {
    return ChangeSubkey(key, {}, nullptr, [&](RegistryKey&, RegistryKey& k, const SubkeyPath&, bool* changed) {
        return LONG(change(k, changed));
    });
}

LONG Registry::CreateKey(HKEY parent, std::u16string_view subKey, HKEY* out, DWORD* disposition) {
    if (!out) return ERROR_INVALID_PARAMETER;
    *out = nullptr;
    std::lock_guard lock(m_mutex);  // the handle names the key as this change left it
    // Each AddSubkey overwrites createdLast, so it reflects only the last name. If A exists and B
    // is new, "A\B" reports REG_CREATED_NEW_KEY. *changed records a creation at any level.
    bool createdLast = false;
    auto create = [&](RegistryKey&, RegistryKey& key, const SubkeyPath& at, bool* changed) {
        RegistryKey* k = &key;
        for (const auto& name : at.sub) {
            k = k->AddSubkey(name, &createdLast);
            *changed = *changed || createdLast;
        }
        return ERROR_SUCCESS;
    };
    SubkeyPath at;
    // WithinDepth refuses paths deeper than HiveFile::kMaxDepth.
    LONG r = ChangeSubkey(parent, subKey, WithinDepth, create, &at);
    if (r != ERROR_SUCCESS) return r;
    // With an empty subKey the loop does not run, so the result is REG_OPENED_EXISTING_KEY.
    if (disposition) *disposition = createdLast ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *out = NewHandle(at.hive, std::move(at.full));
    return ERROR_SUCCESS;
}

LONG Registry::OpenKey(HKEY parent, std::u16string_view subKey, HKEY* out) {
    if (!out) return ERROR_INVALID_PARAMETER;
    *out = nullptr;
    return ReadSubkey(parent, subKey, [&](const RegistryKey& key, const SubkeyPath& at) {
        // The names below the parent are walked from the parent. If one is missing, *out stays
        // nullptr.
        if (!Walk(&key, at.sub)) return ERROR_FILE_NOT_FOUND;
        *out = NewHandle(at.hive, at.full);
        return ERROR_SUCCESS;
    });
}

LONG Registry::CloseKey(HKEY key) {
    // Predefined keys are never in m_handles, so closing one returns at once without taking the
    // lock.
    if (PredefinedIndex(key) >= 0) return ERROR_SUCCESS;
    std::lock_guard lock(m_mutex);
    return m_handles.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG Registry::SetValue(HKEY key, std::u16string_view name, DWORD type, std::span<const BYTE> data) {
    // Size limits are checked before any lock or file access.
    if (name.size() > HiveFile::kMaxValueName || data.size() > HiveFile::kMaxValueBytes) return ERROR_INVALID_PARAMETER;
    return ChangeKey(key, [&](RegistryKey& k, bool* changed) {
        const RegistryValue* old = k.FindValue(name);
        // Rewriting what is already there costs a file write per value at every start.
        if (old && old->type == type && std::equal(old->data.begin(), old->data.end(), data.begin(), data.end())) {
            return ERROR_SUCCESS;
        }
        // The new data replaces the old value, or adds the name when it was absent.
        k.SetValue(name, type, std::vector<BYTE>(data.begin(), data.end()));
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG Registry::QueryValue(HKEY key, std::u16string_view name, DWORD* type, std::vector<BYTE>* data) {
    return ReadKey(key, [&](const RegistryKey& k) {
        const RegistryValue* v = k.FindValue(name);
        if (!v) return ERROR_FILE_NOT_FOUND;
        if (type) *type = v->type;
        if (data) *data = v->data;
        return ERROR_SUCCESS;
    });
}

LONG Registry::SetString(HKEY key, std::u16string_view name, std::u16string_view text) {
    std::vector<BYTE> data = TextBytes(text);
    return SetValue(key, name, REG_SZ, data);
}

LONG Registry::SetDword(HKEY key, std::u16string_view name, DWORD value) {
    // Little-endian, so 0x12345678 is stored as 78 56 34 12.
    BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                    static_cast<BYTE>(value >> 24)};
    return SetValue(key, name, REG_DWORD, data);
}

LONG Registry::SetBinary(HKEY key, std::u16string_view name, std::span<const BYTE> data) {
    return SetValue(key, name, REG_BINARY, data);
}

LONG Registry::QueryString(HKEY key, std::u16string_view name, std::u16string* text) {
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG r = QueryValue(key, name, &type, &data);
    if (r != ERROR_SUCCESS) return r;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATATYPE;
    std::u16string s;
    // Reads little-endian pairs up to the first NUL or the end. An odd last byte is ignored.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) break;
        s.push_back(c);
    }
    if (text) *text = std::move(s);
    return ERROR_SUCCESS;
}

LONG Registry::QueryDword(HKEY key, std::u16string_view name, DWORD* value) {
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG r = QueryValue(key, name, &type, &data);
    if (r != ERROR_SUCCESS) return r;
    // The size must be exactly 4 bytes, whatever type a writer used with SetValue.
    if (type != REG_DWORD || data.size() != 4) return ERROR_INVALID_DATATYPE;
    // The top byte is cast to DWORD first, so shifting it by 24 happens in an unsigned type.
    if (value) *value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    return ERROR_SUCCESS;
}

LONG Registry::QueryBinary(HKEY key, std::u16string_view name, std::vector<BYTE>* data) {
    DWORD type = 0;
    std::vector<BYTE> bytes;
    LONG r = QueryValue(key, name, &type, &bytes);
    if (r != ERROR_SUCCESS) return r;
    if (type != REG_BINARY) return ERROR_INVALID_DATATYPE;
    if (data) *data = std::move(bytes);
    return ERROR_SUCCESS;
}

LONG Registry::DeleteValue(HKEY key, std::u16string_view name) {
    return ChangeKey(key, [&](RegistryKey& k, bool* changed) {
        // A missing value returns ERROR_FILE_NOT_FOUND and leaves *changed false, so nothing is
        // written.
        if (!k.RemoveValue(name)) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    });
}

LONG Registry::DeleteKey(HKEY parent, std::u16string_view subKey) {
    auto remove = [](RegistryKey& root, RegistryKey&, const SubkeyPath& at, bool* changed) {
        const auto& full = at.full;
        // NotAHiveRoot ensures full is not empty, so full.size() - 1 cannot wrap. The walk goes
        // from the hive root to the owner of the last name, which with an empty subKey is the
        // parent's own parent.
        RegistryKey* owner = Walk(&root, full, full.size() - 1);
        RegistryKey* target = owner ? owner->FindSubkey(full.back()) : nullptr;
        if (!target) return ERROR_FILE_NOT_FOUND;
        // A key that still has subkeys is refused, even when it has values.
        if (!target->Subkeys().empty()) return ERROR_ACCESS_DENIED;
        owner->RemoveSubkey(full.back());
        *changed = true;
        return ERROR_SUCCESS;
    };
    return ChangeSubkey(parent, subKey, NotAHiveRoot, remove);
}

LONG Registry::DeleteTree(HKEY parent, std::u16string_view subKey) {
    auto remove = [](RegistryKey&, RegistryKey& start, const SubkeyPath& at, bool* changed) {
        // With an empty subKey, the parent loses its values and subkeys but stays. *changed is
        // false when it was already empty, so no write happens.
        if (at.sub.empty()) {
            *changed = !start.Subkeys().empty() || !start.Values().empty();
            start.Clear();
            return ERROR_SUCCESS;
        }
        // The walk goes from the parent to the owner of the last name. A missing owner or a
        // missing last key both give ERROR_FILE_NOT_FOUND.
        RegistryKey* owner = Walk(&start, at.sub, at.sub.size() - 1);
        if (!owner || !owner->RemoveSubkey(at.sub.back())) return ERROR_FILE_NOT_FOUND;
        *changed = true;
        return ERROR_SUCCESS;
    };
    return ChangeSubkey(parent, subKey, nullptr, remove);
}

LONG Registry::EnumKey(HKEY key, DWORD index, std::u16string* name) {
    return ReadKey(key, [&](const RegistryKey& k) {
        // Index 0 is the first subkey, and an index equal to the count ends enumeration.
        if (index >= k.Subkeys().size()) return ERROR_NO_MORE_ITEMS;
        if (name) *name = k.Subkeys()[index]->Name();
        return ERROR_SUCCESS;
    });
}

LONG Registry::EnumValue(HKEY key, DWORD index, std::u16string* name, DWORD* type, std::vector<BYTE>* data) {
    return ReadKey(key, [&](const RegistryKey& k) {
        // Values are returned by position in Values(), so removing a value shifts the later
        // indexes down.
        if (index >= k.Values().size()) return ERROR_NO_MORE_ITEMS;
        const RegistryValue& v = k.Values()[index];
        if (name) *name = v.name;
        if (type) *type = v.type;
        if (data) *data = v.data;
        return ERROR_SUCCESS;
    });
}

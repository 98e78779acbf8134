/*
 * Supplies the program's settings as a two-level table of section and key strings. Built-in
 * defaults are created first. The file at the configured path is then read whole, decrypted and
 * parsed, and it replaces those defaults as a whole. GetConfig builds one process-wide instance on
 * first use and applies its log_client value as the client log level. A read error is logged and
 * passed to the installed reporter, and the object is discarded so that the next call tries again.
 */
#include "client/session/LanyxConfig.h"

#include "client/session/LanyxHosts.h"

#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "client/protocol/Tea.h"
#include "platform/shell/ShellPaths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// A read shorter than this ends the loop in ReadWhole, so it also serves as the end-of-file test.
constexpr std::size_t kReadChunk = 2048;
// A settings table is a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxFileBytes = 16u << 20;

// Holds an object only after a load without a file error; Reset clears it.
std::unique_ptr<CLanyxConfig> g_config;
// Receives the strerror text of a read failure; until SetErrorReporter installs one, failures are
// only logged.
std::function<void(const std::string&)> g_reporter;

// Creates the section's bag on first use, so rows that share a section land in one bag; if no bag
// can be made, the row is dropped without notice.
void SetText(IZRData* root, const char16_t* section, const char16_t* key, const std::u16string& value) {
    ComPtr<IZRData> bag;
    if (FAILED(root->GetData(section, bag.Put()))) {
        bag = Util::Data::NewData();
        if (!bag) return;
        root->SetData(section, bag.Get());
    }
    bag->SetString(key, value.c_str());
}

std::u16string W(const std::string& s) { return TextConv::FromUtf8(s); }

// Reads the whole file in 2048-byte chunks. 1: read; 0: could not be opened; -1: a read error
// (errno set).
int ReadWhole(const std::string& path, std::string* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Every open failure, not only a missing file, returns 0, and the constructor then keeps the
    // defaults.
    if (fd < 0) return 0;
    std::string data;
    char chunk[kReadChunk];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // close may overwrite errno, and the caller builds its message from errno, so the
            // value is saved and restored around it.
            int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        data.append(chunk, static_cast<std::size_t>(n));
        // The cap is checked after each append, so reading stops at the first chunk past 16 MiB,
        // and the caller reports EFBIG.
        if (data.size() > kMaxFileBytes) {
            ::close(fd);
            errno = EFBIG;
            return -1;
        }
        if (static_cast<std::size_t>(n) < kReadChunk) break;
    }
    ::close(fd);
    // `out` is written only on success.
    out->swap(data);
    return 1;
}

}  // namespace

ComPtr<IZRData> CLanyxConfig::Defaults() {
    auto root = Util::Data::NewData();
    if (!root) return root;
    struct Row {
        const char16_t* section;
        const char16_t* key;
        std::u16string value;
    } rows[] = {
        {u"url", u"login", W(LanyxHosts::WebUrl("/login_desk.htm?v=1.0.5560"))},
        {u"url", u"home", W(LanyxHosts::WebUrl("/home_desk.htm"))},
        {u"url", u"homeclosechat", W(LanyxHosts::WebUrl("/home2_desk.htm"))},
        {u"url", u"relogin", W(LanyxHosts::WebUrl("/relogin_desk.htm"))},
        {u"url", u"logout", W(LanyxHosts::WebUrl("/logout_desk.htm"))},
        {u"url", u"logout_yomi", W(LanyxHosts::WebUrl("/logout_desk_byyomi.htm"))},
        {u"string", u"defaulttitle", u"Lanyx"},
        {u"string", u"tray_nologin", u"Lanyx-未登录"},
        {u"string", u"tray_login", u"Lanyx：%u(%u)"},
        {u"string", u"closetip_title", u"Lanyx提示"},
        {u"string", u"closetip_text", u"Lanyx窗口已经最小化到任务栏，\n可双击此处图标还原窗口。"},
        {u"setting", u"silent", u"1"},
        {u"setting", u"log_js", u"0"},
        {u"setting", u"log_client", u"2"},
        {u"push_server", u"count", u"2"},
        {u"push_server", u"ip1", u"127.0.0.1"},
        {u"push_server", u"dm1", u"push1.localhost"},
        {u"push_server", u"port1", u"80"},
        {u"push_server", u"ip2", u"127.0.0.1"},
        {u"push_server", u"dm2", u"push2.localhost"},
        {u"push_server", u"port2", u"80"},
    };
    for (const auto& r : rows) SetText(root.Get(), r.section, r.key, r.value);
    return root;
}

bool CLanyxConfig::EncodeFile(IZRData* root, std::string* bytes) {
    if (!root || !bytes) return false;
    ComPtr<IZRBuffer> plain;
    if (FAILED(root->Serialize(plain.Put())) || !plain) return false;
    // The result's length comes from outLen, not from this buffer's size.
    std::vector<TeaByte> out(plain->GetSize() + 18);
    std::size_t outLen = 0;
    TeaChainEncrypt(plain->GetData(), plain->GetSize(), reinterpret_cast<const TeaByte*>(kFileKey), out.data(),
                    &outLen);
    bytes->assign(reinterpret_cast<const char*>(out.data()), outLen);
    return true;
}

bool CLanyxConfig::DecodeFile(std::string_view bytes, ComPtr<IZRData>* root) {
    *root = Util::Data::NewData();
    if (!*root) return false;
    // plainLen goes in as the buffer's capacity and comes back as the decrypted length.
    std::vector<TeaByte> plain(bytes.size());
    std::size_t plainLen = plain.size();
    if (!TeaChainDecrypt(reinterpret_cast<const TeaByte*>(bytes.data()), bytes.size(),
                         reinterpret_cast<const TeaByte*>(kFileKey), plain.data(), &plainLen))
        return false;
    return SUCCEEDED((*root)->LoadFromBuffer(plain.data(), static_cast<DWORD>(plainLen)));
}

// m_root holds the defaults before anything is read, so the early returns below leave them in
// place.
CLanyxConfig::CLanyxConfig(const std::string& path) : m_root(Defaults()), m_path(path) {
    std::string bytes;
    int r = ReadWhole(path, &bytes);
    if (r == 0) return;  // no file: the defaults stand
    // A read error sets m_loaded to false, and GetConfig then discards this object instead of
    // keeping it.
    if (r < 0) {
        std::string text = std::strerror(errno);
        ZRLOG(1, "Config", "reading %s failed: %s", path.c_str(), text.c_str());
        if (g_reporter) g_reporter(text);
        m_loaded = false;
        return;
    }
    ComPtr<IZRData> root;
    if (!DecodeFile(bytes, &root))
        ZRLOG(1, "Config", "%s does not decrypt or parse; every setting reads empty", path.c_str());
    // On a decode failure, root is the new bag DecodeFile made (or null), so the defaults are
    // replaced and lookups return empty.
    m_root = root;
}

std::u16string CLanyxConfig::GetString(std::u16string_view section, std::u16string_view key) const {
    if (!m_root) return {};
    ComPtr<IZRData> bag;
    // Copies give the C-string calls null-terminated text.
    std::u16string s(section), k(key), value;
    if (FAILED(m_root->GetData(s.c_str(), bag.Put())) || !bag) return {};
    // The result is not checked; a missing key leaves value empty.
    Util::Data::GetText(bag.Get(), k.c_str(), &value);
    return value;
}

CLanyxConfig* GetConfig() {
    if (!g_config) {
        auto config = std::make_unique<CLanyxConfig>(LanyxConfig::DefaultPath());
        // The object is not stored on failure, so the next call reads the file again; the log
        // level text is cleared in the meantime.
        if (!config->Loaded()) {
            ZRLog::SetClientLevelText(u"");
            return nullptr;
        }
        g_config = std::move(config);
        ZRLog::SetClientLevelText(g_config->GetString(u"setting", u"log_client"));
    }
    return g_config.get();
}

std::u16string GetConfigString(std::u16string_view section, std::u16string_view key) {
    CLanyxConfig* config = GetConfig();
    return config ? config->GetString(section, key) : std::u16string();
}

namespace LanyxConfig {

std::string DefaultPath() {
    // A set but empty variable counts as unset.
    if (const char* env = std::getenv("LANYX_CONFIG_FILE"); env && *env) return env;
    return Shell::ProgramDir() + "/Lanyx.dat";
}

void Reset() {
    g_config.reset();
    // "2" matches the built-in log_client default.
    ZRLog::SetClientLevelText(u"2");
}

void SetErrorReporter(std::function<void(const std::string& text)> reporter) { g_reporter = std::move(reporter); }

}  // namespace LanyxConfig

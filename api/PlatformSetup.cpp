/*
 * Registers the IM platform with the system and prepares it. The kFileTypes table feeds both the
 * registry classes and the desktop MIME and application files, so a new type added there appears
 * in both places. Registry writes go through the injected Registry, and each handle is held in a
 * Key, which closes it on scope exit. Platform programs are started through StartAndWait with a
 * time limit. Desktop files are rewritten only through WriteIfChanged. Every step returns nothing;
 * a failed step skips only its own remaining writes.
 */
#include "api/PlatformSetup.h"

#include "api/NamedEvent.h"
#include "api/ProcessWait.h"
#include "common/AtomicFile.h"
#include "common/TextConv.h"
#include "common/ZRLog.h"
#include "platform/registry/Registry.h"
#include "platform/shell/ShellPaths.h"

#include <glib.h>

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace {

constexpr const char* kSource = "IMAPI";

std::u16string W(const std::string& s) { return TextConv::FromUtf8(s); }

struct FileType {
    const char16_t* extension;
    const char16_t* className;
    const char16_t* iconIndex;
    const char* mimeType;
    const char* glob;
};

// Each row is extension, class name, icon index appended to the handler path, MIME type and glob.
// RegisterFileTypes and MirrorToDesktop walk the rows in this order.
constexpr FileType kFileTypes[] = {
    {u".lxe", u"MOODIX.Package", u",-135", "application/x-moodix-package", "*.lxe"},
    {u".lxf", u"MOODIX.File", u",-149", "application/x-moodix-file", "*.lxf"},
    {u".lxtk", u"SKINNOR.Package", u",-150", "application/x-skinnor-package", "*.lxtk"},
};

/// A key's handle, closed when it goes.
class Key {
public:
    explicit Key(Registry& r) : m_r(r) {}
    ~Key() {
        if (m_k) m_r.CloseKey(m_k);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // On failure m_k stays null, so the destructor closes nothing and Get() returns null.
    bool Create(HKEY parent, std::u16string_view path) { return m_r.CreateKey(parent, path, &m_k) == ERROR_SUCCESS; }
    HKEY Get() const { return m_k; }

private:
    Registry& m_r;
    HKEY m_k = nullptr;
};

std::string DataHome() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored, as the XDG base directory rules require. With
    // HOME unset as well, the result is "//.local/share".
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/") + "/.local/share";
}

/// Writes only when the content differs, so that a refresh leaves unchanged files alone.
bool WriteIfChanged(const std::string& path, const std::string& content) {
    std::string old;
    // Files over 1 MiB, or files that cannot be read, are treated as changed and rewritten. The
    // function returns true both when the content is identical and when the write succeeds, so the
    // caller's cache tool still runs in either case. Only a failed write skips it.
    if (AtomicFile::Read(path, &old, 1 << 20) && old == content) return true;
    return AtomicFile::Write(path, content, 0644);
}

/// Refreshes a desktop cache when its tool is installed; nothing waits for it.
void RunCacheTool(const char* tool, const std::string& dir) {
    // g_spawn_async is called without G_SPAWN_SEARCH_PATH, so the full path found here must be
    // argv[0]. When the tool is missing, the refresh is skipped silently.
    g_autofree gchar* found = g_find_program_in_path(tool);
    if (!found) return;
    const gchar* argv[] = {found, dir.c_str(), nullptr};
    g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                  static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                  nullptr, nullptr);
}

/// An Exec argument, quoted only when it holds a character the desktop entry format reserves:
/// some launchers (xdg-open without a desktop) run a quoted program path literally.
std::string DesktopQuote(const std::string& arg) {
    std::string out;
    for (char c : arg) {
        // These four characters get two backslashes: one for the quoted-argument escape and one
        // because the whole Exec value is itself backslash-escaped.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
        out += c;
        if (c == '%') out += '%';  // a literal percent, not a field code
    }
    // The argument stays unquoted only when it is non-empty and has no reserved character. Any
    // character that received backslashes above is in this list, so escaped text is always quoted.
    // An empty argument becomes "".
    if (!arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return out;
    return "\"" + out + "\"";
}

std::string XmlEscape(const std::string& s) {
    g_autofree gchar* escaped = g_markup_escape_text(s.c_str(), -1);
    return escaped;
}

}  // namespace

PlatformPaths PlatformPaths::ForThisProcess() { return ForClient(Shell::ProgramPath()); }

PlatformPaths PlatformPaths::ForClient(const std::string& clientPath) {
    PlatformPaths p;
    p.clientPath = clientPath;
    std::string::size_type slash = clientPath.rfind('/');
    // For "/opt/app/client" the folder is "/opt/app/" and platformDir is "/opt/app/Yomi/Bin/". A
    // path without '/' gives the relative "Yomi/Bin/".
    std::string dir = slash == std::string::npos ? std::string() : clientPath.substr(0, slash + 1);
    p.platformDir = dir + "Yomi/Bin/";
    return p;
}

void CPlatformSetup::RegisterMainReg() {
    ZRLog::Write(2, __LINE__, kSource, "CYomiAPI::RegisterMainReg", "GetAppManager", "%s", "RegisterMainReg");
    // The outcome is ignored; after kProgramWaitMs the tool is left running and is reaped later.
    StartAndWait({m_paths.platformDir + "lanyx-reg"}, kProgramWaitMs);
}

void CPlatformSetup::RegisterMainCreator() {
    ZRLog::Write(2, __LINE__, kSource, "CYomiAPI::RegisterMainCreator", "GetAppManager", "%s", "RegisterMainCreator");
    StartAndWait({m_paths.platformDir + "lanyx-yomi", "start"}, kProgramWaitMs);
}

void CPlatformSetup::RegisterFileTypes() {
    // With no client path the handler path would be relative, so no classes are written.
    if (m_paths.clientPath.empty()) return;
    for (const FileType& t : kFileTypes) RegisterFileType(t.extension, t.className, t.iconIndex);
}

void CPlatformSetup::RegisterFileType(const char16_t* extension, const char16_t* className, const char16_t* iconIndex) {
    const std::u16string classes = u"Software\\Classes\\";
    {
        Key ext(m_registry);
        // The extension key's default value names the class, for example ".lxe" →
        // "MOODIX.Package". Its handle closes at the end of this block, before the class key is
        // opened.
        if (ext.Create(HKEY_CURRENT_USER, classes + extension)) m_registry.SetString(ext.Get(), u"", className);
    }
    Key cls(m_registry);
    // Without the class key, the icon and command keys have no parent, so the rest is skipped.
    if (!cls.Create(HKEY_CURRENT_USER, classes + className)) return;
    m_registry.SetString(cls.Get(), u"", className);
    {
        Key icon(m_registry);
        if (icon.Create(cls.Get(), u"DefaultIcon"))
            m_registry.SetString(icon.Get(), u"", W(m_paths.HandlerPath()) + iconIndex);
    }
    Key shell(m_registry), open(m_registry), command(m_registry);
    // The three keys are created in chain order; the command value is written only if all three
    // exist. The keys close in reverse order of declaration.
    if (shell.Create(cls.Get(), u"shell") && open.Create(shell.Get(), u"open") && command.Create(open.Get(), u"command"))
        m_registry.SetString(command.Get(), u"", W(m_paths.OpenCommand()));
}

void CPlatformSetup::SelfRegisterLibraries() {
    for (const char* name : {"ZRPFProxy.so", "Pelwix.so"}) {
        std::string path = m_paths.platformDir + name;
        // RTLD_NOW resolves every symbol at load, so a library with unmet dependencies fails here
        // and is skipped rather than failing later at a call. The result of DllRegisterServer is
        // ignored, and the library is unloaded right after.
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) continue;
        using RegisterFn = int (*)();
        if (auto reg = reinterpret_cast<RegisterFn>(dlsym(lib, "DllRegisterServer"))) reg();
        dlclose(lib);
    }
}

void CPlatformSetup::RegisterPelwix() {
    ZRLog::Write(2, __LINE__, kSource, "CYomiAPI::RegisterPelwix", "RegisterPelwix", "%s", "开始注册Pelwix");
    if (m_paths.clientPath.empty()) return;
    const std::u16string handler = W(m_paths.HandlerPath());
    struct Place {
        HKEY root;
        const char16_t* path;
    };
    // The protocol is written both machine-wide (HKCR) and per user, and each place is tried on
    // its own. If the "URL Protocol" value cannot be set, that place gets no icon or command.
    for (const Place& place : {Place{HKEY_CLASSES_ROOT, u"Corvane"}, Place{HKEY_CURRENT_USER, u"Software\\Classes\\Corvane"}}) {
        Key key(m_registry);
        if (!key.Create(place.root, place.path)) continue;
        if (m_registry.SetString(key.Get(), u"URL Protocol", handler) != ERROR_SUCCESS) continue;
        Key icon(m_registry);
        if (icon.Create(key.Get(), u"DefaultIcon")) m_registry.SetString(icon.Get(), u"", handler + u",1");
        Key command(m_registry);
        if (command.Create(key.Get(), u"shell\\open\\command"))
            m_registry.SetString(command.Get(), u"", W(m_paths.OpenCommand()));
    }
}

void CPlatformSetup::MirrorToDesktop() {
    if (m_paths.clientPath.empty()) return;
    const std::string data = DataHome();
    const std::string mimeDir = data + "/mime";
    const std::string appsDir = data + "/applications";

    std::string mime =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    std::string mimeList;
    for (const FileType& t : kFileTypes) {
        // The comment text is the class name, escaped for XML. The type and glob come from the
        // constant table and are inserted as they are.
        mime += std::string("  <mime-type type=\"") + t.mimeType + "\">\n    <comment>" +
                XmlEscape(TextConv::ToUtf8(t.className)) + "</comment>\n    <glob pattern=\"" + t.glob +
                "\"/>\n  </mime-type>\n";
        // This builds the MimeType list, for example
        // "application/x-moodix-package;application/x-moodix-file;application/x-skinnor-package;",
        // to which the URL scheme is appended below.
        mimeList += std::string(t.mimeType) + ";";
    }
    mime += "</mime-info>\n";

    std::string desktop =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Yomi\n"
        "NoDisplay=true\n"
        "Exec=" + DesktopQuote(m_paths.HandlerPath()) + " open %u\n"
        "MimeType=" + mimeList + "x-scheme-handler/corvane;\n";

    // The MIME database is refreshed only once the packages folder exists and the XML is in place,
    // since update-mime-database reads that folder.
    if (AtomicFile::MakeDirs(mimeDir + "/packages", 0755) &&
        WriteIfChanged(mimeDir + "/packages/lanyx-yomi.xml", mime))
        RunCacheTool("update-mime-database", mimeDir);
    if (AtomicFile::MakeDirs(appsDir, 0755) && WriteIfChanged(appsDir + "/lanyx-yomi.desktop", desktop))
        RunCacheTool("update-desktop-database", appsDir);
}

void CPlatformSetup::SignalPreLoadEvent() {
    // With pid 4321 the event name is "EvtPreLoadThreadExit4321", so only a waiter in this same
    // process's context matches. The result is ignored.
    NamedEvent::SignalExisting("EvtPreLoadThreadExit" + std::to_string(static_cast<unsigned>(getpid())));
}

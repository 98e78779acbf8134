/*
 * Implements the lanyx-config command. Run first parses every argument into a single command
 * (help, version, dump, get, or a list of set/unset changes) and only then loads the settings
 * table through LoadTable, where a missing file yields the built-in defaults. Dump and get only
 * read that table. Changes are applied in argument order to the in-memory table, which is then
 * encoded and written back as a whole. Sections are bags nested in the root bag, and Escape
 * renders names and values for the dump listing.
 */
#include "tools/config/ConfigTool.h"

#include "common/AtomicFile.h"
#include "common/TextConv.h"
#include "client/session/LanyxConfig.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

namespace ConfigTool {
namespace {

// Far beyond any settings table; a larger file is refused before it is read.
constexpr std::uint64_t kMaxFileBytes = 16ull << 20;

// Printed verbatim for --help; the exit statuses it lists are the Exit values of the header.
const char* const kHelp =
    "Usage: lanyx-config [--file PATH] COMMAND\n"
    "       lanyx-config --help | --version\n"
    "Shows and changes the settings file \"Lanyx.dat\" that the client reads at start-up.\n"
    "\n"
    "Commands:\n"
    "  --dump                        every section, key and value (values escaped: \\n, \\\\ ...)\n"
    "  --get SECTION KEY             the value as the client reads it, unescaped\n"
    "  --set SECTION KEY VALUE       store a value (repeat --set for several)\n"
    "  --unset SECTION KEY           remove a key (a section left empty goes too)\n"
    "  --help                        this text\n"
    "  --version                     the version\n"
    "\n"
    "Options:\n"
    "  --file PATH   the settings file (default: Lanyx.dat beside the program, or\n"
    "                $LANYX_CONFIG_FILE when set)\n"
    "\n"
    "The file replaces the built-in settings as a whole: a key it lacks reads as empty. So a\n"
    "new file starts as a copy of the built-in settings (with the hosts this environment\n"
    "gives them), and --set changes only what it names. Without a file, --dump and --get show\n"
    "the built-in settings. A file that is not a settings file is reported and never\n"
    "overwritten.\n"
    "\n"
    "Exit status: 0 done; 1 no such section or key; 2 bad arguments; 3 the file cannot be\n"
    "read or written, or is not a settings file.\n";

// One --set or --unset; for a removal, value stays empty and remove is true.
struct Change {
    std::string section, key, value;
    bool remove = false;
};

// kChange covers both --set and --unset, so the two can be mixed; kNone means no command word was
// seen.
enum class Command { kNone, kDump, kGet, kChange, kHelp, kVersion };

// Converters between the tool's UTF-8 arguments and the table's UTF-16 names and values.
std::u16string W(const std::string& s) { return TextConv::FromUtf8(s); }
std::string N(std::u16string_view s) { return TextConv::ToUtf8(s); }

// Collects key names in the bag's own index order; a key whose name cannot be read is skipped, so
// the result may be shorter than GetCount.
std::vector<std::u16string> Keys(IZRData* bag) {
    std::vector<std::u16string> keys;
    for (DWORD i = 0, n = bag->GetCount(); i < n; ++i) {
        CBstr key;
        if (SUCCEEDED(bag->GetKeyAt(i, key.Put()))) keys.push_back(key.Str());
    }
    return keys;
}

// The table in the file; false with a message when it cannot be had. A missing file gives
// the built-in settings and *exists false.
bool LoadTable(const std::string& path, ComPtr<IZRData>* root, bool* exists, std::ostream& err) {
    std::string bytes;
    *exists = true;
    // Cleared first so that a failure which leaves errno at 0 is not taken for a missing file and
    // is reported as EIO below.
    errno = 0;
    if (!AtomicFile::Read(path, &bytes, kMaxFileBytes)) {
        // Only ENOENT counts as absence; any other read failure is an error.
        if (errno == ENOENT) {
            *exists = false;
            *root = CLanyxConfig::Defaults();
            // The only path that sets *exists to false; it still fails if Defaults gives no table.
            return static_cast<bool>(*root);
        }
        err << "lanyx-config: cannot read " << path << ": " << std::strerror(errno ? errno : EIO) << "\n";
        return false;
    }
    // A file that reads but does not decode is refused here, so a change command never reaches the
    // write step for it.
    if (!CLanyxConfig::DecodeFile(bytes, root)) {
        err << "lanyx-config: " << path
            << " is not a settings file (it does not decrypt or parse); the client reads every setting "
               "in it as empty\n";
        return false;
    }
    return true;
}

// Removing from a missing section succeeds with nothing to do; setting into one creates the
// section, unless that name already holds a plain value, which is refused rather than replaced.
bool Apply(IZRData* root, const Change& c, std::ostream& err) {
    std::u16string section = W(c.section), key = W(c.key);
    ComPtr<IZRData> bag;
    if (FAILED(root->GetData(section.c_str(), bag.Put())) || !bag) {
        if (c.remove) return true;
        DWORD type = 0;
        // GetType succeeding after GetData failed means the name exists but is not a bag.
        if (SUCCEEDED(root->GetType(section.c_str(), &type))) {
            err << "lanyx-config: \"" << c.section << "\" is a value, not a section\n";
            return false;
        }
        bag = Util::Data::NewData();
        if (!bag || FAILED(root->SetData(section.c_str(), bag.Get()))) return false;
    }
    if (c.remove) {
        // A missing key is not an error; the section itself goes once its last key is removed.
        bag->Remove(key.c_str());
        if (bag->GetCount() == 0) root->Remove(section.c_str());
        return true;
    }
    std::u16string value = W(c.value);
    // Passes the length explicitly instead of relying on a terminator.
    return SUCCEEDED(bag->SetStringLen(key.c_str(), value.data(), static_cast<DWORD>(value.size())));
}

// Entries that are not sections, or keys whose value is not text, appear as # lines instead of
// values, so the listing shows what the client will not use.
void Dump(IZRData* root, std::ostream& out) {
    bool first = true;
    for (const auto& section : Keys(root)) {
        ComPtr<IZRData> bag;
        // The blank line goes before every section but the first, so the output neither starts nor
        // ends with one.
        if (!first) out << "\n";
        first = false;
        if (FAILED(root->GetData(section.c_str(), bag.Put())) || !bag) {
            out << "# \"" << Escape(N(section)) << "\" is not a section; the client ignores it\n";
            continue;
        }
        out << "[" << Escape(N(section)) << "]\n";
        for (const auto& key : Keys(bag.Get())) {
            std::u16string value;
            if (Util::Data::GetText(bag.Get(), key.c_str(), &value))
                out << Escape(N(key)) << "=" << Escape(N(value)) << "\n";
            else
                out << "# " << Escape(N(key)) << " is not text; the client reads it as empty\n";
        }
    }
}

}  // namespace

// Works byte by byte, so multi-byte UTF-8 characters (bytes of 0x80 and above) pass through
// unchanged; for example a tab becomes \t and a backslash becomes \\.
std::string Escape(const std::string& utf8) {
    std::string out;
    for (unsigned char c : utf8) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Remaining control bytes and DEL get a two-digit hex escape, e.g. 0x1B becomes
                // \x1B.
                if (c < 0x20 || c == 0x7F) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Every argument is checked before the file is touched, so a usage error returns kUsage with
// nothing read or written.
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string path;
    bool pathGiven = false;
    Command command = Command::kNone;
    std::string getSection, getKey;
    std::vector<Change> changes;

    auto usage = [&err](const std::string& why) {
        err << "lanyx-config: " << why << "\nTry 'lanyx-config --help' for more information.\n";
        return kUsage;
    };
    // Repeating the same command (several --set or --unset) is allowed; a second, different
    // command is refused.
    auto setCommand = [&command](Command c) {
        if (command != Command::kNone && command != c) return false;
        command = c;
        return true;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Number of arguments after this one, checked before an option's operands are read.
        std::size_t left = args.size() - i - 1;
        // --help and --version stop parsing at once, overriding any command before them; later
        // arguments are never looked at.
        if (a == "--help" || a == "-h") {
            command = Command::kHelp;
            break;
        } else if (a == "--version") {
            command = Command::kVersion;
            break;
        } else if (a == "--file") {
            if (left < 1 || args[i + 1].empty()) return usage("--file needs a path");
            if (pathGiven) return usage("--file given twice");
            path = args[++i];
            pathGiven = true;
        } else if (a == "--dump") {
            if (!setCommand(Command::kDump)) return usage("--dump cannot be combined with other commands");
        } else if (a == "--get") {
            if (left < 2) return usage("--get needs a section and a key");
            if (!setCommand(Command::kGet) || !getSection.empty())
                return usage("--get takes one section and key, alone");
            // Operands are taken verbatim, even ones that begin with dashes.
            getSection = args[i + 1];
            getKey = args[i + 2];
            i += 2;
        } else if (a == "--set" || a == "--unset") {
            bool remove = a == "--unset";
            if (left < (remove ? 2u : 3u))
                return usage(remove ? "--unset needs a section and a key" : "--set needs a section, a key and a value");
            if (!setCommand(Command::kChange)) return usage(a + " cannot be combined with --get or --dump");
            // The --set value is taken as given, so an empty string is a value that can be stored.
            Change c{args[i + 1], args[i + 2], remove ? std::string() : args[i + 3], remove};
            i += remove ? 2 : 3;
            changes.push_back(std::move(c));
        } else {
            return usage("unknown argument '" + a + "'");
        }
    }
    if (command == Command::kHelp) {
        out << kHelp;
        return kOk;
    }
    if (command == Command::kVersion) {
        out << "lanyx-config " << LANYX_VERSION << "\n";
        return kOk;
    }
    if (command == Command::kNone) return usage("no command given");
    // Empty names are checked only after parsing, so argument errors are reported first.
    for (const auto& c : changes)
        if (c.section.empty() || c.key.empty()) return usage("section and key must not be empty");
    if (command == Command::kGet && (getSection.empty() || getKey.empty()))
        return usage("section and key must not be empty");
    // Without --file, the path comes from LanyxConfig::DefaultPath.
    if (!pathGiven) path = LanyxConfig::DefaultPath();

    ComPtr<IZRData> root;
    bool exists = false;
    if (!LoadTable(path, &root, &exists, err)) return kFileError;

    switch (command) {
        case Command::kDump:
            // Only a note on err; the built-in table is still listed and the exit status is kOk.
            if (!exists) err << "lanyx-config: no file at " << path << "; the built-in settings apply\n";
            Dump(root.Get(), out);
            return kOk;
        case Command::kGet: {
            ComPtr<IZRData> bag;
            std::u16string value;
            // A missing section, a missing key and a value that is not text all give kNotFound
            // alike.
            if (FAILED(root->GetData(W(getSection).c_str(), bag.Put())) || !bag ||
                !Util::Data::GetText(bag.Get(), W(getKey).c_str(), &value)) {
                err << "lanyx-config: no value " << getSection << "/" << getKey << " in "
                    << (exists ? path : "the built-in settings") << "; the client reads it as empty\n";
                return kNotFound;
            }
            out << N(value) << "\n";
            return kOk;
        }
        case Command::kChange: {
            // Changes apply in order, so a later --set or --unset of the same key overrides an
            // earlier one; the first failure stops before anything is written.
            for (const auto& c : changes)
                if (!Apply(root.Get(), c, err)) return kFileError;
            std::string bytes;
            // Encoded once, after all changes, so a new file starts as the built-in settings plus
            // the changes.
            if (!CLanyxConfig::EncodeFile(root.Get(), &bytes)) {
                err << "lanyx-config: the settings do not fit a settings file\n";
                return kFileError;
            }
            if (!AtomicFile::Write(path, bytes, 0644)) {
                err << "lanyx-config: cannot write " << path << ": " << std::strerror(errno) << "\n";
                return kFileError;
            }
            return kOk;
        }
        // Help, version and no-command have already returned above, so no command reaches this
        // case.
        default:
            return kUsage;
    }
}

}  // namespace ConfigTool

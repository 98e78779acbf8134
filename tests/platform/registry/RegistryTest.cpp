/*
 * Exercises Registry, a store of Windows-style registry keys and values kept as one hive file per
 * root key under the fixture's directory. Most tests write through CreateKey and the Set calls,
 * then read back through a second Registry built on the same directory. That way the assertions
 * check what reached the files, not what one instance holds in memory. The crash and failed-write
 * cases run the writer in a forked child under a file size limit. The parent then inspects the
 * hive file and any leftover temporary or set-aside files.
 */
#include "tests/support/RegistryTestDir.h"

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Streams the whole file through its buffer as raw bytes. A path that cannot be opened yields an
// empty string rather than an error, so comparing it with expected content simply fails.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// gtest builds the fixture anew for each test, so each test has its own RegistryTestDir, and every
// Registry the test creates points at it.
class RegistryTest : public ::testing::Test {
protected:
    // Opens or creates a key and fails the test if that does not work.
    HKEY Create(Registry& reg, HKEY root, std::u16string_view path) {
        // The handle stays null when CreateKey fails. EXPECT rather than ASSERT lets the test
        // continue, so the calls that follow run with a null handle.
        HKEY key = nullptr;
        EXPECT_EQ(reg.CreateKey(root, path, &key), ERROR_SUCCESS);
        return key;
    }
    // Opens the key, reads one string value and closes the key again. Failures become marker
    // strings so one EXPECT_EQ shows which step went wrong: u"<no key>" when the path does not
    // open, u"<no value>" when QueryString fails for any reason, including a value that is not
    // text.
    std::u16string String(Registry& reg, HKEY root, std::u16string_view path, std::u16string_view name) {
        HKEY key = nullptr;
        std::u16string value;
        if (reg.OpenKey(root, path, &key) != ERROR_SUCCESS) return u"<no key>";
        if (reg.QueryString(key, name, &value) != ERROR_SUCCESS) value = u"<no value>";
        reg.CloseKey(key);
        return value;
    }

    // The folder holding the hive files. FilesContaining searches it for leftover temporary copies
    // and set-aside corrupt copies.
    RegistryTestDir dir;
};

TEST_F(RegistryTest, ValuesSurviveAFreshRegistryReadingTheFiles) {
    {
        // This Registry is destroyed at the closing brace, before the one below is built.
        // Everything checked afterwards must therefore come from the files.
        Registry reg(dir.Path());
        HKEY user = Create(reg, HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\12345(3)");
        EXPECT_EQ(reg.SetDword(user, u"AlterAudio", 0), ERROR_SUCCESS);
        // The empty name addresses the key's default value. The non-ASCII text checks that UTF-16
        // survives the trip to disk and back.
        EXPECT_EQ(reg.SetString(user, u"", u"默认值"), ERROR_SUCCESS);
        // The bytes include 0 and 0xFF, so binary data must round-trip without being cut at a NUL
        // or treated as text.
        const BYTE blob[] = {0, 1, 2, 0xFF};
        EXPECT_EQ(reg.SetBinary(user, u"Info", blob), ERROR_SUCCESS);
        HKEY classes = Create(reg, HKEY_CLASSES_ROOT, u"http\\shell");
        EXPECT_EQ(reg.SetString(classes, u"", u"open"), ERROR_SUCCESS);
        HKEY machine = Create(reg, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvane\\Skiffer");
        EXPECT_EQ(reg.SetString(machine, u"EXE", u"/opt/skiffer/skiffer"), ERROR_SUCCESS);
    }
    Registry reg(dir.Path());
    HKEY user = nullptr;
    ASSERT_EQ(reg.OpenKey(HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\12345(3)", &user), ERROR_SUCCESS);
    // Starting at 7 rather than 0 makes a QueryDword that reported success without writing the
    // stored 0 visible.
    DWORD audio = 7;
    EXPECT_EQ(reg.QueryDword(user, u"AlterAudio", &audio), ERROR_SUCCESS);
    EXPECT_EQ(audio, 0u);
    std::vector<BYTE> blob;
    EXPECT_EQ(reg.QueryBinary(user, u"Info", &blob), ERROR_SUCCESS);
    EXPECT_EQ(blob, (std::vector<BYTE>{0, 1, 2, 0xFF}));
    EXPECT_EQ(String(reg, HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\12345(3)", u""), u"默认值");
    EXPECT_EQ(String(reg, HKEY_CLASSES_ROOT, u"http\\shell", u""), u"open");
    EXPECT_EQ(String(reg, HKEY_LOCAL_MACHINE, u"SOFTWARE\\Corvane\\Skiffer", u"EXE"), u"/opt/skiffer/skiffer");
    // Each hive is its own file.
    EXPECT_EQ(String(reg, HKEY_CURRENT_USER, u"http\\shell", u""), u"<no key>");

    struct stat st {};
    ASSERT_EQ(::stat(reg.HivePath(HKEY_CURRENT_USER).c_str(), &st), 0);
    // Hive files are created readable and writable by the owner only. The mask keeps just the
    // permission bits, dropping the file type bits of st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, NamesMatchInAnyCaseAndKeepTheirFirstSpelling) {
    Registry reg(dir.Path());
    // The Cyrillic and accented Latin components check that case-insensitive matching reaches
    // beyond ASCII.
    HKEY key = Create(reg, HKEY_CURRENT_USER, u"Software\\Corvane\\Ключ\\Ärger");
    ASSERT_EQ(reg.SetDword(key, u"ShowTips", 1), ERROR_SUCCESS);

    HKEY again = nullptr;
    DWORD disposition = 0;
    // The same path in other case and with a trailing backslash opens the existing key instead of
    // creating a sibling. REG_OPENED_EXISTING_KEY in the disposition shows this.
    ASSERT_EQ(reg.CreateKey(HKEY_CURRENT_USER, u"SOFTWARE\\corvane\\КЛЮЧ\\äRGER\\", &again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    DWORD v = 0;
    EXPECT_EQ(reg.QueryDword(again, u"SHOWTIPS", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    // Writing under a differently cased name updates the existing value in place. The enumeration
    // below shows the stored name is still the first spelling, ShowTips, while the data is the
    // newer 0.
    ASSERT_EQ(reg.SetDword(again, u"showtips", 0), ERROR_SUCCESS);

    Registry fresh(dir.Path());
    HKEY parent = nullptr;
    ASSERT_EQ(fresh.OpenKey(HKEY_CURRENT_USER, u"software\\CORVANE", &parent), ERROR_SUCCESS);
    std::u16string name;
    // Index 0 returns the spelling used at creation. Index 1 failing with ERROR_NO_MORE_ITEMS
    // proves the differently cased create added no second sub-key.
    ASSERT_EQ(fresh.EnumKey(parent, 0, &name), ERROR_SUCCESS);
    EXPECT_EQ(name, u"Ключ");
    EXPECT_EQ(fresh.EnumKey(parent, 1, &name), ERROR_NO_MORE_ITEMS);
    HKEY leaf = nullptr;
    ASSERT_EQ(fresh.OpenKey(parent, u"ключ\\ärger", &leaf), ERROR_SUCCESS);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(fresh.EnumValue(leaf, 0, &name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(name, u"ShowTips");
    EXPECT_EQ(type, REG_DWORD);
    // EnumValue returns the raw stored bytes, four for a REG_DWORD, here all zero for the value 0.
    EXPECT_EQ(data, (std::vector<BYTE>{0, 0, 0, 0}));
    EXPECT_EQ(fresh.EnumValue(leaf, 1, &name), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, ReportsTheWindowsErrorCodes) {
    Registry reg(dir.Path());
    HKEY key = Create(reg, HKEY_CURRENT_USER, u"A");
    // The explicit length of 5 keeps the NUL and "cd" in the string passed to SetString. The read
    // after the table shows where the text ends.
    ASSERT_EQ(reg.SetString(key, u"text", std::u16string(u"ab\0cd", 5)), ERROR_SUCCESS);
    ASSERT_EQ(reg.SetDword(key, u"number", 5), ERROR_SUCCESS);

    struct Case {
        const char* name;
        LONG got;
        LONG expected;
    };
    HKEY out = nullptr;
    DWORD d = 0;
    std::u16string s;
    std::vector<BYTE> b;
    // Every call in this table runs while the array is initialized, top to bottom, before anything
    // is checked. The limits it shows are that a 256-character key name and a value of 2^20 + 1
    // bytes both fail with ERROR_INVALID_PARAMETER.
    const Case cases[] = {
        {"missing key", reg.OpenKey(HKEY_CURRENT_USER, u"A\\B", &out), ERROR_FILE_NOT_FOUND},
        {"leading backslash", reg.OpenKey(HKEY_CURRENT_USER, u"\\A", &out), ERROR_BAD_PATHNAME},
        {"empty name inside", reg.CreateKey(HKEY_CURRENT_USER, u"A\\\\B", &out), ERROR_BAD_PATHNAME},
        {"name too long", reg.CreateKey(HKEY_CURRENT_USER, std::u16string(256, u'x'), &out), ERROR_INVALID_PARAMETER},
        {"missing value", reg.QueryDword(key, u"nothing", &d), ERROR_FILE_NOT_FOUND},
        {"text read as number", reg.QueryDword(key, u"text", &d), ERROR_INVALID_DATATYPE},
        {"number read as text", reg.QueryString(key, u"number", &s), ERROR_INVALID_DATATYPE},
        {"number read as binary", reg.QueryBinary(key, u"number", &b), ERROR_INVALID_DATATYPE},
        {"delete missing value", reg.DeleteValue(key, u"nothing"), ERROR_FILE_NOT_FOUND},
        {"delete missing key", reg.DeleteKey(HKEY_CURRENT_USER, u"Nope"), ERROR_FILE_NOT_FOUND},
        {"delete a hive's root", reg.DeleteKey(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED},
        {"unknown handle", reg.SetDword(reinterpret_cast<HKEY>(std::uintptr_t{0x5000}), u"x", 1), ERROR_INVALID_HANDLE},
        {"value too large", reg.SetBinary(key, u"big", std::vector<BYTE>((1u << 20) + 1)), ERROR_INVALID_PARAMETER},
    };
    // SCOPED_TRACE attaches the case's name to any failure, since every case reaches the same
    // EXPECT_EQ.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    EXPECT_EQ(reg.QueryString(key, u"text", &s), ERROR_SUCCESS);
    EXPECT_EQ(s, u"ab") << "text ends at its first NUL";

    // A handle can be closed once. After that, closing or using it reports ERROR_INVALID_HANDLE,
    // while closing a predefined root such as HKEY_CURRENT_USER still succeeds.
    ASSERT_EQ(reg.CloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(reg.CloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.SetDword(key, u"x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(reg.CloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeleteKeyNeedsAnEmptyKeyAndDeleteTreeTakesEverything) {
    Registry reg(dir.Path());
    HKEY clsid = Create(reg, HKEY_CLASSES_ROOT, u"CLSID\\{97631BF1-B6DA-46E9-BB6E-893DC5E01578}");
    HKEY inproc = Create(reg, clsid, u"InprocServer32");
    ASSERT_EQ(reg.SetString(inproc, u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    // Programmable is left without values or sub-keys, so a plain DeleteKey can remove it.
    Create(reg, clsid, u"Programmable");

    // DeleteKey refuses a key that still has sub-keys, returning ERROR_ACCESS_DENIED and leaving
    // the key in place.
    EXPECT_EQ(reg.DeleteKey(HKEY_CLASSES_ROOT, u"CLSID\\{97631BF1-B6DA-46E9-BB6E-893DC5E01578}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reg.DeleteKey(clsid, u"programmable"), ERROR_SUCCESS);
    // The lowercase GUID still matches. DeleteTree removes the key together with InprocServer32
    // and its ThreadingModel value.
    EXPECT_EQ(reg.DeleteTree(HKEY_CLASSES_ROOT, u"clsid\\{97631bf1-b6da-46e9-bb6e-893dc5e01578}"), ERROR_SUCCESS);
    EXPECT_EQ(reg.SetString(inproc, u"x", u"y"), ERROR_KEY_DELETED) << "a handle to a deleted key";
    // The second DeleteTree finds nothing to delete and reports ERROR_FILE_NOT_FOUND, not success.
    EXPECT_EQ(reg.DeleteTree(HKEY_CLASSES_ROOT, u"CLSID\\{97631BF1-B6DA-46E9-BB6E-893DC5E01578}"), ERROR_FILE_NOT_FOUND);

    Registry fresh(dir.Path());
    HKEY root = nullptr;
    ASSERT_EQ(fresh.OpenKey(HKEY_CLASSES_ROOT, u"CLSID", &root), ERROR_SUCCESS) << "the CLSID root stays";
    std::u16string name;
    EXPECT_EQ(fresh.EnumKey(root, 0, &name), ERROR_NO_MORE_ITEMS);

    // An empty sub-key empties the key itself and keeps it.
    HKEY app = Create(fresh, HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM");
    Create(fresh, app, u"Settings");
    ASSERT_EQ(fresh.SetDword(app, u"v", 1), ERROR_SUCCESS);
    // With an empty sub-key, DeleteTree clears the sub-key Settings and the value v from app. The
    // app key and its handle remain, as the SetDword that follows succeeds.
    ASSERT_EQ(fresh.DeleteTree(app, u""), ERROR_SUCCESS);
    EXPECT_EQ(fresh.EnumKey(app, 0, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(fresh.EnumValue(app, 0, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(fresh.SetDword(app, u"w", 2), ERROR_SUCCESS);
}

TEST_F(RegistryTest, TwoWritersOnOneFolderDoNotLoseEachOthersChanges) {
    Registry a(dir.Path()), b(dir.Path());
    HKEY ka = Create(a, HKEY_CURRENT_USER, u"Shared");
    HKEY kb = Create(b, HKEY_CURRENT_USER, u"Shared");
    ASSERT_EQ(a.SetDword(ka, u"fromA", 1), ERROR_SUCCESS);
    // b created its handle before a wrote fromA. b's write must therefore merge with a's change
    // rather than replace the hive with what b knew earlier. The third instance below confirms
    // both values reached the file.
    ASSERT_EQ(b.SetDword(kb, u"fromB", 2), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(a.QueryDword(ka, u"fromB", &v), ERROR_SUCCESS) << "a sees b's change without reopening";
    EXPECT_EQ(v, 2u);

    Registry c(dir.Path());
    HKEY kc = nullptr;
    ASSERT_EQ(c.OpenKey(HKEY_CURRENT_USER, u"Shared", &kc), ERROR_SUCCESS);
    EXPECT_EQ(c.QueryDword(kc, u"fromA", &v), ERROR_SUCCESS);
    EXPECT_EQ(c.QueryDword(kc, u"fromB", &v), ERROR_SUCCESS);
}

TEST_F(RegistryTest, WritingTheSameValueAgainDoesNotRewriteTheFile) {
    Registry reg(dir.Path());
    HKEY key = Create(reg, HKEY_CURRENT_USER, u"Software\\Classes\\.lxe");
    ASSERT_EQ(reg.SetString(key, u"", u"MOODIX.Package"), ERROR_SUCCESS);
    struct stat before {}, after {};
    ASSERT_EQ(::stat(reg.HivePath(HKEY_CURRENT_USER).c_str(), &before), 0);
    HKEY same = Create(reg, HKEY_CURRENT_USER, u"Software\\Classes\\.lxe");
    ASSERT_EQ(reg.SetString(same, u"", u"MOODIX.Package"), ERROR_SUCCESS);
    ASSERT_EQ(::stat(reg.HivePath(HKEY_CURRENT_USER).c_str(), &after), 0);
    // The same inode and modification time show the file was neither replaced by a new one nor
    // rewritten in place when the value did not change.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Runs `body` in a child process with files limited to `maxBytes`; returns the wait status.
template <class F>
int RunWithFileSizeLimit(rlim_t maxBytes, bool killOnExcess, F body) {
    pid_t pid = fork();
    if (pid == 0) {
        // With SIG_DFL, exceeding the limit kills the child with SIGXFSZ in the middle of a write.
        // With SIG_IGN the write call fails with EFBIG instead, and the Registry has to report
        // that failure itself.
        std::signal(SIGXFSZ, killOnExcess ? SIG_DFL : SIG_IGN);
        // The soft and hard limits are equal, so the child cannot raise its own limit.
        rlimit limit{maxBytes, maxBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        // _exit makes the body's return value the exit status and skips exit handlers and stdio
        // flushing in the forked copy of the test process.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(RegistryTest, CrashDuringAWriteKeepsTheOldContent) {
    {
        Registry reg(dir.Path());
        HKEY key = Create(reg, HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\AutoLogin");
        ASSERT_EQ(reg.SetBinary(key, u"Info", std::vector<BYTE>(112, 0xAB)), ERROR_SUCCESS);
    }
    const std::string hive = dir.Path() + "/HKEY_CURRENT_USER.hive";
    // The limit below is this size plus 64 bytes. That leaves room for a hive of about the same
    // size, but not for one holding a 4096-byte value, so the child is stopped while writing the
    // new file.
    const std::string original = ReadFile(hive);

    // The process dies (SIGXFSZ) while writing the new content: before the rename.
    int status = RunWithFileSizeLimit(original.size() + 64, true, [&] {
        Registry reg(dir.Path());
        HKEY key = nullptr;
        if (reg.OpenKey(HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\AutoLogin", &key) != ERROR_SUCCESS) return 3;
        reg.SetBinary(key, u"Info", std::vector<BYTE>(4096, 0xCD));
        return 0;  // not reached when the write is cut off
    });
    // The 3 returned on a failed OpenKey would show as a normal exit and fail this assertion,
    // printing the status.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
    EXPECT_FALSE(dir.FilesContaining(".tmp-").empty()) << "the write was interrupted half-way";
    // The hive is byte-for-byte what it was before the child started.
    EXPECT_EQ(ReadFile(hive), original);

    Registry fresh(dir.Path());
    HKEY key = nullptr;
    ASSERT_EQ(fresh.OpenKey(HKEY_CURRENT_USER, u"Software\\Corvane\\BazaroCRM\\AutoLogin", &key), ERROR_SUCCESS);
    std::vector<BYTE> info;
    ASSERT_EQ(fresh.QueryBinary(key, u"Info", &info), ERROR_SUCCESS);
    // The 112 bytes of 0xAB written first, not the 4096 bytes of 0xCD the killed child tried to
    // store.
    EXPECT_EQ(info, std::vector<BYTE>(112, 0xAB));
    EXPECT_TRUE(dir.FilesContaining(".tmp-").empty()) << "the next user of the hive removes what the crash left";
}

TEST_F(RegistryTest, FailedWriteIsReportedAndUndone) {
    {
        Registry reg(dir.Path());
        HKEY key = Create(reg, HKEY_CURRENT_USER, u"K");
        ASSERT_EQ(reg.SetDword(key, u"v", 1), ERROR_SUCCESS);
    }
    const std::string original = ReadFile(dir.Path() + "/HKEY_CURRENT_USER.hive");
    // SIGXFSZ is ignored here, so the oversized write fails instead of killing the child. Each
    // step returns its own code, 3 to 6, so WEXITSTATUS names the step that went wrong.
    int status = RunWithFileSizeLimit(original.size() + 64, false, [&] {
        Registry reg(dir.Path());
        HKEY key = nullptr;
        if (reg.OpenKey(HKEY_CURRENT_USER, u"K", &key) != ERROR_SUCCESS) return 3;
        if (reg.SetBinary(key, u"big", std::vector<BYTE>(4096, 1)) != ERROR_WRITE_FAULT) return 4;
        std::vector<BYTE> data;
        if (reg.QueryBinary(key, u"big", &data) != ERROR_FILE_NOT_FOUND) return 5;  // not kept in memory either
        // Changing v from 1 to 2 keeps the hive at about its old size, well under the extra 64
        // bytes allowed.
        if (reg.SetDword(key, u"v", 2) != ERROR_SUCCESS) return 6;                   // small writes still work
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dir.FilesContaining(".tmp-").empty()) << "a failed write cleans up";

    Registry fresh(dir.Path());
    HKEY key = nullptr;
    ASSERT_EQ(fresh.OpenKey(HKEY_CURRENT_USER, u"K", &key), ERROR_SUCCESS);
    DWORD v = 0;
    EXPECT_EQ(fresh.QueryDword(key, u"v", &v), ERROR_SUCCESS);
    // The value 2 shows that the child's small write after the failure reached the file.
    EXPECT_EQ(v, 2u);
}

TEST_F(RegistryTest, CorruptStoreReadsAsEmptyAndIsSetAside) {
    const std::string hive = dir.Path() + "/HKEY_CURRENT_USER.hive";
    const std::string garbage = "LanyxRegistry 1\nkey\nkey \"A\"\nvalue \"v\" 4 oops\n";
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // Appending the round number makes the two corrupt copies differ, so both can be told
        // apart at the end.
        std::ofstream(hive, std::ios::binary) << garbage << round;
        Registry reg(dir.Path());
        HKEY key = nullptr;
        // The corrupt hive reads as empty, so key A is not found.
        EXPECT_EQ(reg.OpenKey(HKEY_CURRENT_USER, u"A", &key), ERROR_FILE_NOT_FOUND);
        auto aside = dir.FilesContaining(".corrupt-");
        // Each round adds exactly one set-aside copy. The copy made in round 1 is still there in
        // round 2.
        ASSERT_EQ(aside.size(), static_cast<std::size_t>(round)) << "an earlier copy is never replaced";
        // A good store can be written once the corrupt one is set aside. Round 2 overwrites that
        // good store with garbage again.
        ASSERT_EQ(reg.SetDword(Create(reg, HKEY_CURRENT_USER, u"B"), u"v", 1), ERROR_SUCCESS);
    }
    // Both corrupt copies are intact, and the new store is good.
    std::vector<std::string> contents;
    for (const auto& f : dir.FilesContaining(".corrupt-")) contents.push_back(ReadFile(f));
    // Sorting removes any dependence on the order in which FilesContaining lists files.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{garbage + "1", garbage + "2"}));
    Registry fresh(dir.Path());
    HKEY key = nullptr;
    EXPECT_EQ(fresh.OpenKey(HKEY_CURRENT_USER, u"B", &key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, UnreadableStoreIsNeverWrittenOver) {
    const std::string hive = dir.Path() + "/HKEY_CURRENT_USER.hive";
    // A directory at the hive's path stands where the hive file should be.
    ASSERT_EQ(::mkdir(hive.c_str(), 0700), 0);  // something that cannot be read as a file
    Registry reg(dir.Path());
    HKEY key = nullptr;
    EXPECT_EQ(reg.OpenKey(HKEY_CURRENT_USER, u"A", &key), ERROR_FILE_NOT_FOUND);
    // An open reads the unreadable hive as empty. A create is refused rather than writing a fresh
    // hive over the path, and the directory is still there afterwards.
    EXPECT_EQ(reg.CreateKey(HKEY_CURRENT_USER, u"A", &key), ERROR_ACCESS_DENIED);
    struct stat st {};
    ASSERT_EQ(::stat(hive.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Other hives are unaffected.
    EXPECT_EQ(reg.CreateKey(HKEY_LOCAL_MACHINE, u"A", &key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DefaultFolderFollowsTheEnvironmentAndTheOverride) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // The value is saved so the environment can be put back at the end; the null case is
    // remembered through xdg itself.
    const std::string savedXdg = xdg ? xdg : "";
    setenv("LANYX_CONFIG_DIR", dir.Path().c_str(), 1);
    // The override variable, when set, is taken as the folder exactly as given.
    EXPECT_EQ(Registry::DefaultDirectory(), dir.Path());
    unsetenv("LANYX_CONFIG_DIR");
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    // Without the override variable, the folder is a fixed subfolder of XDG_CONFIG_HOME.
    EXPECT_EQ(Registry::DefaultDirectory(), "/tmp/xdg-test/lanyx");

    // The explicit override decides where Default() keeps its hives. Both the write and HivePath
    // below show the hive landing inside it.
    Registry::SetDefaultDirectory(dir.Path() + "/override");
    HKEY key = Create(Registry::Default(), HKEY_CURRENT_USER, u"X");
    EXPECT_EQ(Registry::Default().SetDword(key, u"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(dir.FilesContaining("override").size(), 1u);
    EXPECT_EQ(Registry::Default().HivePath(HKEY_CURRENT_USER), dir.Path() + "/override/HKEY_CURRENT_USER.hive");
    // Clears the override with an empty path and restores XDG_CONFIG_HOME, since both are
    // process-wide state shared with the other tests.
    Registry::SetDefaultDirectory("");
    if (xdg) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace

/*
 * Tests for module registration and platform setup against the registry and folders that
 * ApiTestFolders gives each test. The registration tests read back the values
 * ApiRegistration::Register writes under HKEY_CLASSES_ROOT, check that a repeated Register leaves
 * the hive file unchanged and that it replaces stale subkeys under the class, and check that
 * Unregister removes only the module's own keys. The CPlatformSetup tests cover the file-type and
 * URL-scheme keys and the desktop and MIME files. They also check that nothing is written without
 * the client's path, how the pre-load named event is signalled, and bounded waits on started
 * programs.
 */
#include "ApiTestEnvironment.h"
#include "api/PlatformSetup.h"
#include "api/Registration.h"
#include "api/NamedEvent.h"
#include "api/ProcessWait.h"
#include "common/AtomicFile.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Widens byte by byte, so input maps to the same characters only when it is ASCII.
std::u16string W(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Returns marker strings instead of failing, so a missing key or value shows up as a readable
// mismatch in EXPECT_EQ and the row loop goes on.
std::u16string ReadString(Registry& r, HKEY root, const std::u16string& path, const std::u16string& name) {
    HKEY key = nullptr;
    if (r.OpenKey(root, path, &key) != ERROR_SUCCESS) return u"<missing key>";
    std::u16string text;
    // The key is closed before the query's result decides what is returned.
    LONG rc = r.QueryString(key, name, &text);
    r.CloseKey(key);
    return rc == ERROR_SUCCESS ? text : u"<missing value>";
}

// The check is only whether the key opens; no value is read.
bool KeyExists(Registry& r, HKEY root, const std::u16string& path) {
    HKEY key = nullptr;
    if (r.OpenKey(root, path, &key) != ERROR_SUCCESS) return false;
    r.CloseKey(key);
    return true;
}

// Read's result is ignored: after a failed read, callers see whatever `text` holds, which starts
// empty.
std::string FileText(const std::string& path) {
    std::string text;
    AtomicFile::Read(path, &text);
    return text;
}

}  // namespace

TEST(RegistrationTest, RegisterWritesTheScriptsAndAgainChangesNothing) {
    ApiTestFolders folders;
    Registry& r = folders.Reg();
    // The module path does not need to exist; the test checks that it is written as given into
    // InprocServer32.
    const std::string module = folders.Root() + "/bin/LanyxAPI.so";
    ASSERT_EQ(ApiRegistration::Register(r, module), S_OK);

    const std::u16string clsid = u"{97631BF1-B6DA-46E9-BB6E-893DC5E01578}";
    const std::u16string appId = u"{265E1C85-5940-45C0-98C5-959D0A503D0A}";
    struct Row {
        std::u16string key;
        std::u16string name;
        std::u16string data;
    };
    // Each row holds a key, a value name (empty for the key's default value) and the expected
    // data, checked one at a time in the loop below.
    const Row rows[] = {
        {u"AppID\\" + appId, u"", u"LanyxAPI"},
        {u"AppID\\LanyxAPI.DLL", u"AppID", appId},
        {u"LanyxAPI.YomiAPI.1", u"", u"YomiAPI Class"},
        {u"LanyxAPI.YomiAPI.1\\CLSID", u"", clsid},
        {u"LanyxAPI.YomiAPI", u"", u"YomiAPI Class"},
        {u"LanyxAPI.YomiAPI\\CurVer", u"", u"LanyxAPI.YomiAPI.1"},
        {u"CLSID\\" + clsid, u"", u"YomiAPI Class"},
        {u"CLSID\\" + clsid, u"AppID", appId},
        {u"CLSID\\" + clsid + u"\\ProgID", u"", u"LanyxAPI.YomiAPI.1"},
        {u"CLSID\\" + clsid + u"\\VersionIndependentProgID", u"", u"LanyxAPI.YomiAPI"},
        {u"CLSID\\" + clsid + u"\\InprocServer32", u"", W(module)},
        {u"CLSID\\" + clsid + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
        {u"CLSID\\" + clsid + u"\\TypeLib", u"", u"{314319BA-6A91-486F-8AA2-8D6B7673DD19}"},
        {u"LanyxAPI.YomiParams\\CLSID", u"", u"{9F59C869-6220-4E78-8AB6-87314FAF4F2B}"},
        {u"LanyxAPI.ZRWebPresenceAPI.1", u"", u"ZRWebPresenceAPI Class"},
        {u"CLSID\\{3D18375F-860E-46E6-8732-77EC5FA84B04}", u"", u"ZRWebPresenceAPI Class"},
        {u"TypeLib\\{314319BA-6A91-486F-8AA2-8D6B7673DD19}\\1.0", u"", u"LanyxAPI 1.0 Type Library"},
        {u"Interface\\{192751BF-2639-487D-B97E-67EFFFC62822}", u"", u"IYomiAPI"},
    };
    for (const Row& row : rows) {
        // Labels any failure with the key being checked.
        SCOPED_TRACE(std::string(row.key.begin(), row.key.end()));
        EXPECT_EQ(ReadString(r, HKEY_CLASSES_ROOT, row.key, row.name), row.data);
    }
    // Programmable is checked only for existence, since no value is expected under it.
    EXPECT_TRUE(KeyExists(r, HKEY_CLASSES_ROOT, u"CLSID\\" + clsid + u"\\Programmable"));

    // The hive file's text is taken before a second Register; equal text afterwards means the
    // repeat wrote nothing different.
    const std::string before = FileText(r.HivePath(HKEY_CLASSES_ROOT));
    ASSERT_EQ(ApiRegistration::Register(r, module), S_OK);
    EXPECT_EQ(FileText(r.HivePath(HKEY_CLASSES_ROOT)), before);
}

TEST(RegistrationTest, RegisteringAgainReplacesWhatOthersLeftUnderTheClass) {
    ApiTestFolders folders;
    Registry& r = folders.Reg();
    const std::u16string key = u"CLSID\\{97631BF1-B6DA-46E9-BB6E-893DC5E01578}";
    HKEY stale = nullptr;
    // Plants a subkey that Register does not write itself. Register must remove it, so registering
    // replaces the class key's contents rather than merging into them.
    ASSERT_EQ(r.CreateKey(HKEY_CLASSES_ROOT, key + u"\\LocalServer32", &stale), ERROR_SUCCESS);
    r.CloseKey(stale);
    ASSERT_EQ(ApiRegistration::Register(r, "/m/LanyxAPI.so"), S_OK);
    EXPECT_FALSE(KeyExists(r, HKEY_CLASSES_ROOT, key + u"\\LocalServer32"));
}

TEST(RegistrationTest, UnregisterRemovesTheKeysButKeepsTheRoots) {
    ApiTestFolders folders;
    Registry& r = folders.Reg();
    // Somebody else's class and AppID must survive.
    HKEY other = nullptr;
    // A foreign class is created before registering; it must survive Unregister.
    ASSERT_EQ(r.CreateKey(HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}", &other), ERROR_SUCCESS);
    r.CloseKey(other);
    ASSERT_EQ(ApiRegistration::Register(r, "/m/LanyxAPI.so"), S_OK);
    ASSERT_EQ(ApiRegistration::Unregister(r), S_OK);
    // Every listed key must be gone after Unregister: the program ids at the root and the module's
    // AppID, CLSID, TypeLib and Interface entries.
    for (const char16_t* gone :
         {u"AppID\\{265E1C85-5940-45C0-98C5-959D0A503D0A}", u"AppID\\LanyxAPI.DLL", u"LanyxAPI.YomiAPI",
          u"LanyxAPI.YomiAPI.1", u"LanyxAPI.ZRWebPresenceAPI", u"CLSID\\{97631BF1-B6DA-46E9-BB6E-893DC5E01578}",
          u"CLSID\\{9F59C869-6220-4E78-8AB6-87314FAF4F2B}", u"TypeLib\\{314319BA-6A91-486F-8AA2-8D6B7673DD19}",
          u"Interface\\{713AF9A5-E294-4BD1-8301-A31194561BB9}"}) {
        std::u16string k = gone;
        SCOPED_TRACE(std::string(k.begin(), k.end()));
        EXPECT_FALSE(KeyExists(r, HKEY_CLASSES_ROOT, k));
    }
    // The shared AppID parent stays even though the module's entries under it were removed.
    EXPECT_TRUE(KeyExists(r, HKEY_CLASSES_ROOT, u"AppID"));
    EXPECT_TRUE(KeyExists(r, HKEY_CLASSES_ROOT, u"CLSID\\{00000000-0000-0000-0000-000000000001}"));
    // Unregistering what is not there is no error.
    EXPECT_EQ(ApiRegistration::Unregister(r), S_OK);
}

TEST(PlatformSetupTest, FileTypesAndTheUrlProtocolNameTheHandlerEvenWhenItIsMissing) {
    ApiTestFolders folders;
    Registry& r = folders.Reg();
    // The client path points into a folder that does not exist. Example: root/nowhere/lanyx gives
    // the handler root/nowhere/Yomi/Bin/lanyx-yomi, under the client folder's parent, and every
    // key must name it.
    PlatformPaths paths = PlatformPaths::ForClient(folders.Root() + "/nowhere/lanyx");
    CPlatformSetup setup(paths, r);
    setup.RegisterFileTypes();
    setup.RegisterPelwix();
    const std::u16string handler = W(folders.Root() + "/nowhere/Yomi/Bin/lanyx-yomi");
    // The open command quotes both the handler and the %1 placeholder.
    const std::u16string command = u"\"" + handler + u"\" open \"%1\"";
    struct Row {
        HKEY root;
        std::u16string key;
        std::u16string name;
        std::u16string data;
    };
    // File types go into the per-user Software\Classes. The Corvane scheme goes into both
    // HKEY_CLASSES_ROOT and the per-user classes, each time with the handler as its "URL Protocol"
    // value.
    const Row rows[] = {
        {HKEY_CURRENT_USER, u"Software\\Classes\\.lxe", u"", u"MOODIX.Package"},
        {HKEY_CURRENT_USER, u"Software\\Classes\\MOODIX.Package", u"", u"MOODIX.Package"},
        {HKEY_CURRENT_USER, u"Software\\Classes\\MOODIX.Package\\DefaultIcon", u"", handler + u",-135"},
        {HKEY_CURRENT_USER, u"Software\\Classes\\MOODIX.Package\\shell\\open\\command", u"", command},
        {HKEY_CURRENT_USER, u"Software\\Classes\\.lxf", u"", u"MOODIX.File"},
        {HKEY_CURRENT_USER, u"Software\\Classes\\MOODIX.File\\DefaultIcon", u"", handler + u",-149"},
        {HKEY_CURRENT_USER, u"Software\\Classes\\.lxtk", u"", u"SKINNOR.Package"},
        {HKEY_CURRENT_USER, u"Software\\Classes\\SKINNOR.Package\\DefaultIcon", u"", handler + u",-150"},
        {HKEY_CLASSES_ROOT, u"Corvane", u"URL Protocol", handler},
        {HKEY_CLASSES_ROOT, u"Corvane\\DefaultIcon", u"", handler + u",1"},
        {HKEY_CLASSES_ROOT, u"Corvane\\shell\\open\\command", u"", command},
        {HKEY_CURRENT_USER, u"Software\\Classes\\Corvane", u"URL Protocol", handler},
        {HKEY_CURRENT_USER, u"Software\\Classes\\Corvane\\shell\\open\\command", u"", command},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.key.begin(), row.key.end()));
        EXPECT_EQ(ReadString(r, row.root, row.key, row.name), row.data);
    }
}

TEST(PlatformSetupTest, NothingIsWrittenWithoutTheClientsPath) {
    ApiTestFolders folders;
    Registry& r = folders.Reg();
    PlatformPaths paths;  // the client's own path could not be found
    // All three setup steps run, and each must do nothing: no file-type key, no scheme key and no
    // desktop file.
    CPlatformSetup setup(paths, r);
    setup.RegisterFileTypes();
    setup.RegisterPelwix();
    setup.MirrorToDesktop();
    EXPECT_FALSE(KeyExists(r, HKEY_CURRENT_USER, u"Software\\Classes\\.lxe"));
    EXPECT_FALSE(KeyExists(r, HKEY_CLASSES_ROOT, u"Corvane"));
    EXPECT_FALSE(std::filesystem::exists(folders.Root() + "/data/applications/lanyx-yomi.desktop"));
}

TEST(PlatformSetupTest, TheDesktopLearnsTheTypesAndTheCorvaneScheme) {
    ApiTestFolders folders;
    PlatformPaths paths = PlatformPaths::ForClient(folders.ClientPath());
    CPlatformSetup setup(paths, folders.Reg());
    setup.MirrorToDesktop();
    const std::string desktop = FileText(folders.Root() + "/data/applications/lanyx-yomi.desktop");
    // With a plain path, Exec names the handler unquoted, followed by "open %u".
    EXPECT_NE(desktop.find("Exec=" + paths.HandlerPath() + " open %u\n"), std::string::npos) << desktop;
    // MimeType entries end in ';', so including the separator in the search rules out prefix
    // matches.
    EXPECT_NE(desktop.find("x-scheme-handler/corvane;"), std::string::npos);
    EXPECT_NE(desktop.find("application/x-moodix-package;"), std::string::npos);
    const std::string mime = FileText(folders.Root() + "/data/mime/packages/lanyx-yomi.xml");
    for (const char* glob : {"*.lxe", "*.lxf", "*.lxtk"}) EXPECT_NE(mime.find(glob), std::string::npos) << glob;

    // A refresh leaves an unchanged file alone.
    struct stat before {}, after {};
    ASSERT_EQ(stat((folders.Root() + "/data/applications/lanyx-yomi.desktop").c_str(), &before), 0);
    setup.MirrorToDesktop();
    ASSERT_EQ(stat((folders.Root() + "/data/applications/lanyx-yomi.desktop").c_str(), &after), 0);
    // The same inode before and after shows the second run did not replace the file.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A path the format reserves characters in is quoted; a percent sign is doubled.
    PlatformPaths spaced = PlatformPaths::ForClient(folders.Root() + "/my 100% apps/lanyx");
    // A temporary setup over the same registry rewrites the same desktop file, this time for a
    // path containing a space and a percent sign.
    CPlatformSetup(spaced, folders.Reg()).MirrorToDesktop();
    const std::string quoted = FileText(folders.Root() + "/data/applications/lanyx-yomi.desktop");
    // The space forces double quotes around the handler path, and "100%" is written as "100%%".
    EXPECT_NE(quoted.find("Exec=\"" + folders.Root() + "/my 100%% apps/Yomi/Bin/lanyx-yomi\" open %u\n"),
              std::string::npos)
        << quoted;
}

TEST(PlatformSetupTest, ThePreLoadEventIsSignalledOnlyWhenSomebodyWaits) {
    ApiTestFolders folders;
    // The test expects SignalPreLoadEvent to use this name, with the current process id appended.
    const std::string name = "EvtPreLoadThreadExit" + std::to_string(getpid());
    // Missing: nothing happens, nothing is created.
    CPlatformSetup::SignalPreLoadEvent();
    const std::string path = NamedEvent::PathOf(name);
    // An empty path would make the existence checks below meaningless.
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    // The event is a FIFO at PathOf's path; its folder is created first because nothing has made
    // it yet.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    // A pipe nobody reads is an event nobody waits on: no blocking, no error.
    EXPECT_FALSE(NamedEvent::SignalExisting(name));
    // Opening the read end without blocking makes a reader present, so the signal writes a byte
    // and the read below returns at once.
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    CPlatformSetup::SignalPreLoadEvent();
    char c = 0;
    // The signal is expected to deliver exactly one byte.
    EXPECT_EQ(read(reader, &c, 1), 1);
    close(reader);

    // A plain file of that name is not an event and is left as it was.
    std::filesystem::remove(path);
    ASSERT_TRUE(AtomicFile::Write(path, "keep"));
    // SignalExisting refuses a regular file and does not write into it.
    EXPECT_FALSE(NamedEvent::SignalExisting(name));
    EXPECT_EQ(FileText(path), "keep");
}

TEST(PlatformSetupTest, PlatformProgramsAreWaitedForWithABound) {
    ApiTestFolders folders;
    const std::string bin = folders.Root() + "/client/Yomi/Bin/";
    // Both scripts are written executable (0755) into the client's bin folder; quick exits with 3,
    // and slow runs for two seconds.
    ASSERT_TRUE(AtomicFile::Write(bin + "quick", "#!/bin/sh\nexit 3\n", 0755));
    ASSERT_TRUE(AtomicFile::Write(bin + "slow", "#!/bin/sh\nexec sleep 2\n", 0755));
    int status = -1;
    // Within the 5000 ms bound, the child's exit code comes back through `status`.
    EXPECT_EQ(StartAndWait({bin + "quick"}, 5000, &status), ProcessOutcome::Exited);
    EXPECT_EQ(status, 3);
    // A program that outlives the bound is left running; the wait ends at the bound.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StartAndWait({bin + "slow"}, 300), ProcessOutcome::StillRunning);
    // An elapsed time of at least 300 ms shows the wait ran to its bound instead of returning
    // early; slow's two seconds outlast that bound.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // A program that cannot be started is reported differently from one that exited.
    EXPECT_EQ(StartAndWait({bin + "missing"}, 5000), ProcessOutcome::NotStarted);
}

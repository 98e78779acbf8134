/*
 * Checks the path helpers against the running process and a scratch folder. The program path must
 * name this test binary, match the program folder and be the same file as /proc/self/exe. Each
 * block of the second test sets environment variables through ScopedEnv objects held for that
 * block only. It then checks that the user temporary folder is made at LANYX_TEMP_DIR with its
 * parents, ends in a slash and has mode 0700. A symbolic link there is swapped for a fresh private
 * folder, and without an override the folder goes under XDG_RUNTIME_DIR or XDG_CACHE_HOME.
 */
#include "platform/shell/ShellPaths.h"

#include "tests/support/SessionTestUtil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the permission bits of the path itself and not of a link's target, since lstat does not
// follow links. When lstat fails it returns 01000, which lies outside 0777 and so matches no
// expected mode.
unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

TEST(ShellPaths, TheProgramPathIsTheRunningExecutable) {
    std::string path = Shell::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "platform_shell_unit_tests");
    EXPECT_EQ(Shell::ProgramDir() + "/platform_shell_unit_tests", path);
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
}

TEST(ShellPaths, TheTemporaryFolderIsPrivateAndStable) {
    TestDir dir;
    ScopedEnv tmpdir("TMPDIR", dir / "shared");
    std::filesystem::create_directories(dir / "shared");

    {
        SCOPED_TRACE("created where asked, with its parents");
        ScopedEnv temp("LANYX_TEMP_DIR", dir / "a/b/c/");
        EXPECT_EQ(Shell::UserTempDir(), dir / "a/b/c/");
        EXPECT_EQ(Mode(dir / "a/b/c"), 0700u);
    }
    {
        SCOPED_TRACE("a folder of ours that was opened up is closed again and kept");
        std::filesystem::create_directories(dir / "open");
        ::chmod((dir / "open").c_str(), 0777);
        WriteAll(dir / "open/~LanyxSrv.tmp", "earlier list");
        ScopedEnv temp("LANYX_TEMP_DIR", dir / "open");
        EXPECT_EQ(Shell::UserTempDir(), dir / "open/");
        EXPECT_EQ(Mode(dir / "open"), 0700u);
        EXPECT_EQ(ReadAll(dir / "open/~LanyxSrv.tmp"), "earlier list");
    }
    {
        SCOPED_TRACE("a link is refused: a fresh private folder is used instead, the same for the run");
        std::filesystem::create_directories(dir / "target");
        ::chmod((dir / "target").c_str(), 0755);
        std::filesystem::create_directory_symlink(dir / "target", dir / "link");
        ScopedEnv temp("LANYX_TEMP_DIR", dir / "link");
        std::string got = Shell::UserTempDir();
        ASSERT_FALSE(got.empty());
        EXPECT_NE(got, dir / "link/");
        EXPECT_EQ(got.back(), '/');
        // The trailing slash is dropped so that lstat looks at the folder entry itself.
        EXPECT_EQ(Mode(got.substr(0, got.size() - 1)), 0700u);
        EXPECT_EQ(Shell::UserTempDir(), got);
        EXPECT_EQ(Mode(dir / "target"), 0755u) << "the link's target is left alone";
    }
    {
        SCOPED_TRACE("without overrides it lives in the user's runtime folder");
        ScopedEnv temp("LANYX_TEMP_DIR", std::nullopt);
        ScopedEnv run("XDG_RUNTIME_DIR", dir / "run");
        std::filesystem::create_directories(dir / "run");
        EXPECT_EQ(Shell::UserTempDir(), dir / "run/lanyx/");
        EXPECT_EQ(Mode(dir / "run/lanyx"), 0700u);
        ScopedEnv norun("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv cache("XDG_CACHE_HOME", dir / "cache");
        EXPECT_EQ(Shell::UserTempDir(), dir / "cache/lanyx/tmp/");
    }
}

}  // namespace

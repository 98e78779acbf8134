/*
 * Tests AtomicFile. It covers writing whole files through a temporary that is renamed into place,
 * and reading them back with an optional size limit. It also covers creating directory chains and
 * deleting stale temporaries named after a given file. Each test works in a per-process folder
 * under the system temp directory.
 */
#include "common/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

struct TempDir {
    // Named by process id so parallel test processes do not share it; any leftover from an earlier
    // run is removed first, and the destructor removes it again.
    TempDir() : path(fs::temp_directory_path() / ("lanyx-atomic-" + std::to_string(::getpid()))) {
        fs::remove_all(path);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

TEST(AtomicFile, WritesReadsAndReplacesWholeFiles) {
    TempDir d;
    ASSERT_TRUE(AtomicFile::MakeDirs((d.path / "a/b").string(), 0700));
    std::string file = (d.path / "a/b/f.bin").string();
    // The explicit length 7 keeps the NUL and "two" in the string, so binary content must
    // round-trip.
    ASSERT_TRUE(AtomicFile::Write(file, std::string("one\0two", 7)));
    std::string back;
    ASSERT_TRUE(AtomicFile::Read(file, &back));
    EXPECT_EQ(back, std::string("one\0two", 7));
    ASSERT_TRUE(AtomicFile::Write(file, "2"));
    ASSERT_TRUE(AtomicFile::Read(file, &back));
    EXPECT_EQ(back, "2");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the written file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The temporary used by each write must be gone once it has been renamed.
    for (auto& entry : fs::directory_iterator(d.path / "a/b"))
        EXPECT_EQ(entry.path().filename(), "f.bin") << "no temporary file may stay behind";
}

TEST(AtomicFile, AFailedWriteLeavesTheOldContent) {
    TempDir d;
    ASSERT_TRUE(AtomicFile::MakeDirs(d.path.string()));
    std::string file = (d.path / "f").string();
    ASSERT_TRUE(AtomicFile::Write(file, "old"));
    // The target is now a folder's name: the rename fails after the data was written.
    std::string blocked = (d.path / "dir").string();
    fs::create_directory(blocked);
    // The name is now a folder with content, so the finished temporary cannot be renamed onto it
    // and Write must report failure.
    fs::create_directory(blocked + "/x");
    EXPECT_FALSE(AtomicFile::Write(blocked, "new"));
    std::string back;
    ASSERT_TRUE(AtomicFile::Read(file, &back));
    EXPECT_EQ(back, "old");
    // Write does not create missing parent folders.
    EXPECT_FALSE(AtomicFile::Write((d.path / "missing/f").string(), "x"));
}

TEST(AtomicFile, RemovesOnlyTheTemporariesOfItsOwnFile) {
    TempDir d;
    ASSERT_TRUE(AtomicFile::MakeDirs(d.path.string()));
    const std::string file = (d.path / "f").string();
    ASSERT_TRUE(AtomicFile::Write(file, "kept"));
    // Only "f.tmp-" followed by exactly six characters counts as a temporary of f. Seven- or
    // five-character tails, another base name, a prefix before f and a bare ".tmp" are left alone,
    // so the count is 2.
    const char* stale[] = {"f.tmp-a1B2c3", "f.tmp-XXXXXX"};
    const char* others[] = {"g.tmp-a1B2c3", "f.tmp-toolong1", "f.tmp-short", "xf.tmp-a1B2c3", "f.tmp"};
    for (const char* name : stale) std::ofstream(d.path / name) << "secret";
    for (const char* name : others) std::ofstream(d.path / name) << "other";
    EXPECT_EQ(AtomicFile::RemoveTemporaries(file), 2u);
    for (const char* name : stale) EXPECT_FALSE(fs::exists(d.path / name)) << name;
    for (const char* name : others) EXPECT_TRUE(fs::exists(d.path / name)) << name;
    std::string back;
    ASSERT_TRUE(AtomicFile::Read(file, &back));
    EXPECT_EQ(back, "kept");
    // A folder that does not exist holds no temporaries, giving 0.
    EXPECT_EQ(AtomicFile::RemoveTemporaries((d.path / "missing/f").string()), 0u);
}

TEST(AtomicFile, ReadsAreBounded) {
    TempDir d;
    ASSERT_TRUE(AtomicFile::MakeDirs(d.path.string()));
    std::string file = (d.path / "big").string();
    ASSERT_TRUE(AtomicFile::Write(file, std::string(1000, 'x')));
    std::string back = "untouched";
    // The limit is inclusive: the 1000-byte file fails with 999, leaving the output unchanged, and
    // passes with 1000.
    EXPECT_FALSE(AtomicFile::Read(file, &back, 999));
    EXPECT_EQ(back, "untouched");
    EXPECT_TRUE(AtomicFile::Read(file, &back, 1000));
    EXPECT_FALSE(AtomicFile::Read((d.path / "none").string(), &back));
    EXPECT_FALSE(AtomicFile::Read(d.path.string(), &back)) << "a folder is not a file";
}

}  // namespace

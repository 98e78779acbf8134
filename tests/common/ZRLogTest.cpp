/*
 * Tests the logging module. The ZRLOG macros capture the level, category, formatted message,
 * source file, function name and clock readings, hand them to an observer, and append a line to
 * the log file. The fixture gives each test its own temporary directory. When the test ends, it
 * restores the observer, file cap, directory and client level that the other tests expect, because
 * all of these are process-wide settings.
 */
#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "common/ZRLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ZRLogTest : public ::testing::Test {
protected:
    ZRLogTest() {
        // The process id and the test name keep concurrent runs and separate tests from sharing a
        // directory, and remove_all clears anything left from an earlier run.
        dir = fs::temp_directory_path() / ("lanyx-log-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        ZRLog::SetDirectory(dir.string());
    }
    ~ZRLogTest() override {
        ZRLog::SetObserver(nullptr);
        ZRLog::SetMaxFileBytes(4ull << 20);
        ZRLog::SetDirectory("");
        ZRLog::SetClientLevelText(u"2");
        fs::remove_all(dir);
    }
    std::string FileText() {
        std::string s;
        // Reads whichever file LogFilePath names inside the directory set by the constructor.
        AtomicFile::Read(ZRLog::LogFilePath(), &s);
        return s;
    }
    fs::path dir;
};

// A class with a static method, so that the function name recorded by ZRLOG includes a class
// scope.
struct CStatLogicLike {
    static void OnEchoReplay(int port) { ZRLOG(2, "EchoReply Log", "reply from port %d", port); }
};

TEST_F(ZRLogTest, RecordCarriesTheCallSiteAndTheLineReachesTheFile) {
    // The test clock supplies fixed tick and wall-clock readings, which the record must carry
    // unchanged.
    TestClock clock(5000, 1700000000);
    tagLogObj seen;
    std::string category, message, file, function;
    ZRLog::SetObserver([&](const tagLogObj& o, const std::string& c, const std::string& m) {
        seen = o;
        file = o.szFile;
        function = o.szFunction;
        category = c;
        message = m;
    });
    CStatLogicLike::OnEchoReplay(4321);
    EXPECT_EQ(category, "EchoReply Log");
    EXPECT_EQ(message, "reply from port 4321");
    EXPECT_EQ(seen.nLevel, 2);
    // SourceName keeps only the file's stem, prefixed with ".\\", as the NamesAreCut test also
    // shows.
    EXPECT_EQ(file, ".\\ZRLogTest");
    EXPECT_EQ(function, "{anonymous}::CStatLogicLike::OnEchoReplay");
    EXPECT_EQ(seen.dwTickCount, 5000u);
    EXPECT_EQ(seen.tTime, 1700000000);
    EXPECT_EQ(seen.llPerfCounter, 0u) << "the counter is kept for level 4 and above only";
    EXPECT_NE(FileText().find("[EchoReply Log] reply from port 4321 | .\\ZRLogTest:"), std::string::npos);

    ZRLOG(4, "Perf", "x");
    EXPECT_NE(seen.llPerfCounter, 0u);
}

TEST_F(ZRLogTest, ThresholdFollowsTheLogClientText) {
    int lines = 0;
    ZRLog::SetObserver([&](const tagLogObj&, const std::string&, const std::string&) { ++lines; });
    // The expected results fit the client text being read as a leading integer, with leading
    // spaces skipped and trailing text ignored, so " 3x" counts as 3. Empty, non-numeric and
    // negative text stay below 1, and an overflowing number still reaches 3.
    struct Row {
        const char16_t* level;
        int threshold;
        bool logs;
    } rows[] = {{u"2", 2, true},  {u"2", 3, false}, {u"3", 3, true},   {u"", 1, false},
                {u"abc", 1, false}, {u" 3x", 3, true}, {u"-1", 1, false}, {u"99999999999", 3, true}};
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "threshold " << r.threshold);
        ZRLog::SetClientLevelText(r.level);
        int before = lines;
        // Logs only when the client level reaches the threshold given as the first argument.
        ZRLOG_IF(r.threshold, 1, "Cat", "line");
        EXPECT_EQ(lines - before, r.logs ? 1 : 0);
    }
}

TEST_F(ZRLogTest, NamesAreCutFromPrettyFunctionAndPath) {
    // QualifiedName drops the return type, the parameter list and any "[with ...]" suffix and
    // keeps the scoped name. This holds even when the return type itself contains template
    // arguments and spaces.
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"int CLanyxStatLogic::OnEchoReplay(IZRData*, IZRData*)", "CLanyxStatLogic::OnEchoReplay"},
        {"static void ns::C<T>::F() [with T = int]", "ns::C<T>::F"},
        {"HRESULT CCsCenter::XCsCenter::SendData(IZRData*, ICsSendEventSink*)", "CCsCenter::XCsCenter::SendData"},
        {"std::vector<int> f(std::pair<int, int>)", "f"},
        {"main", "main"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(ZRLog::QualifiedName(r.in), r.out);
    }
    EXPECT_EQ(ZRLog::SourceName("/src/client/session/LanyxStatLogic.cpp"), ".\\LanyxStatLogic");
    EXPECT_EQ(ZRLog::SourceName("LanyxStatLogic"), ".\\LanyxStatLogic");
}

TEST_F(ZRLogTest, TheFileRotatesAtItsCapAndKeepsThreeOldOnes) {
    ZRLog::SetMaxFileBytes(2000);
    // 200 lines of roughly 50 bytes each far exceed the 2000-byte cap, so the file rotates several
    // times and only the three newest old files remain.
    for (int i = 0; i < 200; ++i) ZRLOG(1, "Fill", "line %03d %s", i, std::string(40, 'x').c_str());
    std::string path = ZRLog::LogFilePath();
    EXPECT_TRUE(fs::exists(path + ".1"));
    EXPECT_TRUE(fs::exists(path + ".3"));
    EXPECT_FALSE(fs::exists(path + ".4"));
    // The small margin over the cap allows for the line that crossed it.
    EXPECT_LE(fs::file_size(path + ".1"), 2200u);
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all) << "logs are private";
}

TEST_F(ZRLogTest, ConcurrentWritersProduceWholeLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) ZRLOG(1, "Thread", "t%d i%d %s", t, i, std::string(30, 'a' + t).c_str());
        });
    for (auto& th : threads) th.join();
    std::string text = FileText();
    int lines = 0;
    std::size_t pos = 0;
    while ((pos = text.find('\n', pos)) != std::string::npos) {
        ++lines;
        ++pos;
    }
    // Four threads of 200 lines give 800 newlines. Each thread's run of 30 repeated letters must
    // appear exactly 200 times, which shows that no line was split or interleaved with another.
    EXPECT_EQ(lines, 800);
    for (int t = 0; t < 4; ++t) {
        std::string run(30, static_cast<char>('a' + t));
        std::size_t count = 0;
        for (std::size_t p = text.find(run); p != std::string::npos; p = text.find(run, p + 1)) ++count;
        EXPECT_EQ(count, 200u);
    }
}

}  // namespace

/*
 * Tests the HTTP downloader against two local servers: NginxServer with real configuration, and
 * FaultHttpServer, which answers with scripted raw bytes. Each test starts a transfer into a
 * temporary file and runs the main loop until the recorder hears the finished call. It then
 * compares the ordered owner calls, the file's contents, and what the server logged or received.
 * Status numbers in the failed and finished calls tell the outcomes apart, and most failures are
 * tried three times before the transfer gives up.
 */
#include "client/session/HttpDownload.h"

#include "tests/support/FaultHttpServer.h"
#include "tests/support/NginxServer.h"

#include "common/AtomicFile.h"
#include "common/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <netdb.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

// A resolver that takes seconds for one name, as a slow or unreachable DNS server does. The
// program's own definition is what libcurl's lookup thread calls; every other name goes on to
// the system's resolver.
namespace {
// A name under the reserved .invalid domain, so no real resolver could answer it anyway.
constexpr const char* kSlowHost = "slow-resolver.lanyx.invalid";
// Counts lookups of the slow name, so a test can wait until the worker is inside one.
std::atomic<int> g_slowLookups{0};
int SlowLookupsStarted() { return g_slowLookups.load(); }
}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
    using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    // Looked up once, on the first call; every other name goes to this definition.
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, kSlowHost) == 0) {
        ++g_slowLookups;
        // Three seconds is longer than the second a stopped transfer may take; the lookup then
        // fails as an unknown name.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        return EAI_NONAME;
    }
    return next(node, service, hints, res);
}

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Records the owner calls as short texts; runs of progress calls fold into one "progress".
class Recorder : public CHttpDownloadUIInterface {
public:
    void OnConnecting(const std::string& server) override { Add("connecting " + server); }
    void OnResponse() override { Add("response"); }
    void OnTransferStart(std::int64_t offset, std::int64_t total) override {
        Add("start " + std::to_string(offset) + "/" + std::to_string(total));
    }
    // bytes must grow with every call, and any repeat or step back sets progressWentBack. Only the
    // first of a run of progress calls is added to calls.
    void OnProgress(std::int64_t bytes, std::int64_t) override {
        ++progressCalls;
        if (bytes <= lastProgress) progressWentBack = true;
        lastProgress = bytes;
        if (calls.empty() || calls.back() != "progress") Add("progress");
    }
    void OnFinished(int status, const std::string& path) override {
        finished = true;
        finishedPath = path;
        Add("finished " + std::to_string(status));
    }
    void OnRedirect(const std::string& url) override { Add("redirect " + url); }
    void OnFailed(int status) override { Add("failed " + std::to_string(status)); }

    // Runs the main loop until OnFinished has been called, or for at most 20 seconds.
    bool WaitFinished() { return MainLoop::RunUntil([this] { return finished; }, seconds(20)); }
    void Add(const std::string& s) { calls.push_back(s); }

    std::vector<std::string> calls;
    bool finished = false;
    std::string finishedPath;
    int progressCalls = 0;
    std::int64_t lastProgress = 0;
    bool progressWentBack = false;
};

// Letters a..z without a short period: the i / 251 term shifts the cycle, so a misplaced piece
// shows in the comparison. For example, i = 0 gives 'a' and i = 1 gives 'h'.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

std::string ReadFile(const std::string& path) {
    std::string s;
    AtomicFile::Read(path, &s);
    return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Truncates and writes, so an empty string leaves an empty file.
    std::ofstream(path, std::ios::binary) << bytes;
}

class HttpDownloadTest : public ::testing::Test {
protected:
    // A folder per process and test name, so runs do not share files. Every test starts with no
    // proxy lookup, no resume and a plain GET, and turns on what it needs.
    HttpDownloadTest() {
        dir = fs::temp_directory_path() / ("lanyx-dl-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        local = (dir / "out.bin").string();
        dl.SetUIInterface(&rec);
        dl.SetUsePreconfigProxy(false);
        dl.SetResume(false);
        dl.SetPost(0);
    }
    ~HttpDownloadTest() override {
        // Stops first so no worker still writes into the folder being removed.
        dl.Stop();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::string local;
    Recorder rec;
    CHttpDownload dl;
};

// 301, 302 and 303 all point at /file.bin, and /busy answers 503.
const char* kLocations = R"(
    location = /moved { return 301 /file.bin; }
    location = /found { return 302 /file.bin; }
    location = /other { return 303 /file.bin; }
    location = /busy { return 503; }
)";

TEST_F(HttpDownloadTest, PlainGetWritesTheFileAndReportsInOrder) {
    NginxServer nginx(kLocations);
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    std::string body = Pattern(2 * 1024 * 1024 + 123);  // several write buffers, many read chunks
    nginx.Put("file.bin", body);
    ASSERT_EQ(dl.Start(nginx.Url("/file.bin"), local), 1);
    ASSERT_TRUE(rec.WaitFinished());
    // The exact order: connecting, response, start with offset 0 and the full size, one folded
    // progress entry, then finished with status 0.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"connecting 127.0.0.1", "response",
                                                   "start 0/" + std::to_string(body.size()), "progress",
                                                   "finished 0"}));
    EXPECT_EQ(rec.finishedPath, local);
    EXPECT_EQ(rec.lastProgress, static_cast<std::int64_t>(body.size())) << "the last progress call has it all";
    EXPECT_FALSE(rec.progressWentBack);
    EXPECT_TRUE(ReadFile(local) == body);
    std::string log = nginx.AccessLog();
    // The logged request carries no Range and no If-Modified-Since header, and sends the fixed
    // user agent.
    EXPECT_NE(log.find("GET /file.bin 200 range=- ims=- ua=Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"),
              std::string::npos)
        << log;
}

TEST_F(HttpDownloadTest, ResumeAsksForTheRestAndAppendsOrRewritesWhenTheWholeFileComes) {
    NginxServer nginx("location /whole/ { max_ranges 0; }");  // answers ranged requests with 200
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    std::string body = Pattern(5000);
    nginx.Put("file.bin", body);
    nginx.Put("whole/file.bin", body);
    struct Row {
        const char* path;
        const char* start;
        const char* logged;
    } rows[] = {
        {"/file.bin", "start 1000/5000", "GET /file.bin 206 range=bytes=1000-"},
        {"/whole/file.bin", "start 0/5000", "GET /whole/file.bin 200 range=bytes=1000-"},
    };
    dl.SetResume(true);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        // Not a prefix of the body: a 200 must rewrite from byte 0, a 206 append after it.
        std::string local1000 = std::string(1000, 'Z');
        WriteFile(local, local1000);
        // A fresh recorder per row, since finished stays true once set.
        rec = Recorder();
        ASSERT_EQ(dl.Start(nginx.Url(r.path), local), 1);
        ASSERT_TRUE(rec.WaitFinished());
        EXPECT_EQ(rec.calls.back(), "finished 0");
        EXPECT_NE(std::find(rec.calls.begin(), rec.calls.end(), r.start), rec.calls.end());
        // A 200 rewrites the whole file, while a 206 keeps the local 1000 'Z' bytes and appends
        // from byte 1000.
        std::string want = std::string(r.start) == "start 0/5000" ? body : local1000 + body.substr(1000);
        EXPECT_TRUE(ReadFile(local) == want);
        EXPECT_NE(nginx.AccessLog().find(r.logged), std::string::npos) << nginx.AccessLog();
    }
}

// A local file of 1000 bytes asks for bytes=1000- from a 300-byte file; the 416 is followed by one
// request without Range, which replaces the file.
TEST_F(HttpDownloadTest, A416IsRetriedOnceWithoutTheRange) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    std::string body = Pattern(300);
    nginx.Put("file.bin", body);
    WriteFile(local, Pattern(1000));  // longer than the server's file: the range cannot be met
    dl.SetResume(true);
    ASSERT_EQ(dl.Start(nginx.Url("/file.bin"), local), 1);
    ASSERT_TRUE(rec.WaitFinished());
    EXPECT_EQ(rec.calls.back(), "finished 0");
    EXPECT_TRUE(ReadFile(local) == body);
    std::string log = nginx.AccessLog();
    EXPECT_NE(log.find("GET /file.bin 416 range=bytes=1000-"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /file.bin 200 range=-"), std::string::npos) << log;
}

TEST_F(HttpDownloadTest, NotModifiedSinceLeavesTheFileAlone) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    nginx.Put("file.bin", "new content");
    WriteFile(local, "old content");
    // An If-Modified-Since an hour ahead makes the server answer 304. finished 1 then reports the
    // file unchanged, with no start or progress call.
    std::time_t later = std::time(nullptr) + 3600;
    ASSERT_EQ(dl.Start(nginx.Url("/file.bin"), local, later), 1);
    ASSERT_TRUE(rec.WaitFinished());
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"connecting 127.0.0.1", "response", "finished 1"}));
    EXPECT_EQ(ReadFile(local), "old content");
    EXPECT_NE(nginx.AccessLog().find("304 range=- ims=" + CHttpDownload::FormatHttpDate(later)), std::string::npos)
        << nginx.AccessLog();
}

// A 404 ends with status 7 and a 503 with status 8, each after a single response, and the existing
// file is not touched.
TEST_F(HttpDownloadTest, FinalStatusesEndAtOnceAndKeepAnOldFile) {
    NginxServer nginx(kLocations);
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    struct Row {
        const char* path;
        int status;
    } rows[] = {{"/missing", 7}, {"/busy", 8}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        WriteFile(local, "precious");
        rec = Recorder();
        ASSERT_EQ(dl.Start(nginx.Url(r.path), local), 1);
        ASSERT_TRUE(rec.WaitFinished());
        std::string s = std::to_string(r.status);
        EXPECT_EQ(rec.calls, (std::vector<std::string>{"connecting 127.0.0.1", "response", "failed " + s,
                                                       "finished " + s}))
            << "no retry for a final status";
        EXPECT_EQ(ReadFile(local), "precious");
    }
}

// A 302 or 303 restarts at its Location with a redirect call and leaves Url() at the new address.
// A 301 is instead a failed attempt: three responses, then finished 2 with the old file kept.
TEST_F(HttpDownloadTest, RedirectsRestartAtTheNewUrlAnd301CountsAsAFailedAttempt) {
    NginxServer nginx(kLocations);
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    nginx.Put("file.bin", "target");
    for (const char* path : {"/found", "/other"}) {
        SCOPED_TRACE(path);
        rec = Recorder();
        ASSERT_EQ(dl.Start(nginx.Url(path), local), 1);
        ASSERT_TRUE(rec.WaitFinished());
        EXPECT_EQ(rec.calls, (std::vector<std::string>{"connecting 127.0.0.1", "response",
                                                       "redirect " + nginx.Url("/file.bin"), "connecting 127.0.0.1",
                                                       "response", "start 0/6", "progress", "finished 0"}));
        EXPECT_EQ(ReadFile(local), "target");
        EXPECT_EQ(dl.Url(), nginx.Url("/file.bin"));
    }
    rec = Recorder();
    WriteFile(local, "precious");
    ASSERT_EQ(dl.Start(nginx.Url("/moved"), local), 1);
    ASSERT_TRUE(rec.WaitFinished());
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "response"), 3) << "three attempts";
    EXPECT_EQ(rec.calls.back(), "finished 2");
    EXPECT_EQ(ReadFile(local), "precious");
}

TEST_F(HttpDownloadTest, MisbehavingServers) {
    std::string body = Pattern(100);
    // Longer than the write buffer by 100000 bytes, so the chunked reply crosses a buffer
    // boundary.
    std::string large = Pattern(CHttpDownload::kWriteBuffer + 100000);
    // Picks its reply by matching the request line; several replies are malformed or unusable.
    FaultHttpServer server([&](const std::string& req, int fd) {
        auto has = [&](const char* s) { return req.find(s) != std::string::npos; };
        if (has("GET /short ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body.substr(0, 40));
        } else if (has("GET /nolength ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body);
        } else if (has("GET /full ")) {  // ignores the Range it was sent
            FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body);
        } else if (has("GET /nowhere ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n");
        } else if (has("GET /always416 ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n");
        } else if (has("GET /relative ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: nolength\r\nContent-Length: 0\r\n\r\n");
        } else if (has("GET /loop ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
        } else if (has("GET /trailer ")) {  // chunked, longer than the write buffer, with a trailer
            std::string reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n";
            // 65536-byte chunks, each preceded by its size in hex and followed by CRLF; the
            // zero-size chunk then carries the trailer.
            for (std::size_t at = 0; at < large.size(); at += 65536) {
                std::string piece = large.substr(at, 65536);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                reply += size + piece + "\r\n";
            }
            FaultHttpServer::Send(fd, reply + "0\r\nX-Sum: 1\r\n\r\n");
        } else if (has("GET /hugepart ")) {  // a size no file can have, past the resume offset
            // The largest signed 64-bit value, so adding the resume offset of 10 overflows.
            FaultHttpServer::Send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Length: 9223372036854775807\r\n\r\n" +
                                          body.substr(0, 10));
        } else if (has("GET /tohttps ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 302 Found\r\nLocation: https://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n");
        } else if (has("GET /unasked206 ")) {  // a part of a file nobody asked a part of
            FaultHttpServer::Send(fd, "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n" + body.substr(0, 10));
        } else if (has("GET /auth ")) {
            FaultHttpServer::Send(fd, "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
        }
    });
    struct Row {
        const char* path;
        bool resume;
        const char* before;
        int status;
        int attempts;
        std::string after;
    } rows[] = {
        {"/short", false, "", 3, 3, "?"},            // cut short every time: three attempts, then 3
        {"/nolength", false, "", 0, 1, body},         // no Content-Length: any length is fine
        {"/full", true, "0123456789", 0, 1, body},    // a 200 to a ranged request rewrites from 0
        {"/nowhere", false, "keep", 2, 3, "keep"},    // 302 without Location is a failed attempt
        {"/always416", true, "0123456789", 2, 2, "0123456789"},  // retried once without Range
        {"/relative", false, "", 0, 2, body},         // a relative Location resolves against the URL
        {"/loop", false, "keep", 2, 21, "keep"},      // redirects are capped
        {"/tohttps", false, "keep", 2, 1, "keep"},    // only plain http:// is followed
        {"/trailer", false, "", 0, 1, large},          // trailer lines are no second reply
        {"/hugepart", true, "0123456789", 2, 3, "0123456789"},  // offset + length overflows: not a reply to use
        {"/unasked206", false, "keep", 2, 3, "keep"},  // a 206 without a Range sent is a failed attempt
        {"/auth", false, "keep", 2, 1, "keep"},        // no credentials to offer: no retry
    };
    // Per row, the test checks the last call, the failed call before it, the number of responses,
    // and the file afterwards unless after is "?".
    for (const auto& r : rows) {
        SCOPED_TRACE(r.path);
        WriteFile(local, r.before);
        rec = Recorder();
        dl.SetResume(r.resume);
        ASSERT_EQ(dl.Start(server.Url(r.path), local), 1);
        ASSERT_TRUE(rec.WaitFinished());
        EXPECT_EQ(rec.calls.back(), "finished " + std::to_string(r.status));
        EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "response"), r.attempts);
        if (r.status != 0) {
            // In a failed transfer the failed call comes just before the finished call.
            EXPECT_EQ(rec.calls[rec.calls.size() - 2], "failed " + std::to_string(r.status));
        }
        if (r.after != "?") {
            EXPECT_TRUE(ReadFile(local) == r.after) << ReadFile(local);
        }
    }
    std::vector<std::string> requests = server.Requests();
    bool sawRange = false;
    // Only the last /full request counts; it must ask for bytes=10-, the size of the ten-byte file
    // written before.
    for (const auto& q : requests)
        if (q.find("GET /full ") == 0) sawRange = q.find("Range: bytes=10-") != std::string::npos;
    EXPECT_TRUE(sawRange);
}

// A POST carries the posted bytes as its body and the same fixed headers as a GET.
TEST_F(HttpDownloadTest, PostSendsTheBodyAndTheClientsHeaders) {
    FaultHttpServer server([](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    dl.SetPost(1);
    dl.SetPost(5);  // neither TRUE nor FALSE: unchanged
    std::string data = "e=3&m=oops\n";
    dl.SetPostData(data.data(), data.size());
    ASSERT_EQ(dl.Start(server.Url("/cgi-bin/member/badjs"), local), 1);
    ASSERT_TRUE(rec.WaitFinished());
    EXPECT_EQ(rec.calls.back(), "finished 0");
    EXPECT_EQ(ReadFile(local), "ok");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& q = requests[0];
    EXPECT_EQ(q.find("POST /cgi-bin/member/badjs HTTP/1.1\r\n"), 0u) << q;
    EXPECT_NE(q.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"), std::string::npos);
    EXPECT_NE(q.find("\r\nPragma: no-cache\r\n"), std::string::npos);
    EXPECT_NE(q.find("\r\nAccept: */*\r\n"), std::string::npos);
    // The posted data ends the request, so it was sent as the body.
    EXPECT_EQ(q.substr(q.size() - data.size()), data);
}

TEST_F(HttpDownloadTest, ConnectionRefusedAndUnknownHostsFailAfterThreeAttempts) {
    int freePort;
    {
        FaultHttpServer probe([](const std::string&, int) {});
        freePort = probe.Port();
    }  // closed again: nothing listens there now
    struct Row {
        std::string url;
        int status;
    } rows[] = {{"http://127.0.0.1:" + std::to_string(freePort) + "/x", 2},
                {"http://lanyx-test.invalid/x", 5}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.url);
        WriteFile(local, "keep");
        rec = Recorder();
        ASSERT_EQ(dl.Start(r.url, local), 1);
        ASSERT_TRUE(rec.WaitFinished());
        std::string s = std::to_string(r.status);
        EXPECT_EQ(rec.calls.back(), "finished " + s);
        EXPECT_EQ(rec.calls[rec.calls.size() - 2], "failed " + s);
        EXPECT_EQ(std::count_if(rec.calls.begin(), rec.calls.end(),
                                [](const std::string& c) { return c.rfind("connecting", 0) == 0; }),
                  4)
            << "three attempts, and the fourth announcement finds them used up";
        EXPECT_EQ(ReadFile(local), "keep");
    }
}

// A missing folder fails before any request and a file that cannot be truncated fails after the
// reply; both end with status 4.
TEST_F(HttpDownloadTest, AFileThatCannotBeWrittenFailsAfterThreeAttempts) {
    FaultHttpServer server([](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    });
    struct Row {
        const char* name;
        std::string path;
        int responses;
    } rows[] = {
        {"a folder that does not exist", (dir / "missing" / "out.bin").string(), 0},  // never opened
        {"a file that cannot be truncated", "/dev/full", 3},                         // fails once the reply came
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        rec = Recorder();
        ASSERT_EQ(dl.Start(server.Url("/x"), r.path), 1);
        ASSERT_TRUE(rec.WaitFinished());
        EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "response"), r.responses);
        EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "connecting 127.0.0.1"), 4)
            << "three attempts, and the fourth announcement finds them used up";
        EXPECT_EQ(rec.calls[rec.calls.size() - 2], "failed 4");
        EXPECT_EQ(rec.calls.back(), "finished 4");
    }
}

TEST_F(HttpDownloadTest, StartRefusesWhatItCannotFetch) {
    for (const char* url : {"https://127.0.0.1/x", "ftp://127.0.0.1/x", "127.0.0.1/x", "", "http://"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(dl.Start(url, local), 0);
    }
    EXPECT_EQ(dl.Start("http://127.0.0.1:1/x", "   "), 0);
    // Runs the loop for 50 ms so any posted owner call would have arrived.
    MainLoop::RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(rec.calls.empty()) << "a refusal posts nothing";
}

TEST_F(HttpDownloadTest, StopMidTransferProducesNoOwnerCallAndReturnsPromptly) {
    FaultHttpServer* self = nullptr;
    // Sends a partial body, then holds the connection for up to 5 seconds or until the server
    // stops. self is read through a reference capture, so setting it after construction suffices
    // because requests only come after Start.
    FaultHttpServer server([&self](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes");
        for (int i = 0; i < 500 && !self->Stopping(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    self = &server;
    struct Row {
        const char* name;
        std::string url;
        std::function<bool()> busy;  // the worker is in the middle of it
    } rows[] = {
        {"a body on its way", server.Url("/slow"), [this] { return rec.progressCalls > 0; }},
        {"a name lookup that takes seconds", std::string("http://") + kSlowHost + "/x",
         [] { return SlowLookupsStarted() > 0; }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        rec = Recorder();
        ASSERT_EQ(dl.Start(r.url, local), 1);
        // Stop is timed only once the worker is inside the body or the slow lookup.
        ASSERT_TRUE(MainLoop::RunUntil(r.busy, seconds(10)));
        std::size_t before = rec.calls.size();
        auto t0 = std::chrono::steady_clock::now();
        dl.Stop();
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the UI thread must not wait for the worker";
        EXPECT_FALSE(dl.IsRunning());
        // Gives posted owner calls 200 ms to arrive; none may.
        MainLoop::RunUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(rec.calls.size(), before) << "nothing of a stopped transfer reaches the owner";
    }
}

TEST_F(HttpDownloadTest, StartingAgainMidTransferDropsEverythingOfTheFirst) {
    std::atomic<bool> release{false};
    FaultHttpServer server([&release](const std::string& req, int fd) {
        if (req.find("GET /slow ") == 0) {
            FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes");
            for (int i = 0; i < 500 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else {
            FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecond");
        }
    });
    // The server holds this first transfer mid-body until release is set.
    ASSERT_EQ(dl.Start(server.Url("/slow"), local), 1);
    ASSERT_TRUE(MainLoop::RunUntil([&] { return rec.progressCalls > 0; }, seconds(10)));
    // The single-threaded server only takes the second request once the first is let go.
    std::thread letGo([&release] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        release = true;
    });
    std::size_t before = rec.calls.size();
    ASSERT_EQ(dl.Start(server.Url("/fast"), local), 1);
    letGo.join();
    ASSERT_TRUE(rec.WaitFinished());
    // Only the calls after the second Start are compared.
    std::vector<std::string> after(rec.calls.begin() + static_cast<std::ptrdiff_t>(before), rec.calls.end());
    EXPECT_EQ(after, (std::vector<std::string>{"connecting 127.0.0.1", "response", "start 0/6", "progress", "finished 0"}))
        << "nothing of the first transfer after the second began";
    EXPECT_EQ(ReadFile(local), "second");
}

// Six ten-byte pieces. The server waits for the owner to report each piece and then one progress
// interval more, so each piece yields exactly one progress call carrying the running total.
TEST_F(HttpDownloadTest, ProgressFollowsASlowBodyPieceByPiece) {
    const int kPieces = 6;
    std::atomic<int> delivered{0};
    FaultHttpServer server([&delivered](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces * 10) + "\r\n\r\n");
        for (int i = 0; i < kPieces; ++i) {
            FaultHttpServer::Send(fd, std::string(10, static_cast<char>('a' + i)));
            // The next piece comes once the owner heard of this one, and a progress interval later.
            for (int wait = 0; wait < 500 && delivered.load() <= i; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(CHttpDownload::kProgressInterval + std::chrono::milliseconds(5));
        }
    });
    struct Progress : Recorder {
        std::vector<std::int64_t> seen;
        std::atomic<int>* delivered = nullptr;
        void OnProgress(std::int64_t bytes, std::int64_t total) override {
            seen.push_back(bytes);
            Recorder::OnProgress(bytes, total);
            // Tells the server how many progress calls the owner has seen, which lets it send the
            // next piece.
            delivered->store(static_cast<int>(seen.size()));
        }
    } progress;
    progress.delivered = &delivered;
    dl.SetUIInterface(&progress);
    ASSERT_EQ(dl.Start(server.Url("/slow"), local), 1);
    ASSERT_TRUE(progress.WaitFinished());
    EXPECT_EQ(progress.calls.back(), "finished 0");
    EXPECT_EQ(progress.seen, (std::vector<std::int64_t>{10, 20, 30, 40, 50, 60}))
        << "one call per piece when pieces come apart";
}

// Seconds since the epoch, formatted in the date form the If-Modified-Since header uses; 0 is the
// epoch itself.
TEST(HttpDate, FormatsAsTheIfModifiedSinceHeaderWants) {
    EXPECT_EQ(CHttpDownload::FormatHttpDate(1623233894), "Wed, 09 Jun 2021 10:18:14 GMT");
    EXPECT_EQ(CHttpDownload::FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace

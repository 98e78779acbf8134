// The server list as the session fetches it: over real HTTP from nginx into the private
// temporary folder, under a name of its own, and put in place only when it holds a list.
#include "client/session/HttpDownload.h"
#include "client/session/ServerList.h"

#include "tests/support/FaultHttpServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/SessionTestUtil.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>

namespace {

using std::chrono::seconds;

// Does what the session does with the notifications it handles.
class ListOwner : public CHttpDownloadUIInterface {
public:
    // Every failure report is collected, so a test can check there was exactly one and which
    // status it carried.
    void OnFailed(int status) override { failed.push_back(status); }
    // The list is taken from FinishDownload even on a failing status, which is how the earlier
    // copy reaches the session. finished is set last, so Wait never sees a half-filled owner.
    void OnFinished(int status, const std::string&) override {
        finishedStatus = status;
        list = ServerList::FinishDownload(status);
        finished = true;
    }
    // Pumps the main loop until OnFinished has run, giving up after 20 seconds and returning
    // false.
    bool Wait() { return MainLoop::RunUntil([this] { return finished; }, seconds(20)); }

    std::vector<int> failed;
    int finishedStatus = -1;
    bool finished = false;
    std::vector<tagSrvAddr> list;
};

std::string ListXml(int first, int count) {
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><n>" + std::to_string(count) + "</n><server>";
    for (int i = first; i < first + count; ++i)
        s += "<s><ip>10.0.0." + std::to_string(i) + "</ip><port>" + std::to_string(8000 + i) + "</port><id>" +
             std::to_string(i) + "</id></s>";
    return s + "</server></root>\n";
}

std::vector<DWORD> Ids(const std::vector<tagSrvAddr>& list) {
    std::vector<DWORD> ids;
    for (const auto& a : list) ids.push_back(a.dwId);
    return ids;
}

// Range(1, 3) gives {1, 2, 3}, to compare against Ids of a list.
std::vector<DWORD> Range(DWORD first, DWORD count) {
    std::vector<DWORD> v;
    for (DWORD i = first; i < first + count; ++i) v.push_back(i);
    return v;
}

class ServerListDownloadTest : public ::testing::Test {
protected:
    // The downloader reports to owner from the start. Stop runs in the destructor body, before any
    // member is destroyed, so no callback reaches a dead owner.
    ServerListDownloadTest() { ServerList::ConfigureDownloader(dl, &owner); }
    ~ServerListDownloadTest() override { dl.Stop(); }

    TestDir dir;
    // The temporary folder is a fresh test folder, so FilePath and DownloadPath land inside it.
    ScopedEnv temp{"LANYX_TEMP_DIR", dir / "tmp"};
    // The session uses the system proxy settings; loopback never goes through one.
    ScopedEnv noProxy{"no_proxy", "127.0.0.1,localhost"};
    ListOwner owner;
    CHttpDownload dl;
};

TEST_F(ServerListDownloadTest, AFetchedListReplacesTheEarlierOneWholeAndKeepsEveryEntry) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    nginx.Put("cgi-bin/member/getserverlist", ListXml(1, 12));
    ScopedEnv cgi("LANYX_CGI_HOST", "127.0.0.1:" + std::to_string(nginx.Port()));
    // An earlier, longer list: a resumed download would keep its tail.
    WriteAll(ServerList::FilePath(), ListXml(50, 30));

    ASSERT_EQ(ServerList::StartDownload(dl), 1);
    ASSERT_TRUE(owner.Wait());
    EXPECT_EQ(owner.finishedStatus, 0);
    EXPECT_TRUE(owner.failed.empty());
    EXPECT_EQ(Ids(owner.list), Range(1, 12)) << "more than nine servers, all kept";
    EXPECT_EQ(TextConv::ToUtf8(owner.list[11].strIp), "10.0.0.12");
    EXPECT_EQ(owner.list[11].wPort, 8012);
    EXPECT_EQ(ReadAll(ServerList::FilePath()), ListXml(1, 12));
    // "range=- ims=-" shows the request sent neither a Range nor an If-Modified-Since header. The
    // longer earlier file was therefore neither resumed nor allowed to short-circuit the fetch.
    EXPECT_NE(nginx.AccessLog().find("GET /cgi-bin/member/getserverlist 200 range=- ims=-"), std::string::npos)
        << nginx.AccessLog();
}

TEST_F(ServerListDownloadTest, WhenTheListCannotBeFetchedTheEarlierCopyIsUsed) {
    NginxServer nginx("location = /cgi-bin/member/getserverlist { return 503; }");
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    NginxServer empty;
    ASSERT_TRUE(empty.Running()) << empty.Error();
    int refused;
    {
        // The probe takes a free port and frees it again at the end of the block, so connecting
        // there is refused.
        FaultHttpServer probe([](const std::string&, int) {});
        refused = probe.Port();
    }
    struct Row {
        const char* name;
        int port;
        int status;
    } rows[] = {{"connection refused", refused, 2}, {"not found", empty.Port(), 7}, {"unavailable", nginx.Port(), 8}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WriteAll(ServerList::FilePath(), ListXml(1, 3));
        ScopedEnv cgi("LANYX_CGI_HOST", "127.0.0.1:" + std::to_string(r.port));
        // A fresh owner per row keeps failures and the finished flag from the previous row out of
        // this row's checks.
        owner = ListOwner();
        ASSERT_EQ(ServerList::StartDownload(dl), 1);
        ASSERT_TRUE(owner.Wait());
        EXPECT_EQ(owner.failed, std::vector<int>{r.status});
        EXPECT_EQ(owner.finishedStatus, r.status);
        EXPECT_EQ(Ids(owner.list), Range(1, 3));
    }
}

TEST_F(ServerListDownloadTest, ADownloadThatHoldsNoListLeavesTheEarlierOneInPlace) {
    const std::string earlier = ListXml(1, 3);
    const std::string list = ListXml(1, 5);
    // The handler streams up to 64 MiB with no length and returns once a send fails, so the test
    // relies on the client's cap to end it.
    auto endless = [](const std::string&, int fd) {
        FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const std::string chunk(65536, 'x');
        // Stops when the client hangs up; 64 MiB is far past any cap.
        for (int i = 0; i < 1024; ++i)
            if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
    };
    struct Row {
        const char* name;
        FaultHttpServer::Handler handler;
        int status;
    } rows[] = {
        {"a proxy's error page with status 200",
         [](const std::string&, int fd) {
             // The transfer itself succeeds with kOk, but the body parses to no list, so the
             // earlier file must stay.
             std::string page = "<html><body>maintenance</body></html>";
             FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                                           "\r\n\r\n" + page);
         },
         CHttpDownload::kOk},
        {"a body cut short every time",
         [&](const std::string&, int fd) {
             // The header promises the whole list, but only half is sent before the connection
             // closes.
             FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(list.size()) +
                                           "\r\n\r\n" + list.substr(0, list.size() / 2));
         },
         CHttpDownload::kIncomplete},
        {"a declared length over the cap",
         [](const std::string&, int fd) {
             // The declared length alone exceeds the cap, so the download fails before a body
             // arrives.
             FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n<root>");
         },
         CHttpDownload::kFailed},
        {"a body that never ends", endless, CHttpDownload::kFailed},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        WriteAll(ServerList::FilePath(), earlier);
        FaultHttpServer http(r.handler);
        ScopedEnv cgi("LANYX_CGI_HOST", "127.0.0.1:" + std::to_string(http.Port()));
        owner = ListOwner();
        ASSERT_EQ(ServerList::StartDownload(dl), 1);
        ASSERT_TRUE(owner.Wait());
        EXPECT_EQ(owner.finishedStatus, r.status);
        EXPECT_EQ(Ids(owner.list), Range(1, 3));
        EXPECT_EQ(ReadAll(ServerList::FilePath()), earlier);
        // Whatever the failure, the separate download file is removed and the list file keeps its
        // earlier bytes.
        EXPECT_FALSE(std::filesystem::exists(ServerList::DownloadPath())) << "nothing is left beside it";
        // Even the endless body leaves no more than kMaxFileBytes written.
        EXPECT_LE(dl.BytesInFile(), static_cast<std::int64_t>(ServerList::kMaxFileBytes));
        // Stopping here resets the downloader before the next row's server starts.
        dl.Stop();
    }
}

}  // namespace

// The server list as the session fetches it: over real HTTP from nginx into the private
// temporary folder, parsed from there when the download ends, whatever its outcome.
#include "session/HttpDownload.h"
#include "session/ServerList.h"

#include "FaultHttpServer.h"
#include "NginxServer.h"
#include "SessionTestUtil.h"

#include "common/MainLoop.h"
#include "common/TextConv.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

// Does what the session does with the notifications it handles.
class ListOwner : public CHttpDownloadUIInterface {
public:
    // Each failure status is recorded; the failing rows expect exactly one entry, and that
    // OnFinished still follows with the same status.
    void OnFailed(int status) override { failed.push_back(status); }
    void OnFinished(int status, const std::string&) override {
        finishedStatus = status;
        // The list is read back from the file whatever the status, so after a failed download it
        // holds whatever copy was already on disk.
        list = ServerList::Load(ServerList::FilePath());
        finished = true;
    }
    // Runs the main loop until OnFinished has set finished; returns false if 20 seconds pass
    // first.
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

std::vector<DWORD> Range(DWORD first, DWORD count) {
    std::vector<DWORD> v;
    for (DWORD i = first; i < first + count; ++i) v.push_back(i);
    return v;
}

class ServerListDownloadTest : public ::testing::Test {
protected:
    // Members are set up in declaration order before this body runs, so both environment variables
    // are already in place when the downloader is configured.
    ServerListDownloadTest() { ServerList::ConfigureDownloader(dl, &owner); }
    // Stops the download before the members, and with them the owner, are destroyed.
    ~ServerListDownloadTest() override { dl.Stop(); }

    TestDir dir;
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

    // The tests treat 1 as the result of a download that started.
    ASSERT_EQ(ServerList::StartDownload(dl), 1);
    ASSERT_TRUE(owner.Wait());
    EXPECT_EQ(owner.finishedStatus, 0);
    EXPECT_TRUE(owner.failed.empty());
    // The earlier file held 30 entries with ids 50 to 79; an exact match with 1 to 12 shows none
    // of them survived.
    EXPECT_EQ(Ids(owner.list), Range(1, 12)) << "more than nine servers, all kept";
    EXPECT_EQ(TextConv::ToUtf8(owner.list[11].strIp), "10.0.0.12");
    EXPECT_EQ(owner.list[11].wPort, 8012);
    // The file on disk must be the served reply byte for byte.
    EXPECT_EQ(ReadAll(ServerList::FilePath()), ListXml(1, 12));
    // The expected log entry has '-' in its range and ims fields and status 200.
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
        // The server is destroyed as soon as its port is known, so nothing listens on that port
        // afterwards and a connection to it is refused.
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
        // Assigning keeps the owner at the same address, which the downloader was given in the
        // fixture's constructor, while clearing the previous row's results.
        owner = ListOwner();
        ASSERT_EQ(ServerList::StartDownload(dl), 1);
        ASSERT_TRUE(owner.Wait());
        EXPECT_EQ(owner.failed, std::vector<int>{r.status});
        EXPECT_EQ(owner.finishedStatus, r.status);
        EXPECT_EQ(Ids(owner.list), Range(1, 3));
    }
}

TEST_F(ServerListDownloadTest, AReplyThatIsNoListLeavesNoServers) {
    NginxServer nginx;
    ASSERT_TRUE(nginx.Running()) << nginx.Error();
    nginx.Put("cgi-bin/member/getserverlist", "<html><body>maintenance</body></html>");
    ScopedEnv cgi("LANYX_CGI_HOST", "127.0.0.1:" + std::to_string(nginx.Port()));
    WriteAll(ServerList::FilePath(), ListXml(1, 3));
    ASSERT_EQ(ServerList::StartDownload(dl), 1);
    ASSERT_TRUE(owner.Wait());
    EXPECT_EQ(owner.finishedStatus, 0);
    // The earlier copy had three servers; an empty list shows the 200 reply replaced it.
    EXPECT_TRUE(owner.list.empty()) << "a 200 reply replaces the earlier copy, whatever it holds";
}

}  // namespace

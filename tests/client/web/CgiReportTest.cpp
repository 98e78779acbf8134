// Failure reports reach a real HTTP server on 127.0.0.1: the tenth queued entry starts an
// upload at once, the report timer sends one entry per tick, every open view sends on its own
// tick, and destroying the view still sends one.
#include "tests/support/ViewTestRig.h"

#include "tests/support/FaultHttpServer.h"

#include "client/web/FailureReporter.h"
#include "common/MainLoop.h"

#include <algorithm>
#include <cstdlib>

using namespace ViewTest;

namespace {

class CgiReportTest : public ViewFixture {
protected:
    void SetUp() override {
        // Every request gets the same short 200 reply and a closed connection; the server keeps
        // each request for the checks.
        server = std::make_unique<FaultHttpServer>([](const std::string&, int fd) {
            FaultHttpServer::Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        });
        // This aims uploads at this server's port and the temp dir at the fixture's folder before
        // the fixture's own SetUp and MakeView run.
        setenv("LANYX_CGI_HOST", ("127.0.0.1:" + std::to_string(server->Port())).c_str(), 1);
        setenv("LANYX_TEMP_DIR", (app.dir.Path() + "/").c_str(), 1);
        ViewFixture::SetUp();
        MakeView();
        Show(kHome);
    }
    void TearDown() override {
        ViewFixture::TearDown();
        // The variables are removed after the fixture's teardown so that later tests in the
        // process do not inherit them.
        unsetenv("LANYX_CGI_HOST");
        unsetenv("LANYX_TEMP_DIR");
    }

    void Queue(int n) {
        for (int i = 0; i < n; ++i) {
            // Codes start at 1 and keep counting across calls, so the first entry ever queued has
            // code 1 and message "msg1 中&x".
            const int code = static_cast<int>(++queued);
            view->ReportFailure(tagCgiInfo{code, 0, u"note", u"msg" + TextConv::FromUtf8(std::to_string(code)) + u" 中&x"});
        }
    }
    /// Runs the loop until `count` requests arrived and the view's upload has ended.
    bool WaitForUploads(std::size_t count) {
        // Both conditions are needed: a request can reach the server before the view sees its
        // upload end. The wait is real time, up to 20 seconds.
        return MainLoop::RunUntil([&] { return server->Requests().size() >= count && !view->Reporting(); },
                                  std::chrono::seconds(20));
    }
    static std::string Body(const std::string& request) {
        auto end = request.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : request.substr(end + 4);
    }

    std::unique_ptr<FaultHttpServer> server;
    std::size_t queued = 0;
};

TEST_F(CgiReportTest, TenthEntryUploadsTheOldestAtOnce) {
    Queue(9);
    EXPECT_FALSE(view->Reporting());
    EXPECT_EQ(app.reports.size(), 9u);
    // The tenth entry starts an upload of the oldest one (code 1) and takes it off the queue,
    // which leaves codes 2 to 10, nine entries.
    Queue(1);
    EXPECT_TRUE(view->Reporting());
    EXPECT_EQ(app.reports.size(), 9u);  // gone from the queue as the upload starts
    EXPECT_EQ(app.reports.front().nCode, 2);
    // While an upload runs, more entries wait.
    Queue(1);
    EXPECT_EQ(app.reports.size(), 10u);
    ASSERT_TRUE(WaitForUploads(1));
    ASSERT_EQ(server->Requests().size(), 1u);
    const std::string request = server->Requests()[0];
    EXPECT_EQ(request.rfind("POST /cgi-bin/member/badjs HTTP/1.1\r\n", 0), 0u) << request;
    // The body is "e=<code>&m=<message>" plus a newline, with the message text exactly as queued.
    EXPECT_EQ(Body(request), "e=1&m=msg1 中&x\n");
    // Once the upload ends, the queue is still at ten, so finishing one upload does not start the
    // next.
    EXPECT_EQ(app.reports.size(), 10u);
}

TEST_F(CgiReportTest, ReportTimerSendsOneEntryPerTick) {
    Queue(3);
    // The test clock moves only when told to, so one millisecond short of kReportMs starts nothing
    // and the last millisecond starts an upload.
    clock.Advance(CFailureReporter::kReportMs - 1);
    EXPECT_FALSE(view->Reporting());
    clock.Advance(1);
    EXPECT_TRUE(view->Reporting());
    ASSERT_TRUE(WaitForUploads(1));
    // Three were queued and one was sent, so two remain, and the next tick sends code 2.
    EXPECT_EQ(app.reports.size(), 2u);
    clock.Advance(CFailureReporter::kReportMs);
    ASSERT_TRUE(WaitForUploads(2));
    EXPECT_EQ(Body(server->Requests()[1]), "e=2&m=msg2 中&x\n");
    EXPECT_EQ(app.reports.size(), 1u);
}

TEST_F(CgiReportTest, FailedUploadDropsItsEntryAndLaterOnesStillGo) {
    // With the host from ClosedLoopbackHost, the upload that the tenth entry starts fails. Its
    // entry (code 1) does not come back, so nine remain.
    setenv("LANYX_CGI_HOST", ClosedLoopbackHost().c_str(), 1);
    Queue(10);
    EXPECT_TRUE(view->Reporting());
    ASSERT_TRUE(MainLoop::RunUntil([&] { return !view->Reporting(); }, std::chrono::seconds(30)));
    EXPECT_EQ(app.reports.size(), 9u);
    // With the real host back, the next tick sends the next oldest entry, code 2.
    setenv("LANYX_CGI_HOST", ("127.0.0.1:" + std::to_string(server->Port())).c_str(), 1);
    clock.Advance(CFailureReporter::kReportMs);
    ASSERT_TRUE(WaitForUploads(1));
    EXPECT_EQ(Body(server->Requests()[0]), "e=2&m=msg2 中&x\n");
}

TEST_F(CgiReportTest, EveryOpenViewSendsOnItsOwnTick) {
    // A second view beside the main one, as the login window or the notice popup has.
    FakeFrame otherFrame;
    // The second view is made on the same app, so both views draw from one report queue.
    ComPtr<CLanyxView> other = CLanyxView::Create(app, [this](IWebViewHost& host) {
        return std::make_unique<FakeWebView>(web, host, policy, Shell::ProgramPath());
    });
    other->SetHostSetup(false);
    ASSERT_TRUE(other->OnCreate(otherFrame));
    Queue(3);
    // One tick makes each view start its own upload and take one entry, so codes 1 and 2 go out
    // and one entry stays.
    clock.Advance(CFailureReporter::kReportMs);
    EXPECT_TRUE(view->Reporting());
    EXPECT_TRUE(other->Reporting());
    ASSERT_TRUE(MainLoop::RunUntil(
        [&] { return server->Requests().size() >= 2 && !view->Reporting() && !other->Reporting(); },
        std::chrono::seconds(20)));
    std::vector<std::string> bodies;
    for (const std::string& r : server->Requests()) bodies.push_back(Body(r));
    // The body list is sorted because the order in which the two uploads arrive is not fixed.
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"e=1&m=msg1 中&x\n", "e=2&m=msg2 中&x\n"}));
    EXPECT_EQ(app.reports.size(), 1u);
    // The queue is emptied before the second view is destroyed, since destroying a view sends one
    // queued entry, as the next test shows.
    app.reports.clear();
    other->OnDestroy();
    app.RunPosted();
}

TEST_F(CgiReportTest, DestroyedViewStillSendsOneEntry) {
    Queue(2);
    // A weak_ptr watches the uploader's lifetime without keeping it alive.
    std::weak_ptr<CCgiReportUploader> upload = view->Uploader();
    view->OnDestroy();
    app.RunPosted();
    view = nullptr;  // the upload outlives the view, and goes when it ends
    ASSERT_FALSE(upload.expired());
    // Once the uploader is gone, exactly one request has arrived: code 1, with code 2 still
    // queued.
    ASSERT_TRUE(MainLoop::RunUntil([&] { return upload.expired(); }, std::chrono::seconds(20)));
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(Body(server->Requests()[0]), "e=1&m=msg1 中&x\n");
    EXPECT_EQ(app.reports.size(), 1u);
}

}  // namespace

// The marketplace's side of the web application over real HTTP on 127.0.0.1: the pages it
// serves without being told where they are, the sign-in, and the calls the workbench makes.
#include "tests/support/MarketplaceHarness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One Marketplace serves every test in the suite, so sessions and evaluations carry from test to
// test. Each test signs in a different worker to keep apart.
class WebAppHttpTest : public ::testing::Test {
protected:
    // "--instances=1" starts a single instance.
    static void SetUpTestSuite() { s_market = new mkt::Marketplace({"--instances=1"}); }
    static void TearDownTestSuite() {
        delete s_market;
        s_market = nullptr;
    }
    // Checked per test, so a failed start fails each test with a message instead of dereferencing
    // null.
    void SetUp() override { ASSERT_TRUE(s_market && s_market->Ready()) << "the marketplace did not start"; }

    /// Signs an agent in and returns the "LanyxSession=<key>" cookie.
    static std::string SignIn(const std::string& worker) {
        // Always boss 12345 and password secret; only the worker varies.
        auto r = s_market->PostForm("/cgi-bin/member/login", "boss=12345&worker=" + worker + "&password=secret");
        EXPECT_EQ(r.status, 200u) << r.body;
        // Keeps the Set-Cookie value up to its first ';', dropping the attributes. With no ';',
        // find gives npos and the whole value is kept.
        return r.setCookie.substr(0, r.setCookie.find(';'));
    }

    static mkt::Marketplace* s_market;
};

mkt::Marketplace* WebAppHttpTest::s_market = nullptr;

TEST_F(WebAppHttpTest, ServesTheWebApplicationWithoutBeingToldWhere) {
    struct Row {
        const char* path;
        const char* type;
        const char* contains;
    } rows[] = {
        {"/login_desk.htm?v=1.0.5560", "text/html", "/mcs_login.htm"},
        {"/mcs_login.htm", "text/html", "es_getDefaultSize"},
        {"/home_desk.htm", "text/html", "/js/workbench.js"},
        {"/home2_desk.htm", "text/html", "/js/workbench.js"},
        {"/relogin_desk.htm", "text/html", "/js/relogin.js"},
        {"/logout_desk.htm", "text/html", "重新登录"},
        {"/logout_desk_byyomi.htm", "text/html", "Yomi"},
        {"/shop.htm", "text/html", "联系卖家"},
        {"/freasher_bazaro.htm", "text/html", "Alt+S"},
        {"/", "text/html", "演示店铺"},
        {"/js/workbench.js", "javascript", "es_appendMsgs"},
        {"/css/workbench.css", "text/css", ".case"},
    };
    for (const Row& row : rows) {
        // Adds the path to every failure reported in this iteration.
        SCOPED_TRACE(row.path);
        auto r = s_market->Get(row.path);
        EXPECT_EQ(r.status, 200u);
        EXPECT_NE(r.contentType.find(row.type), std::string::npos) << r.contentType;
        // Each page is recognised by one marker string it must contain.
        EXPECT_NE(r.body.find(row.contains), std::string::npos);
    }
    EXPECT_EQ(s_market->Get("/no_such_page.htm").status, 404u);
}

TEST_F(WebAppHttpTest, SignInAnswersTheSessionValuesAndRefusesBadInput) {
    // The password is percent-encoded UTF-8, so the form is decoded before it is checked.
    auto good = s_market->PostForm("/cgi-bin/member/login", "boss=12345&worker=3&password=%E4%BB%BB%E6%84%8F");
    ASSERT_EQ(good.status, 200u) << good.body;
    mkt::JsonDoc doc(good.body);
    JsonObject* o = doc.Object();
    ASSERT_NE(o, nullptr);
    std::string key = json_object_get_string_member(o, "key");
    // A 16-character key, which the cookie below must carry too.
    EXPECT_EQ(key.size(), 16u);
    EXPECT_EQ(json_object_get_int_member(o, "bossId"), 12345);
    EXPECT_EQ(json_object_get_int_member(o, "workerId"), 3);
    EXPECT_EQ(json_object_get_int_member(o, "groupId"), 1);
    // rfind from position 0 is a starts-with test: the cookie must begin with LanyxSession=<key>;.
    EXPECT_EQ(good.setCookie.rfind("LanyxSession=" + key + ";", 0), 0u) << good.setCookie;

    // Malformed input gets 400, and well-formed input naming no known agent or seller gets 403.
    // 65536 and 4294967296 are one past the largest 16-bit and 32-bit values.
    struct Row {
        const char* why;
        const char* form;
        guint status;
    } rows[] = {
        {"no worker", "boss=12345&password=x", 400},
        {"letters", "boss=12a45&worker=3&password=x", 400},
        {"zero boss", "boss=0&worker=3&password=x", 400},
        {"worker out of range", "boss=12345&worker=65536&password=x", 400},
        {"boss beyond 32 bits", "boss=4294967296&worker=3&password=x", 400},
        {"negative", "boss=-12345&worker=3&password=x", 400},
        {"empty password", "boss=12345&worker=3&password=", 400},
        {"33 characters", "boss=12345&worker=3&password=123456789012345678901234567890123", 400},
        {"invalid UTF-8", "boss=12345&worker=3&password=%FF%FE", 400},
        {"unknown agent", "boss=12345&worker=9&password=x", 403},
        {"unknown seller", "boss=54321&worker=3&password=x", 403},
        {"not a form", "{\"boss\":12345,\"worker\":3}", 400},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        auto r = s_market->PostForm("/cgi-bin/member/login", row.form);
        EXPECT_EQ(r.status, row.status) << r.body;
        // A refused sign-in sets no cookie and answers with a JSON body holding an "error" member.
        EXPECT_TRUE(r.setCookie.empty());
        EXPECT_NE(r.body.find("\"error\""), std::string::npos);
    }
    // The sign-in path takes POST only.
    EXPECT_EQ(s_market->Get("/cgi-bin/member/login").status, 405u);
}

TEST_F(WebAppHttpTest, ASessionEndsWhenReplacedOrSignedOutByTheImPlatform) {
    std::string first = SignIn("4");
    auto me = s_market->GetWithCookie("/cgi-bin/member/session", first);
    ASSERT_EQ(me.status, 200u);
    // The search text includes the spaces the JSON writer puts around the colon.
    EXPECT_NE(me.body.find("\"workerId\" : 4"), std::string::npos) << me.body;

    // A second sign-in of worker 4 replaces the first, whose key then gets 401 with reason
    // replaced.
    std::string second = SignIn("4");
    auto old = s_market->GetWithCookie("/cgi-bin/member/session", first);
    EXPECT_EQ(old.status, 401u);
    EXPECT_NE(old.body.find("\"reason\" : \"replaced\""), std::string::npos) << old.body;

    // The IM platform signs the agent out by name, not by key.
    EXPECT_EQ(s_market->PostForm("/cgi-bin/member/logout", "by=yomi&boss=12345&worker=4").status, 200u);
    auto gone = s_market->GetWithCookie("/cgi-bin/member/session", second);
    EXPECT_EQ(gone.status, 401u);
    EXPECT_NE(gone.body.find("\"reason\" : \"yomi\""), std::string::npos) << gone.body;
    // The first logout ended the only session, so the second finds nothing.
    EXPECT_EQ(s_market->PostForm("/cgi-bin/member/logout", "by=yomi&boss=12345&worker=4").status, 404u)
        << "nothing left to end";

    auto none = s_market->Get("/cgi-bin/member/session");
    EXPECT_EQ(none.status, 401u);
    EXPECT_NE(none.body.find("\"reason\" : \"none\""), std::string::npos);
    // SignIn("5") runs first and creates a session for worker 5. by=boss is still refused with
    // 400.
    EXPECT_EQ(s_market->PostForm("/cgi-bin/member/logout", "by=boss", SignIn("5")).status, 400u);
}

TEST_F(WebAppHttpTest, AWebVisitorGetsACaseOnlyForASignedInAgent) {
    std::string cookie = SignIn("2");
    // Without a session cookie, even a well-formed visitor form gets 401.
    EXPECT_EQ(s_market->PostForm("/cgi-bin/member/vbzcase", "uin=88001&sigt=ABCD&sigu=").status, 401u);
    struct Row {
        const char* form;
        guint status;
    } rows[] = {
        {"uin=0&sigt=&sigu=", 400},
        {"uin=x&sigt=&sigu=", 400},
        {"uin=88001&sigt=ABC&sigu=", 400},
        {"uin=88001&sigt=ZZ&sigu=", 400},
        {"uin=88001&sigt=ABCD&sigu=0a1b", 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.form);
        EXPECT_EQ(s_market->PostForm("/cgi-bin/member/vbzcase", row.form, cookie).status, row.status);
    }
    // A form with only uin is accepted, so sigt and sigu may be left out.
    auto second = s_market->PostForm("/cgi-bin/member/vbzcase", "uin=88002", cookie);
    ASSERT_EQ(second.status, 200u);
    mkt::JsonDoc doc(second.body);
    EXPECT_EQ(mkt::Int(doc.Object(), "customerId"), 88002);
    // The case id must be strictly above 900001.
    EXPECT_GT(mkt::Int(doc.Object(), "caseId"), 900001) << "each visitor gets a case of its own";
}

TEST_F(WebAppHttpTest, AnEvaluationInvitationIsKeptAndAnsweredWithAPage) {
    std::string cookie = SignIn("1");
    // A complete invitation is answered with an HTML page; one lacking customerId and workerId
    // gets 400.
    auto r = s_market->PostForm("/cgi-bin/member/evaluate", "caseId=5001&customerId=70001&workerId=1", cookie);
    EXPECT_EQ(r.status, 200u);
    EXPECT_NE(r.contentType.find("text/html"), std::string::npos);
    EXPECT_EQ(s_market->PostForm("/cgi-bin/member/evaluate", "caseId=5001", cookie).status, 400u);
    mkt::JsonDoc list(s_market->Get("/control/evaluations").body);
    auto items = list.Items();
    // Exactly one entry: the refused form was not kept, and no other test in the suite posts an
    // evaluation.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(mkt::Int(items[0], "caseId"), 5001);
    EXPECT_EQ(mkt::Int(items[0], "worker"), 1);
}

}  // namespace

/*
 * Checks that CorvaneUrl::RequestFromUrl accepts only corvane:visit links, also in capitals and
 * with "//" or a trailing slash, and returns the query with its fragment cut off and left
 * undecoded. It also checks that MakeRequest joins the fields in uin, service, sigt, sigu order.
 */
#include "tools/yomi/CorvaneUrl.h"

#include <gtest/gtest.h>

TEST(CorvaneUrlTest, VisitLinksGiveTheirRequest) {
    struct Row {
        const char* url;
        bool ok;
        const char* request;
    };
    const Row rows[] = {
        {"corvane:visit?uin=40001&service=7&sigt=0A&sigu=0B", true, "uin=40001&service=7&sigt=0A&sigu=0B"},
        {"corvane://visit/?uin=1", true, "uin=1"},
        {"CORVANE://Visit?uin=1#top", true, "uin=1"},
        {"corvane:visit?", true, ""},
        {"corvane:visit?uin=1%26service=2", true, "uin=1%26service=2"},
        {"corvane:visit", false, ""},
        {"corvane:call?uin=1", false, ""},
        {"corvane:visitor?uin=1", false, ""},
        {"http://visit?uin=1", false, ""},
        {"corvan:visit?uin=1", false, ""},
        {"", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        // The non-empty preset shows that an accepted link with an empty query, "corvane:visit?",
        // really overwrites the output.
        std::string request = "untouched";
        EXPECT_EQ(CorvaneUrl::RequestFromUrl(row.url, &request), row.ok);
        if (row.ok) {
            EXPECT_EQ(request, row.request);
        }
    }
}

TEST(CorvaneUrlTest, RequestsAreBuiltInThePlatformsOrder) {
    EXPECT_EQ(CorvaneUrl::MakeRequest("40001", "7", "0a", "0b"), "uin=40001&service=7&sigt=0a&sigu=0b");
    EXPECT_EQ(CorvaneUrl::MakeRequest("5", "", "", ""), "uin=5");
    // An empty field drops both its key and its "&", so service=1 leads straight into sigu.
    EXPECT_EQ(CorvaneUrl::MakeRequest("5", "1", "", "0b"), "uin=5&service=1&sigu=0b");
}

// The popup's queue: which notice is current after each action, and what the counter and the
// arrows say.
#include "client/ui/NotifyMsgQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds notice n with title "title n", a bold body and an address ending in /notice/n. n is
// turned into one character counted from '0', so only 0 to 9 come out as digits.
tagNotifyMsgInfo Notice(int n)
{
    const std::u16string s(1, static_cast<char16_t>(u'0' + n));
    return {u"title " + s, u"<b>text " + s + u"</b>", u"http://app.test/notice/" + s};
}

struct State {
    std::u16string counter;
    bool previous, next;
    std::u16string currentTitle;
};

// Checks the counter text, both arrows and the current title together.
void Expect(const CNotifyMsgQueue& q, const State& s)
{
    EXPECT_EQ(q.CounterText(), s.counter);
    EXPECT_EQ(q.CanGoPrevious(), s.previous);
    EXPECT_EQ(q.CanGoNext(), s.next);
    EXPECT_EQ(q.Current().strTitle, s.currentTitle);
}

}  // namespace

TEST(NotifyMsgQueue, EveryNewNoticeBecomesCurrentWhereverTheAgentStepped)
{
    CNotifyMsgQueue q;
    // An empty queue reads 0/0, with both arrows off and an empty current title.
    Expect(q, {u"0/0", false, false, u""});
    q.Add(Notice(1));
    Expect(q, {u"1/1", false, false, u"title 1"});
    q.Add(Notice(2));
    Expect(q, {u"2/2", true, false, u"title 2"});
    q.Add(Notice(3));
    EXPECT_TRUE(q.Previous());
    EXPECT_TRUE(q.Previous());
    // Previous returns false at the first notice and leaves the queue there.
    EXPECT_FALSE(q.Previous());
    Expect(q, {u"1/3", false, true, u"title 1"});
    // Adding while 1/3 is current jumps to the new last notice, 4/4.
    q.Add(Notice(4));
    Expect(q, {u"4/4", true, false, u"title 4"});
    EXPECT_FALSE(q.Next());
    Expect(q, {u"4/4", true, false, u"title 4"});
}

// Taking from the middle shows the notice after it, taking the last shows the new last one, and
// taking the only one leaves 0/0.
TEST(NotifyMsgQueue, TakingTheCurrentNoticeShowsTheOneAfterItOrTheNewLast)
{
    struct Row {
        int notices;
        int stepsBack;  // from the newest
        std::u16string taken;
        State after;
    } rows[] = {
        {3, 1, u"title 2", {u"2/2", true, false, u"title 3"}},
        {3, 0, u"title 3", {u"2/2", true, false, u"title 2"}},
        {3, 2, u"title 1", {u"1/2", false, true, u"title 2"}},
        {1, 0, u"title 1", {u"0/0", false, false, u""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.notices << " notices, " << row.stepsBack << " back");
        CNotifyMsgQueue q;
        for (int i = 1; i <= row.notices; ++i)
            q.Add(Notice(i));
        for (int i = 0; i < row.stepsBack; ++i)
            q.Previous();
        const tagNotifyMsgInfo taken = q.TakeCurrent();
        EXPECT_EQ(taken.strTitle, row.taken);
        // substr(6) drops "title ", so the address is checked against the taken notice's number.
        EXPECT_EQ(taken.strUrl, u"http://app.test/notice/" + row.taken.substr(6));
        Expect(q, row.after);
    }
}

TEST(NotifyMsgQueue, EmptyQueueGivesNothingAndClearStartsOver)
{
    CNotifyMsgQueue q;
    EXPECT_EQ(q.TakeCurrent().strTitle, u"");
    // Index is -1 whenever the queue is empty, both before any add and after Clear.
    EXPECT_EQ(q.Index(), -1);
    for (int i = 1; i <= 3; ++i)
        q.Add(Notice(i));
    q.Clear();
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Index(), -1);
    q.Add(Notice(5));
    Expect(q, {u"1/1", false, false, u"title 5"});
}

TEST(NotifyMsgQueue, ThousandNoticesCountRight)
{
    CNotifyMsgQueue q;
    // Titles repeat every ten notices; only the count matters here.
    for (int i = 0; i < 1000; ++i)
        q.Add(Notice(i % 10));
    EXPECT_EQ(q.CounterText(), u"1000/1000");
    q.Previous();
    EXPECT_EQ(q.CounterText(), u"999/1000");
    // Taking notice 999 of 1000 makes the one after it, the last, current as 999/999.
    q.TakeCurrent();
    EXPECT_EQ(q.CounterText(), u"999/999");
}

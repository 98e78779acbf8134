// A notice's HTML read as the text a desktop notification shows.
#include "client/ui/NoticePlainText.h"

#include "common/TextConv.h"

#include <gtest/gtest.h>

TEST(NoticePlainText, KeepsWhatAReaderSeesAndNothingElse)
{
    // `max` is the length limit in UTF-16 units, and it includes the ellipsis: `abcdef` with 4
    // keeps three units and adds `…`.
    struct Row {
        const char16_t* html;
        std::size_t max;
        const char16_t* text;
    } rows[] = {
        {u"<p>订单 <b>123</b> 已付款</p>", 300, u"订单 123 已付款"},
        {u"  a \t\n  b  ", 300, u"a\nb"},
        {u"<div>one</div><div>two</div><ul><li>x</li><li>y</li></ul>", 300, u"one\ntwo\nx\ny"},
        {u"<script>alert(1)</script><style>b{}</style><noscript>n</noscript>shown", 300, u"shown"},
        {u"&lt;script&gt; &amp; &quot;&#x4E2D;&quot;", 300, u"<script> & \"中\""},
        {u"<a href='javascript:x'>链接</a><img src=x onerror=y>", 300, u"链接"},
        {u"<!-- hidden -->t", 300, u"t"},
        {u"abcdef", 4, u"abc…"},
        {u"ab\U0001F600cd", 4, u"ab…"},  // the cut never halves a surrogate pair
        {u"abc", 3, u"abc"},
        {u"", 10, u""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(row.html));
        // Both sides are compared as UTF-8 so that a failure prints readable text.
        EXPECT_EQ(TextConv::ToUtf8(NoticePlainText(row.html, row.max)), TextConv::ToUtf8(row.text));
    }
}

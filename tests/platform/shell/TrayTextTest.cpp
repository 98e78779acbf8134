/*
 * Table tests for two text helpers. CutUnits trims UTF-16 text to at most a count of units without
 * leaving half a surrogate pair. MnemonicLabel turns ampersand mnemonics into underscore ones,
 * doubles literal underscores and drops a lone trailing ampersand.
 */
#include "platform/shell/TrayText.h"

#include <gtest/gtest.h>

#include "common/TextConv.h"

namespace {

TEST(TrayTextTest, CutKeepsWholeCharacters) {
    struct Row {
        std::u16string text;
        std::size_t max;
        std::u16string want;
    };
    const Row rows[] = {
        {u"abc", 5, u"abc"},       {u"abcdef", 3, u"abc"},      {u"ab😀", 3, u"ab"},
        {u"ab😀", 4, u"ab😀"},      {u"😀😀", 1, u""},            {u"", 0, u""},
        {u"未登录", 2, u"未登"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(TextConv::ToUtf8(row.text) + " / " + std::to_string(row.max));
        EXPECT_EQ(Shell::CutUnits(row.text, row.max), row.want);
    }
}

TEST(TrayTextTest, AmpersandMnemonicsBecomeUnderscores) {
    struct Row {
        std::u16string text;
        const char* want;
    };
    // With three ampersands, the first pair is a literal ampersand and the third marks x.
    const Row rows[] = {
        {u"退出(&X)", "退出(_X)"}, {u"A && B", "A & B"},   {u"snake_case", "snake__case"},
        {u"&Open", "_Open"},      {u"trailing&", "trailing"}, {u"&&&x", "&_x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.want);
        EXPECT_EQ(Shell::MnemonicLabel(row.text), row.want);
    }
}

}  // namespace

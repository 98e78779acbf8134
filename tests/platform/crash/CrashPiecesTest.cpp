// The crash writer's small pieces that must be right without the library's help: the calendar
// for the dump's name, number formatting, and reading /proc/self/maps lines.
#include "platform/crash/ProcMaps.h"
#include "platform/crash/SignalSafe.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row pairs seconds since the Unix epoch with the expected UTC fields. The row for -1 checks
// that a negative time rolls back into the previous day and year.
TEST(CrashPiecesTest, CalendarMatchesKnownDates) {
    struct Row {
        std::int64_t seconds;
        SignalSafe::CivilTime expected;
    };
    const Row rows[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},    // leap day of a year divisible by 400
        {4107542399, {2100, 2, 28, 23, 59, 59}},  // 2100 is not a leap year
        {4107542400, {2100, 3, 1, 0, 0, 0}},
        {1304411555, {2011, 5, 3, 8, 32, 35}},
        {1798761599, {2026, 12, 31, 23, 59, 59}},
        {-1, {1969, 12, 31, 23, 59, 59}},
    };
    for (const Row& row : rows) {
        // Tags any failure with the row's seconds, so the report names the date that broke.
        SCOPED_TRACE(row.seconds);
        SignalSafe::CivilTime t = SignalSafe::ToCivil(row.seconds);
        EXPECT_EQ(t.year, row.expected.year);
        EXPECT_EQ(t.month, row.expected.month);
        EXPECT_EQ(t.day, row.expected.day);
        EXPECT_EQ(t.hour, row.expected.hour);
        EXPECT_EQ(t.minute, row.expected.minute);
        EXPECT_EQ(t.second, row.expected.second);
    }
}

TEST(CrashPiecesTest, TextPadsNumbersAndNeverOverrunsItsBuffer) {
    char buffer[64];
    SignalSafe::Text text(buffer, sizeof buffer);
    // Each call returns the Text, so calls chain. Width 2 turns 7 into 07, width 4 leaves 2011 as
    // it is, the sign of -42 stays, and Hex writes lowercase digits after 0x.
    text.Number(7, 2).Add('|').Number(2011, 4).Add('|').Number(-42).Add('|').Number(0).Add('|').Hex(0x1234abcd);
    EXPECT_STREQ(text.Str(), "07|2011|-42|0|0x1234abcd");

    char small[8];
    SignalSafe::Text cut(small, sizeof small);
    cut.Add("Lanyx").Number(123456789);
    // Eight bytes hold seven characters plus the terminator. The five letters leave room for only
    // 12 of the number, and the rest is dropped without writing past the buffer.
    EXPECT_STREQ(cut.Str(), "Lanyx12");
    EXPECT_EQ(cut.Size(), 7u);
}

TEST(CrashPiecesTest, MapsLinesAreParsedAndACutLastLineIsIgnored) {
    // The lines are two file-backed mappings, an anonymous one with a trailing space, a guard
    // page, a garbage line, a name with spaces and a suffix, and a last line with no newline.
    const std::string text =
        "55d0c0a00000-55d0c0a02000 r--p 00000000 08:01 1234                       /usr/bin/Lanyx\n"
        "55d0c0a02000-55d0c0a05000 r-xp 00002000 08:01 1234                       /usr/bin/Lanyx\n"
        "7f0000000000-7f0000001000 rw-p 00000000 00:00 0 \n"
        "7ffd1000-7ffd3000 ---p 00000000 00:00 0                          [stack guard]\n"
        "not a line at all\n"
        "7f1000000000-7f1000002000 r-xp 00000000 08:01 99   /opt/My Apps/lib thing.so (deleted)\n"
        "7f2000000000-7f2000001000 r-xp 00000000 08:01 5 /cut/off";
    MapEntry entries[8];
    ProcMaps maps;
    maps.Parse(text.data(), text.size(), entries, 8);
    // Five of the seven lines count: the garbage line is skipped and the unterminated last line is
    // dropped.
    ASSERT_EQ(maps.Count(), 5u);
    // rfind gives the index of the last newline, and + 1 makes it the length of the text through
    // that newline.
    EXPECT_EQ(maps.TextSize(), text.rfind('\n') + 1) << "the cut last line is not part of the copy";

    struct Row {
        std::uint64_t start, end, offset;
        bool readable, executable;
        std::string name;
    };
    const Row rows[] = {
        {0x55d0c0a00000, 0x55d0c0a02000, 0, true, false, "/usr/bin/Lanyx"},
        {0x55d0c0a02000, 0x55d0c0a05000, 0x2000, true, true, "/usr/bin/Lanyx"},
        {0x7f0000000000, 0x7f0000001000, 0, true, false, ""},
        {0x7ffd1000, 0x7ffd3000, 0, false, false, "[stack guard]"},
        {0x7f1000000000, 0x7f1000002000, 0, true, true, "/opt/My Apps/lib thing.so (deleted)"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const MapEntry& e = maps.Entries()[i];
        EXPECT_EQ(e.start, rows[i].start);
        EXPECT_EQ(e.end, rows[i].end);
        EXPECT_EQ(e.offset, rows[i].offset);
        EXPECT_EQ(e.readable, rows[i].readable);
        EXPECT_EQ(e.executable, rows[i].executable);
        // The name is a pointer and a length with no terminator, so the string is built with the
        // length. The spaces and the suffix stay part of the name.
        EXPECT_EQ(std::string(e.name, e.nameLength), rows[i].name);
    }
    // The end is exclusive: 0x55d0c0a02fff lies in entry 1, while 0x55d0c0a05000, that entry's
    // end, matches nothing because the next entry starts far higher.
    EXPECT_EQ(maps.Find(0x55d0c0a02fff), &maps.Entries()[1]);
    EXPECT_EQ(maps.Find(0x55d0c0a05000), nullptr);
    EXPECT_TRUE(maps.Readable(0x55d0c0a01000, 0x1000));
    // 0x55d0c0a01000 + 0x1000 ends exactly at the end of entry 0. One more byte reaches entry 1,
    // which is readable too, yet the range is refused, so a range must fit inside one entry.
    EXPECT_FALSE(maps.Readable(0x55d0c0a01000, 0x1001)) << "a range may not run into the next mapping";
    EXPECT_FALSE(maps.Readable(0x7ffd1000, 1)) << "a guard is not readable";
}

}  // namespace

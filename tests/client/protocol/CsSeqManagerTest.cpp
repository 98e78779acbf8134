/*
 * Checks both jobs of CCsSeqManager: handing out per-command sequence numbers that start at a
 * random value and then count up by one, and remembering received command-and-sequence keys for
 * about thirty seconds so repeats can be flagged. TestClock fixes the millisecond tick and the
 * seconds clock, and FixedRandomScope fixes the generator's values while recording its seeds and
 * draws.
 */
#include "client/protocol/CsSeqManager.h"

#include "tests/support/ProtocolTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(CsSeqManager, EachCommandCountsOnFromItsOwnSeededStart) {
    // The first argument is the millisecond tick; the second is the seconds value, and it
    // reappears in the seed list below, plus 3 after the 3000 ms advance.
    TestClock clock(5000, 1767225600);
    FixedRandomScope random({1234, 32767});
    CCsSeqManager seq;
    EXPECT_EQ(seq.NextSeq(0x206), 1234u);
    EXPECT_EQ(seq.NextSeq(0x206), 1235u);
    clock.Advance(3000);
    EXPECT_EQ(seq.NextSeq(0x204), 32767u) << "another command starts its own sequence";
    EXPECT_EQ(seq.NextSeq(0x206), 1236u);
    EXPECT_EQ(seq.NextSeq(0x204), 32768u);
    // Seeded with the time in seconds, once per command's first number.
    EXPECT_EQ(random.Get().Seeds(), (std::vector<std::uint32_t>{1767225600u, 1767225603u}));
    // Only each command's first number draws from the generator; every later number just adds one.
    EXPECT_EQ(random.Get().Drawn(), 2u);
}

TEST(CsSeqManager, TheDefaultGeneratorGivesFirstNumbersBelow32768) {
    TestClock clock;
    CCsSeqManager seq;
    // Without a fixed generator, each of 64 fresh commands must start at 32767 or below.
    for (WORD cmd = 0x200; cmd < 0x240; ++cmd) {
        SCOPED_TRACE(cmd);
        EXPECT_LE(seq.NextSeq(cmd), 32767u);
    }
}

// Each step moves the clock to startMs + atMs and checks the key. A key is still known up to, but
// not at, 30 s after the start of the whole second it arrived in. The last case starts the tick
// 4096 ms below 2^32, so its window runs across the wrap.
TEST(CsSeqManager, KeysAreRememberedForAboutThirtySecondsInWholeSeconds) {
    const auto a = CCsSeqManager::MakeKey(0x101, 7), b = CCsSeqManager::MakeKey(0x101, 8);
    struct Step {
        std::uint64_t atMs;  // since the first packet
        std::uint64_t key;
        bool duplicate;
    };
    struct Case {
        const char* name;
        std::uint64_t startMs;
        std::vector<Step> steps;
    } cases[] = {
        {"same key twice at once", 1000000, {{0, a, false}, {0, a, true}}},
        {"other sequence number is new", 1000000, {{0, a, false}, {0, b, false}, {1, b, true}}},
        {"still known just before 30 s", 1000000, {{0, a, false}, {29999, a, true}}},
        {"new again at 30 s", 1000000, {{0, a, false}, {30000, a, false}, {30001, a, true}}},
        // The memory moves in one-second steps: b arrived half-way through a's second, so it
        // is forgotten together with a, 29.5 s after its own arrival.
        {"late in a second: known 29.4 s later", 1000000, {{0, a, false}, {500, b, false}, {29900, b, true}}},
        {"late in a second: forgotten 29.5 s later", 1000000, {{0, a, false}, {500, b, false}, {30000, b, false}}},
        {"after a long silence everything is new", 1000000, {{0, a, false}, {0, b, false}, {3600000, b, false}, {3600000, a, false}}},
        {"tick count wrapping past 2^32", 0xFFFFF000ull, {{0, a, false}, {10000, a, true}, {31000, a, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock(c.startMs);
        CCsSeqManager seq;
        for (const auto& s : c.steps) {
            SCOPED_TRACE(s.atMs);
            clock.AdvanceTo(c.startMs + s.atMs);
            EXPECT_EQ(seq.CheckDuplicate(s.key, Clock::TickCount()), s.duplicate);
        }
    }
}

TEST(CsSeqManager, KeysSeparateCommandFromSequence) {
    // The sequence number fills the high 32 bits of the key and the command the low 32, so equal
    // sequences under different commands give different keys, as the three checks below show.
    EXPECT_EQ(CCsSeqManager::MakeKey(0x0206, 0x01020304), 0x0102030400000206ull);
    TestClock clock;
    CCsSeqManager seq;
    EXPECT_FALSE(seq.CheckDuplicate(CCsSeqManager::MakeKey(0x101, 5), Clock::TickCount()));
    EXPECT_FALSE(seq.CheckDuplicate(CCsSeqManager::MakeKey(0x103, 5), Clock::TickCount()));
    EXPECT_FALSE(seq.CheckDuplicate(CCsSeqManager::MakeKey(0x101, 6), Clock::TickCount()));
}

}  // namespace

/*
 * Tests the byte packer, which is either a writer that grows a buffer and hands it over with
 * TakeBuffer, or a reader over a copied buffer or a caller's view. The first call decides the
 * mode, and calls of the other mode then fail. Reads check the remaining length before they move.
 */
#include "client/protocol/ZRCommPack.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Takes the written buffer as a vector, or an empty one when TakeBuffer gave nothing.
std::vector<BYTE> Take(CZRCommPack& pack) {
    ComPtr<IZRBuffer> b;
    EXPECT_TRUE(pack.TakeBuffer(b.Put()));
    return b ? std::vector<BYTE>(b->GetData(), b->GetData() + b->GetSize()) : std::vector<BYTE>{};
}

TEST(ZRCommPack, WritesNumbersInTheChosenByteOrder) {
    CZRCommPack pack;
    ASSERT_TRUE(pack.PutByte(0x11));
    // true writes the high byte first, false the low byte first: 0x2233 becomes 22 33 or 33 22.
    ASSERT_TRUE(pack.PutWord(0x2233, true));
    ASSERT_TRUE(pack.PutDWord(0x44556677, true));
    ASSERT_TRUE(pack.PutWord(0x2233, false));
    ASSERT_TRUE(pack.PutDWord(0x44556677, false));
    EXPECT_EQ(Take(pack), (std::vector<BYTE>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x33, 0x22, 0x77, 0x66, 0x55, 0x44}));
    // Taking empties the packer.
    EXPECT_TRUE(Take(pack).empty());
}

// Capacity doubles when the current capacity covers the shortfall: 500 then 100 bytes gives 1024.
// Otherwise it grows by 512 * (shortfall / 512 + 1): 500 then 1200 bytes leaves a shortfall of
// 1188, adds 1536 and ends at 2048.
TEST(ZRCommPack, CapacityGrowsByTheShortfallRule) {
    struct Case {
        const char* name;
        std::vector<std::size_t> writes;
        std::size_t capacity;
    } cases[] = {
        {"first byte allocates one step", {1}, 512},
        {"a shortfall of exactly one step grows by two", {512}, 1024},
        {"one past a step from empty", {513}, 1024},
        {"doubling when the capacity covers the shortfall", {500, 100}, 1024},
        {"steps when it does not", {500, 1200}, 512 + 512 * (1188 / 512 + 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CZRCommPack pack;
        std::size_t total = 0;
        for (std::size_t n : c.writes) {
            // Filled with n's low byte; only sizes are checked here.
            std::vector<BYTE> data(n, BYTE(n));
            ASSERT_TRUE(pack.PutBytes(data.data(), n));
            total += n;
        }
        EXPECT_EQ(pack.Capacity(), c.capacity);
        EXPECT_EQ(Take(pack).size(), total);
    }
}

TEST(ZRCommPack, ModesExcludeEachOther) {
    CZRCommPack writer;
    ASSERT_TRUE(writer.PutByte(1));
    BYTE b = 0;
    EXPECT_FALSE(writer.GetByte(&b));
    EXPECT_FALSE(writer.SetReadBuffer(&b, 1));
    EXPECT_FALSE(writer.SetReadView(&b, 1));

    CZRCommPack reader;
    const BYTE data[] = {7};
    ASSERT_TRUE(reader.SetReadBuffer(data, 1));
    EXPECT_FALSE(reader.PutByte(1));
    ComPtr<IZRBuffer> out;
    EXPECT_FALSE(reader.TakeBuffer(out.Put()));
    ASSERT_TRUE(reader.GetByte(&b));
    EXPECT_EQ(b, 7);
}

TEST(ZRCommPack, ReadsStopAtTheEnd) {
    const BYTE data[] = {0x01, 0x02, 0x03, 0x04, 0x05};
    // The same reads over a copy and over a view; only where the returned bytes point differs.
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "view" : "copy");
        CZRCommPack pack;
        ASSERT_TRUE(inPlace ? pack.SetReadView(data, sizeof data) : pack.SetReadBuffer(data, sizeof data));
        DWORD d = 0;
        ASSERT_TRUE(pack.GetDWord(&d, true));
        EXPECT_EQ(d, 0x01020304u);
        WORD w = 0;
        EXPECT_FALSE(pack.GetWord(&w, true));  // one byte left
        const BYTE* p = nullptr;
        // Asking for more than remains fails without moving, so the last byte can still be read.
        EXPECT_FALSE(pack.GetBytes(2, &p));
        ASSERT_TRUE(pack.GetBytes(1, &p));
        EXPECT_EQ(*p, 0x05);
        EXPECT_EQ(p == data + 4, inPlace) << "a view hands out the caller's bytes, a copy its own";
        std::size_t count = 0;
        bool found = true;
        EXPECT_FALSE(pack.CountToDelimiter(0, &count, &found));  // nothing remains
    }
    CZRCommPack empty;
    EXPECT_FALSE(empty.SetReadView(nullptr, 1));
    // A null view is accepted only with length 0, giving a reader with nothing to read.
    ASSERT_TRUE(empty.SetReadView(nullptr, 0));
    BYTE b = 0;
    EXPECT_FALSE(empty.GetByte(&b));
    EXPECT_EQ(empty.Remaining(), 0u);
}

// Counts bytes from the current position up to the first delimiter; when the delimiter is absent
// it counts everything left and reports found as false.
TEST(ZRCommPack, CountsBytesBeforeADelimiter) {
    const BYTE data[] = {'a', 'b', 0, 'c'};
    struct Case {
        BYTE delimiter;
        std::size_t count;
        bool found;
    } cases[] = {{0, 2, true}, {'a', 0, true}, {'c', 3, true}, {'z', 4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.delimiter));
        CZRCommPack pack;
        ASSERT_TRUE(pack.SetReadBuffer(data, sizeof data));
        // Start values differ from the expected ones, so a call that writes nothing is caught.
        std::size_t count = 99;
        bool found = !c.found;
        ASSERT_TRUE(pack.CountToDelimiter(c.delimiter, &count, &found));
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(found, c.found);
    }
}

}  // namespace

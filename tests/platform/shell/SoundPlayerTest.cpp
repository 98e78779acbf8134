// Alert sounds on a machine without a sound server or sound card.
#include "platform/shell/SoundPlayer.h"

#include <canberra.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "tests/support/PrivateBus.h"
#include "common/MainLoop.h"
#include "platform/shell/TrayImages.h"

namespace {

using Shell::SoundPlayer;

TEST(SoundPlayerTest, EachSoundIsShortPcmWave) {
    for (UINT id : {SoundPlayer::kNewMessageSound, SoundPlayer::kNewCaseSound}) {
        SCOPED_TRACE(id);
        g_autoptr(GBytes) wave = Shell::TrayImages::Sound(id);
        ASSERT_TRUE(wave);
        gsize size = 0;
        const auto* p = static_cast<const guint8*>(g_bytes_get_data(wave, &size));
        ASSERT_GT(size, 44u);
        EXPECT_EQ(std::memcmp(p, "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(p + 8, "WAVEfmt ", 8), 0);
        const auto u16 = [&](gsize at) { return guint32(p[at] | p[at + 1] << 8); };
        const auto u32 = [&](gsize at) { return u16(at) | u16(at + 2) << 16; };
        EXPECT_EQ(u32(4), size - 8);
        EXPECT_EQ(u16(20), 1u);  // PCM
        const guint32 bytesPerSecond = u32(28);
        ASSERT_EQ(std::memcmp(p + 36, "data", 4), 0);
        const double seconds = double(u32(40)) / bytesPerSecond;
        EXPECT_GT(seconds, 0.2);
        EXPECT_LT(seconds, 1.0);
    }
    EXPECT_EQ(Shell::TrayImages::Sound(164), nullptr);
}

// Sounds are copied into a private temporary folder of the test's own.
class SoundPlayerPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp = g_dir_make_tmp("lanyx-sound-XXXXXX", nullptr);
        ASSERT_TRUE(temp);
        g_setenv("LANYX_TEMP_DIR", temp, TRUE);
        // Should a sound server be installed, it is not reached either.
        g_setenv("PULSE_SERVER", "unix:/nonexistent/pulse", TRUE);
    }
    void TearDown() override {
        g_unsetenv("LANYX_TEMP_DIR");
        if (!temp) return;
        for (UINT id : {SoundPlayer::kNewMessageSound, SoundPlayer::kNewCaseSound}) {
            g_autofree gchar* copy = g_strdup_printf("%s/lanyx-sound-%u.wav", temp, id);
            g_unlink(copy);
        }
        g_rmdir(temp);
        g_free(temp);
    }
    gchar* temp = nullptr;
};

// Each play is reported on the main loop; without a sound device that is a failure from the
// sound system, never a hang, and an unknown sound is told apart.
TEST_F(SoundPlayerPlayTest, PlayingWithoutASoundServerReportsBackAndNeverHangs) {
    SoundPlayer player;
    std::map<UINT, int> results;
    // One at a time: a sound played while another waits replaces it.
    for (UINT id : {SoundPlayer::kNewMessageSound, SoundPlayer::kNewCaseSound, 999u}) {
        player.Play(id, [&results, id](int result) { results[id] = result; });
        ASSERT_TRUE(TrayTest::WaitFor([&] { return results.count(id) == 1; }, 20000));
    }
    EXPECT_EQ(results[999], CA_ERROR_NOTFOUND);
    // The known sounds got as far as the sound system, which read them from the private
    // temporary folder; the unknown one never did.
    for (UINT id : {SoundPlayer::kNewMessageSound, SoundPlayer::kNewCaseSound, 999u}) {
        SCOPED_TRACE(id);
        g_autofree gchar* copy = g_strdup_printf("%s/lanyx-sound-%u.wav", temp, id);
        EXPECT_EQ(g_file_test(copy, G_FILE_TEST_IS_REGULAR), id != 999u) << copy;
    }
    // A copy that disappeared during the run is made again.
    g_autofree gchar* copy = g_strdup_printf("%s/lanyx-sound-%u.wav", temp, SoundPlayer::kNewMessageSound);
    ASSERT_EQ(g_unlink(copy), 0);
    results.clear();
    player.Play(SoundPlayer::kNewMessageSound, [&results](int result) { results[0] = result; });
    ASSERT_TRUE(TrayTest::WaitFor([&] { return !results.empty(); }, 20000));
    EXPECT_TRUE(g_file_test(copy, G_FILE_TEST_IS_REGULAR));
}

// A burst of pushes must not queue a ring for each: the waiting sound gives way to the newest,
// every request is answered once, and the last one is the one that plays.
TEST_F(SoundPlayerPlayTest, ABurstOfSoundsPlaysTheNewestAndDropsTheWaitingOnes) {
    SoundPlayer player;
    constexpr int kBurst = 200;
    std::vector<int> results(kBurst, 1);
    int answered = 0;
    for (int i = 0; i < kBurst; ++i)
        player.Play(SoundPlayer::kNewMessageSound, [&results, &answered, i](int result) {
            results[i] = result;
            ++answered;
        });
    ASSERT_TRUE(TrayTest::WaitFor([&] { return answered == kBurst; }, 20000));
    EXPECT_NE(results.back(), CA_ERROR_CANCELED);
    const auto dropped = std::count(results.begin(), results.end(), CA_ERROR_CANCELED);
    EXPECT_GT(dropped, kBurst / 2) << "the burst was played one by one";
    EXPECT_TRUE(std::none_of(results.begin(), results.end(), [](int r) { return r == 1; }));
}

TEST_F(SoundPlayerPlayTest, APlayerDestroyedWithSoundsQueuedEndsAtOnce) {
    auto player = std::make_unique<SoundPlayer>();
    bool reported = false;
    for (int i = 0; i < 20; ++i) player->Play(SoundPlayer::kNewCaseSound, [&](int) { reported = true; });
    player.reset();
    // Whatever the worker had finished before the end was posted before this marker, and is
    // not reported.
    bool marker = false;
    MainLoop::Post([&] { marker = true; });
    ASSERT_TRUE(TrayTest::WaitFor([&] { return marker; }));
    EXPECT_FALSE(reported);
}

}  // namespace

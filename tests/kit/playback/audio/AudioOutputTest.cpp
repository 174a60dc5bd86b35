// The stand-in's sound output on the fixture tones, played from files by a bare queue player on
// the manual clock: a queued track follows the last sample of the one before it, a track queued
// too late leaves silence for the clock time it was missing, and a track left early counts only
// what was heard.

#include "platform/av/AudioOutput.h"
#include "platform/av/Player.h"
#include "platform/av/URLAsset.h"
#include "tests/kit/playback/audio/AudioTestSupport.h"
#include "tests/support/AudioFixtures.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

using platform::av::AudioOutput;
using platform::av::PlayerItem;
using platform::av::PlayerItemStatus;
using platform::av::QueuePlayer;
using platform::av::URLAsset;

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MediaFixtures::toolAvailable()) GTEST_SKIP() << "ffmpeg is not installed";
        tracks = AudioFixtures::album(".flac");
        output->attachPlayer(player);
        output->resetTap();
    }
    void TearDown() override { output->attachPlayer(nullptr); }
    std::shared_ptr<PlayerItem> item(size_t index) {
        auto made = PlayerItem::create(URLAsset::create(MediaFixtures::fileURL(tracks[index].file)));
        EXPECT_TRUE(pumpUntil([&] { return made->status() != PlayerItemStatus::Unknown; }));
        EXPECT_EQ(made->status(), PlayerItemStatus::ReadyToPlay);
        return made;
    }

    ManualAudioClock time;
    std::vector<AudioFixtureTrack> tracks;
    std::shared_ptr<AudioOutput> output = AudioOutput::shared();
    std::shared_ptr<QueuePlayer> player = QueuePlayer::create();
};

TEST_F(AudioOutputTest, AQueuedTrackFollowsTheLastSampleOfTheOneBefore) {
    player->insertItemAfterItem(item(0), nullptr);
    player->insertItemAfterItem(item(1), nullptr);
    player->play();
    time.advance(15);
    ASSERT_TRUE(pumpUntil([&] { return output->isSettled(); }));
    auto records = output->tapRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].decoded && records[1].decoded);
    EXPECT_EQ(records[0].firstSample, 0);
    EXPECT_EQ(records[0].sampleCount, tracks[0].samples);
    EXPECT_EQ(records[1].firstSample, records[0].lastSample + 1);
    EXPECT_EQ(records[1].sampleCount, tracks[1].samples);
    EXPECT_TRUE(records[1].finished);
}

TEST_F(AudioOutputTest, ATrackQueuedTooLateLeavesTheSilenceOfItsDelay) {
    auto late = item(1);
    player->insertItemAfterItem(item(0), nullptr);
    player->play();
    time.advance(12.5);  // half a second past the first track's end
    player->insertItemAfterItem(late, nullptr);
    time.advance(3);
    ASSERT_TRUE(pumpUntil([&] { return output->isSettled(); }));
    auto records = output->tapRecords();
    ASSERT_EQ(records.size(), 2u);
    const int64_t gap = records[1].firstSample - records[0].lastSample - 1;
    // The first track ended somewhere in the last step of a tenth of a second.
    EXPECT_GE(gap, AudioOutput::sampleRate * 4 / 10);
    EXPECT_LE(gap, AudioOutput::sampleRate * 5 / 10 + 1);
}

TEST_F(AudioOutputTest, ATrackLeftEarlyCountsWhatWasHeardAndAPauseAddsNothing) {
    player->insertItemAfterItem(item(0), nullptr);
    player->play();
    time.advance(2);
    player->pause();
    time.advance(5);
    player->play();
    time.advance(1);
    player->removeAllItems();
    ASSERT_TRUE(pumpUntil([&] { return output->isSettled(); }));
    auto records = output->tapRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NEAR(double(records[0].sampleCount), 3.0 * AudioOutput::sampleRate, AudioOutput::sampleRate * 0.01);
    EXPECT_TRUE(records[0].finished);
    EXPECT_EQ(output->silentSamples(), 0) << "a paused player is silent, not starved";
}

}  // namespace
}  // namespace vorn::test

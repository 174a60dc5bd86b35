// The encoding-quality ladders with their nearest entries, texts and archives, and the playback
// options: three layers, the four saved stores, notifications and request parameters.

#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/playback/options/VNKPlaybackOptions.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/storage/VNKKeyValueStore.h"
#include "kit/storage/VNKStorageController.h"
#include "platform/base/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeServer.h"

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

TEST(EncodingQuality, NearestEntriesOfTheLadders) {
    // 2500 lies midway between 2000 and 3000 and goes to the lower one, while 2600 goes up. Values
    // beyond either end stop at the end entry: 0 and 100 give 320, 500000 gives 200000.
    struct Case {
        uint64_t bitRate;
        uint64_t expected;
    } video[] = {{2000, 2000}, {2500, 2000}, {2600, 3000}, {0, 320}, {100, 320}, {500000, 200000}};
    for (const auto& c : video)
        EXPECT_EQ(VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrate(c.bitRate)->maxBitRate(), c.expected) << c.bitRate;
    // With no bit rate, the quality and the resolution choose the entry; a bit rate of 0 alone
    // gave 320 above.
    EXPECT_EQ(VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrateQualityResolution(0, 80, {1280, 720})->maxBitRate(), 3000u);
    // 160 is 32 away from both 128 and 192 and takes the lower. 1000 still means 320, not the
    // original; 3000000000 reaches the original and is too large for a signed 32-bit integer.
    struct AudioCase {
        uint64_t bitRate, expected;
    } audio[] = {{160, 128}, {50, 96}, {1000, 320}, {3000000000ull, VNKAudioEncodingQuality::originalBitRate}};
    for (const auto& c : audio)
        EXPECT_EQ(VNKAudioEncodingQuality::mostSimilarEncodingQualityWithBitRate(c.bitRate)->bitRate(), c.expected) << c.bitRate;
    EXPECT_EQ(VNKPhotoEncodingQuality::mostSimilarEncodingQualityWithQuality(60)->quality(), 49u);
    EXPECT_EQ(VNKPhotoEncodingQuality::mostSimilarEncodingQualityWithQualityResolution(0, {2000, 1100})->resolution(),
              (VNKResolution{1920, 1080}));

    // The comparison fixes the order as well as the content: the original first, then falling bit
    // rates.
    std::vector<std::string> listed;
    for (auto& q : VNKMediaEncodingQuality::availableEncodingQualitiesForContentType(VNKContentTypeAudio))
        listed.push_back(q->qualityDescription());
    EXPECT_EQ(listed, (std::vector<std::string>{"Original", "320 kbps", "192 kbps", "128 kbps", "96 kbps"}));
    EXPECT_EQ(VNKMediaEncodingQuality::minEncodingQualityForContentType(VNKContentTypeAudio)->qualityDescription(), "96 kbps");
    EXPECT_EQ(VNKMediaEncodingQuality::defaultEncodingQualityForSyncWithContentType(VNKContentTypeAudio)->bitRateValue(), 192u);
}

// The same ladder is counted three times: 10 entries with no server on route 0, 6 under an upload
// limit of 4000, and 4 when route 3 narrows that further.
TEST(EncodingQuality, ServersAndRoutesNarrowTheVideoLadder) {
    auto capped = std::make_shared<FakeServer>();
    capped->maxUpload = 4000;
    auto count = [](const VNKMediaEncodingQualityList& list) { return list.size(); };
    EXPECT_EQ(count(VNKVideoEncodingQuality::availableEncodingQualitiesForServer(capped)), 6u);
    EXPECT_EQ(count(VNKVideoEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(capped, 3)), 4u);
    EXPECT_EQ(count(VNKVideoEncodingQuality::availableEncodingQualitiesForServerConnectionRoute(nullptr, 0)), 10u);
}

TEST(EncodingQuality, LevelsTextsAndArchives) {
    EXPECT_EQ(VNKAudioEncodingQuality::mostSimilarEncodingQualityWithBitRate(128)->relativeQuality(), -1);
    EXPECT_EQ(VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrate(2000)->relativeQuality(), -1);
    // The argument is not a number of steps up from the receiver: 320 with level 1 gives 4000,
    // passing the entries 2000 and 3000.
    EXPECT_EQ(VNKAudioEncodingQuality(96).encodingQualityFromRelativeQuality(3)->bitRateValue(), VNKAudioEncodingQuality::originalBitRate);
    EXPECT_EQ(VNKVideoEncodingQuality(320, 30, {}).encodingQualityFromRelativeQuality(1)->bitRateValue(), 4000u);

    using V = VNKVideoEncodingQuality;
    EXPECT_EQ(V::videoQualityDescriptionWithBitRateResolution(200000, {1920, 1080}), "Original, 1080p HD");
    EXPECT_EQ(V::descriptionForResolutionSizeBitRate({1920, 1080}, 20000), "1080p HD (High)");
    EXPECT_EQ(V::descriptionForResolutionSizeBitRate({1280, 720}, 2000), "720p HD");
    // The name is a class, not the exact height: 360 lines read as 480p. The suffix comes from the
    // bit rate, and 2000 at 720p has none.
    EXPECT_EQ(V::descriptionForResolutionSizeBitRate({640, 360}, 200000), "480p (Maximum)");
    EXPECT_EQ(V::descriptionForResolutionSize({3840, 2160}), "4K");
    // A wide picture is still 1080p although it has only 800 lines, so the height alone cannot
    // decide the name.
    EXPECT_EQ(V::descriptionForResolutionSize({1920, 800}), "1080p HD");
    struct Label {
        const char* in;
        const char* out;
    } labels[] = {{"1080", "1080p HD"}, {"720p", "720p HD"}, {"576", "576p"}, {"sd", "SD"}, {"4k", "4K"}};
    for (const auto& l : labels) EXPECT_EQ(V::descriptionForVideoResolution(std::string(l.in)), l.out);
    // The texts fit a GB of 8,000,000 kilobits rounded to the nearest half hour. At 320 kbps that
    // is 25,000 s or 6.94 hours, shown as 7; at 1500 it is 1.48, shown as 1.5; at 12000 it is
    // 0.19, shown as 0.
    struct Hours {
        uint64_t bitRate;
        const char* text;
    } hours[] = {{320, "Watch 7 hours per GB"},
                 {1500, "Watch 1.5 hours per GB"},
                 {2000, "Watch 1 hours per GB"},
                 {4000, "Watch 0.5 hours per GB"},
                 {12000, "Watch 0 hours per GB"}};
    for (const auto& h : hours) EXPECT_EQ(V::estimationDescriptionForBitRate(h.bitRate), h.text);
    // The fraction is cut off, not rounded, or the width would read 1921. Text without a height
    // gives the default resolution instead of a half-filled one.
    EXPECT_EQ(VNKMediaEncodingQuality::stringFromResolution({1920.7, 1080}), "1920x1080");
    EXPECT_EQ(VNKMediaEncodingQuality::resolutionFromString("1280"), (VNKResolution{}));

    // Each kind comes back with its own values under its own keys, and what the settings stored
    // before the kinds existed still reads.
    std::vector<VNKMediaEncodingQualityPtr> originals = {std::make_shared<VNKVideoEncodingQuality>(777, 55, VNKResolution{10, 20}),
                                                         std::make_shared<VNKAudioEncodingQuality>(192),
                                                         std::make_shared<VNKPhotoEncodingQuality>(74, VNKResolution{1920, 1080})};
    // Archiving and reading both go through the base type, so the archive itself has to bring back
    // the right kind for isEqual to hold.
    for (auto& original : originals) {
        auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(original));
        ASSERT_TRUE(data);
        auto back = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(*data).objectAs<VNKMediaEncodingQuality>();
        ASSERT_TRUE(back) << original->description();
        EXPECT_TRUE(back->isEqual(*original)) << original->description();
    }
    // The class name it reports makes the archive look like one of the base class, with only a
    // content type and a level in it. Reading must work out the bit rate from these two: audio
    // level 2 is 320, one below the original at level 3.
    struct Legacy : platform::runtime::Object, platform::foundation::Coding {
        const char* className() const override { return "VNKMediaEncodingQuality"; }
        void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override {
            coder.encodeInt64ForKey(VNKContentTypeAudio, "contentType");
            coder.encodeInt64ForKey(2, "level");
        }
    };
    auto data = platform::foundation::KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<Legacy>()));
    ASSERT_TRUE(data);
    auto legacy = platform::foundation::KeyedUnarchiver::unarchivedObjectFromData(*data).objectAs<VNKMediaEncodingQuality>();
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->bitRateValue(), 320u);
}

// Saved options live in stores shared between instances, so they are closed before and after each
// test to keep one test's values out of the next. Both closings happen while the manual clock is
// in force, because the members are built before the constructor's body and destroyed after the
// destructor's.
class PlaybackOptions : public StorageTest {
protected:
    PlaybackOptions() { VNKPlaybackOptions::closeSharedStores(); }
    ~PlaybackOptions() override { VNKPlaybackOptions::closeSharedStores(); }
    // Builds another controller over the same provider and group, so a check can read what was
    // written without going through the options under test.
    std::shared_ptr<VNKStorageController> controllerFor() {
        return VNKStorageController::initWithStorageProvider(factory, VNKPlaybackOptionsStorageGroup, VNKStorageScopeAllUsers, center);
    }
    // The marker is queued before the clock moves; queued afterwards, its delay would count from
    // the new time and it would never come due. Pumping until it has run lets the main queue catch
    // up with the clock.
    void advance(double seconds) {
        bool reached = false;
        platform::dispatch::dispatchAfter(seconds, platform::dispatch::DispatchQueue::main(), [&reached] { reached = true; });
        clock->advance(seconds);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return reached; }));
    }

    // Must stay declared before scopedClock, which is initialized from it.
    std::shared_ptr<platform::dispatch::ManualClock> clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scopedClock{clock};
};

// Routes 1, 2 and 3 are the local, remote and cellular ones, as the names of their stores show in
// the next test. Reads look at the instance's override first, then the saved value, then the
// default.
TEST_F(PlaybackOptions, FreshDefaultsAndTheThreeLayers) {
    auto options = VNKPlaybackOptions::initWithStorageController(controllerFor());
    for (int64_t route : {1, 2, 3}) EXPECT_TRUE(options->directPlayForConnectionRoute(route)) << route;
    EXPECT_FALSE(options->directPlayForConnectionRoute(0));
    EXPECT_EQ(options->audioBitrateForConnectionRoute(1), 0);
    EXPECT_EQ(options->audioBitrateForConnectionRoute(3), 256);
    EXPECT_EQ(options->maxVideoBitrateForConnectionRoute(1), 20000);
    EXPECT_EQ(options->maxVideoBitrateForConnectionRoute(2), 2000);
    EXPECT_EQ(options->maxVideoBitrateForConnectionRoute(3), 720);

    // A saved value equal to the default is removed; an override equal to the saved value too,
    // but an override equal only to the default stays.
    options->setGlobalMaxVideoBitrateForConnectionRoute(2000, 2);
    // 2000 is the default of route 2, so nothing is saved.
    EXPECT_TRUE(options->globalOptionsForConnectionRoute(2)->objectForKey("maxVideoBitrate").isNil());
    options->setMaxVideoBitrateForConnectionRoute(2000, 2);
    EXPECT_EQ(options->optionsForConnectionRoute(2).objectForKey("maxVideoBitrate").intValue(), 2000);
    // With 3000 saved, the equal override below also clears the earlier override of 2000. Reads
    // then fall through to the saved value, which the check of 3000 further down relies on.
    options->setGlobalMaxVideoBitrateForConnectionRoute(3000, 2);
    options->setMaxVideoBitrateForConnectionRoute(3000, 2);
    EXPECT_TRUE(options->optionsForConnectionRoute(2).objectForKey("maxVideoBitrate").isNil());

    // Saved values are shared, overrides private; remote direct play goes to cellular too.
    auto other = VNKPlaybackOptions::initWithStorageController(controllerFor());
    other->setGlobalDirectPlayForConnectionRoute(false, 2);
    EXPECT_FALSE(options->directPlayForConnectionRoute(3));
    // This override belongs to the other instance; the first one goes on reading the shared 3000.
    other->setMaxVideoBitrateForConnectionRoute(8000, 2);
    EXPECT_EQ(options->maxVideoBitrateForConnectionRoute(2), 3000);

    // The recommended local quality wins over a saved local bit rate until a quality is chosen.
    options->setGlobalMaxVideoBitrateForConnectionRoute(4000, 1);
    EXPECT_EQ(options->maxVideoBitrateForConnectionRoute(1), 20000);
    // Choosing a quality also turns the recommendation off in the shared store, which is why the
    // other instance sees it.
    options->setVideoEncodingQualityForConnectionRoute(VNKVideoEncodingQuality::mostSimilarEncodingQualityWithMaxBitrate(8000), 1);
    EXPECT_FALSE(other->useRecommendedLocalStreamingQuality());
    EXPECT_EQ(options->maxVideoBitrateForConnectionRoute(1), 8000);

    // Routes outside 0-3 read nothing and write nothing.
    options->setOptionForKeyConnectionRoute(Value(1), "directPlay", 7);
    options->setGlobalOptionForKeyConnectionRoute(Value(1), "directPlay", -1);
    EXPECT_TRUE(options->optionForKeyConnectionRoute("directPlay", 4).isNil());
    // An invalid route has no dictionary at all, unlike a valid route with nothing saved.
    EXPECT_FALSE(options->globalOptionsForConnectionRoute(4));
}

TEST_F(PlaybackOptions, SavedOptionsAreWrittenTenSecondsAfterAChange) {
    auto options = VNKPlaybackOptions::initWithStorageController(controllerFor());
    // The four changes belong to four different stores, so the test also covers which route is
    // written under which name.
    options->setGlobalSubtitleSize(150);
    options->setGlobalAudioBitrateForConnectionRoute(128, 1);
    options->setGlobalAudioBitrateForConnectionRoute(320, 2);
    options->setGlobalMaxVideoBitrateForConnectionRoute(1500, 3);
    // Nine seconds is still short of the delay; the six that follow bring the clock to 15, past
    // it.
    advance(9);
    EXPECT_FALSE(controllerFor()->dictionaryWithName("Global"));
    advance(6);
    // A store holds just the values that differ from their defaults, so one change leaves a
    // dictionary with one key.
    EXPECT_EQ(controllerFor()->dictionaryWithName("Global"), (Dictionary{{"subtitleSize", Value(150)}}));
    EXPECT_EQ(controllerFor()->dictionaryWithName("Local"), (Dictionary{{"audioBitrate", Value(128)}}));
    EXPECT_EQ(controllerFor()->dictionaryWithName("Remote"), (Dictionary{{"audioBitrate", Value(320)}}));
    EXPECT_EQ(controllerFor()->dictionaryWithName("CellularV2"), (Dictionary{{"maxVideoBitrate", Value(1500)}}));
}

TEST_F(PlaybackOptions, ABatchPostsOneNotification) {
    auto options = VNKPlaybackOptions::initWithStorageController(controllerFor());
    int posted = 0;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(VNKPlaybackOptionsDidChangeNotification,
                                                                                        options.get(), [&](const auto&) { ++posted; });
    // Three setters run inside the block, for general options and for a route, yet observers hear
    // once.
    options->performBatchUpdates([&] {
        options->setAudioBoost(3);
        options->setSubtitleSize(80);
        options->setDirectStreamForConnectionRoute(false, 2);
    });
    EXPECT_EQ(posted, 1);
    // A change made during the pause is not lost: its notification comes on resuming.
    options->pauseChangeNotifications();
    options->setAudioBoost(4);
    EXPECT_EQ(posted, 1);
    options->resumeChangeNotifications();
    EXPECT_EQ(posted, 2);
    options->setAudioBoost(4);
    EXPECT_EQ(posted, 3) << "even a change to the same value";
}

TEST_F(PlaybackOptions, RequestParametersPerRouteWithCellularAndServerCaps) {
    auto options = VNKPlaybackOptions::initWithStorageController(controllerFor());
    // Route 3 depends on two settings. While cellular data is limited, the lower of the cellular
    // and remote rates is asked for, here min(4000, 2000) = 2000, and the cellular rate goes along
    // as the peak.
    options->setMaxVideoBitrateForConnectionRoute(4000, 3);
    options->setMaxVideoBitrateForConnectionRoute(2000, 2);
    auto cellular = options->videoPlaybackParametersWithConnectionRouteInServer(3, nullptr);
    EXPECT_EQ(cellular.objectForKey("maxVideoBitrate").intValue(), 2000);
    EXPECT_EQ(cellular.objectForKey("peakBitrate").intValue(), 4000);
    EXPECT_EQ(cellular.objectForKey("videoResolution").description(), "1280x720");
    EXPECT_EQ(cellular.objectForKey("videoQuality").intValue(), 100);
    EXPECT_EQ(cellular.objectForKey("audioBoost").intValue(), 100);
    // Without the limit the cellular rate drops out: no peak is sent and the remote 2000 stands.
    options->setLimitCellularDataUsage(false);
    cellular = options->videoPlaybackParametersWithConnectionRouteInServer(3, nullptr);
    EXPECT_EQ(cellular.objectForKey("maxVideoBitrate").intValue(), 2000);
    EXPECT_TRUE(cellular.objectForKey("peakBitrate").isNil());
    // A cellular bitrate below the remote one is what limited data asks for; unlimited, the
    // remote one is used whichever is lower.
    options->setMaxVideoBitrateForConnectionRoute(1500, 3);
    EXPECT_EQ(options->videoPlaybackParametersWithConnectionRouteInServer(3, nullptr).objectForKey("maxVideoBitrate").intValue(), 2000);
    options->setLimitCellularDataUsage(true);
    EXPECT_EQ(options->videoPlaybackParametersWithConnectionRouteInServer(3, nullptr).objectForKey("maxVideoBitrate").intValue(), 1500);

    // The capture has to exist before the quality is asked for, since that call writes the log
    // lines counted below.
    LogCapture log;
    auto server = std::make_shared<FakeServer>();
    server->maxUpload = 3000;
    server->reason = "Limited upload";
    // The wish of 8000 exceeds the server's 3000, so the quality returned is the 3000 entry and
    // the log gives the server's reason.
    options->setMaxVideoBitrateForConnectionRoute(8000, 2);
    EXPECT_EQ(options->videoEncodingQualityForConnectionRouteInServer(2, server)->maxBitRate(), 3000u);
    EXPECT_EQ(log.count("Maximum video bitrate capped by server"), 1u);
    EXPECT_EQ(log.count("because of 'Limited upload'"), 1u);

    // Route 0 yields no parameters for these three content types, and type 3 yields none even on
    // route 2.
    for (int64_t type : {1, 2, 3})
        EXPECT_TRUE(options->playbackParametersWithContentTypeConnectionRouteInServer(type, 0, nullptr).empty()) << type;
    EXPECT_TRUE(options->playbackParametersWithContentTypeConnectionRouteInServer(3, 2, nullptr).empty());
    // The audio bit rate of route 1 is 0 by default, and no bit-rate key is sent for it.
    EXPECT_EQ(options->audioPlaybackParametersWithConnectionRouteInServer(1, nullptr).allKeys(), std::vector<std::string>{"directPlay"});
    options->setSubtitleStreamingMethod(2);
    EXPECT_EQ(options->subtitleStreamingDecisionParameters(),
              (Dictionary{{"subtitles", Value("auto")}, {"advancedSubtitles", Value("text")}}));
}

}  // namespace
}  // namespace vorn::test

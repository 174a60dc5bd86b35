/*
 * Runs the app session manager through launches, background stays, relaunches and playbacks, and
 * checks the events it submits, the totals it keeps and what it stores. The tests drive it with
 * notifications on the default center, an uptime value read through a callback, and direct calls
 * that stand in for a playback monitor. The default center is shared, so a manager from a
 * simulated earlier run must be destroyed before the next is made, or both would hear the same
 * notifications.
 */
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/metrics/VNKAppSessionManager.h"
#include "kit/metrics/VNKMetricsAssistant.h"
#include "kit/model/VNKAppContext.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKPart.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/storage/StorageTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeFeatureAssistantProvider.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <gtest/gtest.h>

#include <limits>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

// Keeps name and properties in the order of submission. An event without properties is stored with
// an empty dictionary, so null is not dereferenced.
class RecordingEngine : public VNKMetricsEngine {
public:
    std::vector<std::pair<std::string, Dictionary>> events;
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override {
        events.emplace_back(event->eventName(), event->properties() ? event->properties()->unsafeDictionary() : Dictionary{});
    }
};

// Joins real storage to a recording engine and a clock moved by hand. The storage factory, its
// center and the log come from the base fixture.
class AppSession : public StorageTest {
protected:
    ScopedFeatureAssistantProvider features;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    // Seconds. The managers read it through a lambda that holds this fixture, so adding to it
    // moves time for managers that already exist.
    double uptime = 1000;
    std::shared_ptr<VNKStorageController> storage =
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeAllUsers, center);

    // Managers listed here live as long as the fixture and are saved in TearDown. A test that
    // needs one gone earlier creates it directly and waits for the save itself.
    std::vector<std::shared_ptr<VNKAppSessionManager>> made;

    std::shared_ptr<VNKAppSessionManager> make() {
        made.push_back(
            vn::make<VNKAppSessionManager>(storage, engine, std::vector<std::shared_ptr<VNKPlaybackMonitor>>{}, [this] { return uptime; }));
        return made.back();
    }
    // Saves run on a queue of their own: they finish before the folder they write to goes.
    void TearDown() override {
        for (const auto& manager : made) {
            bool saved = false;
            manager->saveWithCompletionHandler([&] { saved = true; });
            EXPECT_TRUE(vorn::test::pumpUntil([&] { return saved; }));
        }
    }
    static void post(const std::string& name) { platform::foundation::NotificationCenter::defaultCenter()->post({name, nullptr, {}}); }
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const auto& e : engine->events) all.push_back(e.first);
        return all;
    }
};

// Two foreground periods of 400 and 200 seconds belong to one session, because the 3000 seconds
// between them are less than an hour. The absence of 3601 seconds is over the hour, so returning
// ends that session and starts another.
TEST_F(AppSession, ForegroundTimeAddsUpAndALongAbsenceStartsANewSession) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    auto manager = make();
    post(VNKApplicationDidFinishLaunchingNotification);
    uptime += 400;
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    uptime += 3000;  // back within the hour: the same session
    post(platform::foundation::ApplicationWillEnterForegroundNotification);
    uptime += 200;
    manager->addPlayback(95.7);
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    uptime += 3601;
    post(platform::foundation::ApplicationWillEnterForegroundNotification);

    EXPECT_EQ(names(), (std::vector<std::string>{"client:start", "client:shutdown", "client:start"}));
    // The length is 400 + 200 = 600, without the 3000 seconds in the background, and the playback
    // of 95.7 seconds is cut to 95. Comparing the whole dictionary also rules out extra
    // properties.
    EXPECT_EQ(engine->events[1].second,
              (Dictionary{{"playbackCount", int64_t(1)}, {"playbackTime", int64_t(95)}, {"sessionLength", int64_t(600)}}));
    EXPECT_EQ(manager->sessionPlaybackCount(), 0);
    // Flushed so that messages still on their way reach the sink before it is read; removed
    // because the facility is shared with other tests.
    platform::log::LogFacility::shared().flush();
    platform::log::LogFacility::shared().removeSink(sink);
    // Lengths read as numbers do in every other line, without trailing zeros.
    EXPECT_TRUE(sink->contains("Suspended session (length: 400)"));
    EXPECT_TRUE(sink->contains("Continuing existing session (length: 400)"));
    EXPECT_TRUE(sink->contains("Session ended (length: 600)"));
}

TEST_F(AppSession, RelaunchEndsTheSessionAnEarlierRunLeftSuspended) {
    {
        auto first = vn::make<VNKAppSessionManager>(storage, engine, std::vector<std::shared_ptr<VNKPlaybackMonitor>>{},
                                                    [this] { return uptime; });  // gone before the relaunch
        post(VNKApplicationDidFinishLaunchingNotification);
        uptime += 120;
        post(platform::foundation::ApplicationWillTerminateNotification);
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return !storage->unarchiveObjectWithName("AppSessionData").isNil(); }));
        bool saved = false;
        first->saveWithCompletionHandler([&] { saved = true; });
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return saved; }));
    }
    engine->events.clear();
    // Uptime is now below the 1120 at which the first run ended, so a subtraction would give an
    // absence of -1070 seconds. The old session must still be ended, not continued.
    uptime = 50;  // a new boot: the clock starts again
    auto second = make();
    // The stored time is loaded when the manager is made, before the launch notification arrives.
    EXPECT_EQ(second->sessionAdditionalForegroundTime(), 120);
    post(VNKApplicationDidFinishLaunchingNotification);
    EXPECT_EQ(names(), (std::vector<std::string>{"client:shutdown", "client:start"}));
    EXPECT_EQ(engine->events[0].second.objectForKey("sessionLength"), Value(int64_t(120)));
}

// The launch must drop the stored playback of 7.5 seconds. Otherwise the next shutdown would
// report 2 playbacks and 19 seconds (7.5 + 12, cut to a whole number) instead of 1 and 12.
TEST_F(AppSession, ANewSessionAfterARunThatEndedInTheForegroundStartsWithoutItsPlaybacks) {
    {
        // A run that never left the foreground: it crashed, or the system ended it, with its
        // playback totals stored and no suspended session for the next launch to end.
        auto first =
            vn::make<VNKAppSessionManager>(storage, engine, std::vector<std::shared_ptr<VNKPlaybackMonitor>>{}, [this] { return uptime; });
        post(VNKApplicationDidFinishLaunchingNotification);
        uptime += 30;
        first->addPlayback(7.5);
        bool saved = false;
        first->saveWithCompletionHandler([&] { saved = true; });
        ASSERT_TRUE(vorn::test::pumpUntil([&] { return saved; }));
    }
    engine->events.clear();
    uptime = 50;
    auto second = make();
    post(VNKApplicationDidFinishLaunchingNotification);
    EXPECT_EQ(second->sessionPlaybackCount(), 0);
    uptime += 60;
    second->addPlayback(12);
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    uptime += 4000;
    post(platform::foundation::ApplicationWillEnterForegroundNotification);
    // The list opens with a start: no shutdown is sent for the earlier run.
    ASSERT_EQ(names(), (std::vector<std::string>{"client:start", "client:shutdown", "client:start"}));
    EXPECT_EQ(engine->events[1].second,
              (Dictionary{{"playbackCount", int64_t(1)}, {"playbackTime", int64_t(12)}, {"sessionLength", int64_t(60)}}));
}

// A save that was merely queued could be lost with the process, so the write has to be complete by
// the time the post returns. The 300 seconds are closed by the termination itself, as no
// background notification came first.
TEST_F(AppSession, TerminationStoresTheSuspendedSessionBeforeTheNotificationReturns) {
    auto manager = make();
    post(VNKApplicationDidFinishLaunchingNotification);
    uptime += 300;
    post(platform::foundation::ApplicationWillTerminateNotification);
    // Nothing is pumped or drained: the process would end here, and the next launch must find
    // the session it has to end.
    auto value = storage->unarchiveObjectWithName("AppSessionData");
    ASSERT_TRUE(value.dictionary());
    EXPECT_EQ(value.dictionary()->objectForKey("sessionAdditionalForegroundTime").doubleValue(), 300);
}

// Moving to the background closes the foreground period at 120 seconds. Termination must not close
// it again, or the 900 seconds in the background would be added.
TEST_F(AppSession, QuittingFromTheBackgroundAddsNoForegroundTime) {
    auto manager = make();
    post(VNKApplicationDidFinishLaunchingNotification);
    uptime += 120;
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    uptime += 900;  // quit while still in the background: no foreground period is running
    post(platform::foundation::ApplicationWillTerminateNotification);
    EXPECT_EQ(manager->sessionAdditionalForegroundTime(), 120);
}

// The 600 seconds before the app is opened are not counted. There is no suspension yet to measure
// an absence from: taking its time as 0 would give 7800 seconds, over the hour, and a second
// client:start.
TEST_F(AppSession, ALaunchIntoTheBackgroundContinuesItsSessionWhenTheUserOpensTheApp) {
    uptime = 7200;  // a device up for a while
    auto manager = make();
    post(VNKApplicationDidFinishLaunchingNotification);  // launched in the background, for a fetch
    uptime += 600;
    post(platform::foundation::ApplicationWillEnterForegroundNotification);
    uptime += 300;
    post(platform::foundation::ApplicationDidEnterBackgroundNotification);
    EXPECT_EQ(names(), std::vector<std::string>{"client:start"});
    EXPECT_EQ(manager->sessionAdditionalForegroundTime(), 300);
}

// A session with no measured length is not reported. The two calls leave one assertion message
// between them, and it is logged without stopping the test.
TEST_F(AppSession, EndingWithoutLengthAssertsAndSendsNothing) {
    auto manager = make();
    manager->endSession();  // never started
    post(VNKApplicationDidFinishLaunchingNotification);
    manager->endSession();  // started, but no foreground period has ended
    EXPECT_EQ(names(), std::vector<std::string>{"client:start"});
    EXPECT_EQ(log.count("Invalid parameter not satisfying: sessionDuration > 0"), 1u);
}

// ---- playback events

class NullMonitor : public VNKPlaybackMonitor {
public:
    // Held weakly, so the monitor does not keep the manager alive. A test locks it to see who
    // registered.
    std::weak_ptr<VNKPlaybackMonitorDelegate> delegate;
    void setDelegate(std::weak_ptr<VNKPlaybackMonitorDelegate> d) override { delegate = std::move(d); }
};

class Context : public VNKAppContext {
public:
    std::optional<std::string> metricsContext() const override { return "hub.movies"; }
};

// Calls the manager's observer methods directly, as a monitor would, with items parsed from XML
// and a fake server behind them.
class PlaybackEvents : public AppSession {
protected:
    std::shared_ptr<NullMonitor> monitor = std::make_shared<NullMonitor>();
    std::shared_ptr<FakeServer> server = FakeServer::withBaseURL("http://127.0.0.1:32400");
    std::shared_ptr<VNKAppSessionManager> manager;
    std::shared_ptr<VNKContainer> container;

    void SetUp() override {
        VNKValueTransformers::registerAll();
        made.push_back(vn::make<VNKAppSessionManager>(storage, engine, std::vector<std::shared_ptr<VNKPlaybackMonitor>>{monitor},
                                                      [this] { return uptime; }));
        manager = made.back();
        // Durations and offsets are in milliseconds here: 3760000 is 3760 seconds and 12900 is
        // 12.9. The first item has video and audio streams but no subtitles; the second carries an
        // origin on its Media.
        container = VNKModel::modelWithXMLString<VNKContainer>(
            "<MediaContainer>"
            "<Video ratingKey='1' type='movie' title='Long' duration='3760000' viewOffset='12900'>"
            "<Media bitrate='20000'><Part container='mkv'>"
            "<Stream streamType='1' codec='h264' selected='1' decision='copy'/>"
            "<Stream streamType='2' codec='aac' selected='1' decision='transcode'/>"
            "</Part></Media></Video>"
            "<Video ratingKey='2' type='clip' title='Clip' duration='47500'><Media bitrate='255' origin='trailers'><Part container='mp4'/>"
            "</Media></Video>"
            "</MediaContainer>");
        // Set on the container alone. The items pick it up from there, which lets a test change
        // their source later with one call.
        container->setContentSource(FakeContentSource::serverLibrary(server));
    }
    std::shared_ptr<VNKMetadata> item(size_t i) { return container->childrenOfKind<VNKMetadata>().at(i); }
    std::shared_ptr<VNKPart> partOf(const std::shared_ptr<VNKMetadata>& m) {
        return m->childrenOfKind<VNKMedia>().at(0)->childrenOfKind<VNKPart>().at(0);
    }
    // Needs at least one recorded event, since back() on an empty vector is undefined. The copy it
    // returns is not changed by later events.
    Dictionary last() const { return engine->events.back().second; }
};

TEST_F(PlaybackEvents, StartAndStopDescribeTheItemServerAndStreams) {
    ASSERT_EQ(monitor->delegate.lock(), std::dynamic_pointer_cast<VNKPlaybackMonitorDelegate>(manager));
    // The manager remembers the page from this broadcast and puts it into the events that follow,
    // so it has to come before the start.
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKMetricsAssistantViewedPageNotification, nullptr,
                                                                    Dictionary{{"page", Value("preplay")}});
    auto movie = item(0);
    auto context = std::make_shared<Context>();
    manager->playbackMonitorDidObservePlaybackStartWithMetadataPartSessionKeyInAppContextAutomatic(*monitor, movie, partOf(movie), "s-1",
                                                                                                   context, true);
    Dictionary start = last();
    EXPECT_EQ(engine->events.back().first, "playback:itemstart");
    // Some numbers are made coarser: 3760 seconds becomes 3900, the nearest multiple of 300, and
    // the bitrate 20000 becomes 19968, which is 78 * 256. The offset of 12.9 seconds is cut to 12.
    const std::pair<const char*, Value> expected[] = {
        {"type", Value("movie")},         {"serverType", Value("owned")},     {"connectionType", Value("local")},
        {"context", Value("hub.movies")}, {"page", Value("preplay")},         {"identifier", Value("com.vornapp.plugins.library")},
        {"duration", Value(3900.0)},      {"bitrate", Value(int64_t(19968))}, {"videoCodec", Value("h264")},
        {"videoDecision", Value("copy")}, {"audioCodec", Value("aac")},       {"audioDecision", Value("transcode")},
        {"container", Value("mkv")},      {"offset", Value(int64_t(12))},     {"auto", Value(true)},
        {"sessionId", Value("s-1")},
    };
    for (const auto& [key, value] : expected) EXPECT_EQ(start.objectForKey(key), value) << key;
    // With no subtitle stream the key is left out altogether, not sent as null.
    EXPECT_FALSE(start.contains("subtitleDecision"));

    manager->playbackMonitorDidObservePlaybackStopWithMetadataPartDurationReasonInAppContext(*monitor, movie, partOf(movie), 61.9,
                                                                                             VNKPlaybackStopReason::Completed, nullptr);
    EXPECT_EQ(last().objectForKey("status"), Value("completed"));
    EXPECT_EQ(last().objectForKey("playbackTime"), Value(int64_t(61)));
    EXPECT_TRUE(last().objectForKey("context").isNull());
    // The stop report also feeds the session totals; the test makes no call to addPlayback.
    EXPECT_EQ(manager->sessionPlaybackCount(), 1);
    // The value 9 has no status text. The event is still sent, with a null status.
    manager->playbackMonitorDidObservePlaybackStopWithMetadataPartDurationReasonInAppContext(*monitor, movie, partOf(movie), 1,
                                                                                             VNKPlaybackStopReason(9), nullptr);
    EXPECT_TRUE(last().objectForKey("status").isNull());
}

// Converting a NaN, or a double beyond the range of int64_t, to an integer is undefined in C++, so
// the value must be limited first. 1e30 milliseconds is 1e27 seconds, far above the maximum of
// about 9.2e18.
TEST_F(PlaybackEvents, AResumePositionPastTheRangeOfWholeSecondsIsSentAsANumberInRange) {
    // The position is the server's text: a number too large for whole seconds, or none at all.
    struct Case {
        const char* viewOffset;
        int64_t offset;
    } cases[] = {{"1e30", std::numeric_limits<int64_t>::max()}, {"nan", 0}};
    for (const auto& c : cases) {
        auto odd = VNKModel::modelWithXMLString<VNKContainer>(
            std::string("<MediaContainer><Video ratingKey='3' type='movie' viewOffset='") + c.viewOffset + "'/></MediaContainer>");
        auto movie = odd->childrenOfKind<VNKMetadata>().at(0);
        // Part, session key and context are all absent, and this container was given no content
        // source; the start event is sent regardless.
        manager->playbackMonitorDidObservePlaybackStartWithMetadataPartSessionKeyInAppContextAutomatic(*monitor, movie, nullptr,
                                                                                                       std::nullopt, nullptr, false);
        EXPECT_EQ(last().objectForKey("offset"), Value(c.offset)) << c.viewOffset;
    }
}

TEST_F(PlaybackEvents, ServerKindsConnectionsAndRounding) {
    auto clip = item(1);
    struct Case {
        bool owned;
        VNKDeviceType type;
        VNKConnectionMethod method;
        int64_t route;
        const char* serverType;
        const char* connectionType;  // nullptr: not set
    };
    // An embedded server counts as owned even though its owned flag is false. Routes 2 and 3 both
    // read as remote, a relayed connection reads as relayed although it has a route too, and route
    // 0 gives no type.
    const Case cases[] = {
        {true, VNKDeviceType::Standard, VNKConnectionMethod::Direct, 2, "owned", "remote"},
        {false, VNKDeviceType::Embedded, VNKConnectionMethod::Direct, 3, "owned", "remote"},
        {false, VNKDeviceType::Standard, VNKConnectionMethod::Relayed, 1, "shared", "relayed"},
        {false, VNKDeviceType::Standard, VNKConnectionMethod::Direct, 0, "shared", nullptr},
    };
    for (const auto& c : cases) {
        server->owned_ = c.owned;
        server->descriptor_ = std::make_shared<VNKDeviceDescriptor>("server-1", std::nullopt, VNKDeviceKind::Server, c.type);
        server->connection_ = VNKConnectionDescriptor::create(VNKConnectionKind::Vorn, VNKConnectionSource::Unknown, c.method,
                                                              VNKConnectionAvailability::Any, std::nullopt, 0, "http://127.0.0.1:1", false);
        server->route_ = VNKConnectionRoute(c.route);
        auto basic = manager->basicPropertiesForPlaybackEventWithMetadata(clip);
        EXPECT_EQ(basic->objectForKey("serverType"), Value(c.serverType));
        EXPECT_EQ(basic->objectForKey("connectionType"), c.connectionType ? Value(c.connectionType) : Value()) << c.route;
    }
    // The rounding step depends on the length: 47.5 seconds goes to 60, while the movie's 3760
    // went to a multiple of 300.
    auto standard = manager->standardPropertiesForPlaybackEventWithMetadataPartInAppContext(clip, partOf(clip), nullptr);
    EXPECT_EQ(standard->objectForKey("duration"), Value(60.0));
    EXPECT_EQ(standard->objectForKey("bitrate"), Value(int64_t(256)));
    EXPECT_EQ(standard->objectForKey("origin"), Value("trailers"));  // the version's origin wins
    EXPECT_TRUE(standard->objectForKey("page").isNil());             // no page seen yet: sent as null

    auto online = FakeContentSource::mediaProvider("tv.vorn.provider.vod");
    container->setContentSource(online);
    // With an online provider as the source, the same clip is sent unrounded and under the
    // provider's own identifier.
    standard = manager->standardPropertiesForPlaybackEventWithMetadataPartInAppContext(clip, partOf(clip), nullptr);
    EXPECT_EQ(standard->objectForKey("serverType"), Value("online"));
    EXPECT_EQ(standard->objectForKey("identifier"), Value("tv.vorn.provider.vod"));
    EXPECT_EQ(standard->objectForKey("duration"), Value(47.5));
    EXPECT_EQ(standard->objectForKey("bitrate"), Value(int64_t(255)));
}

TEST_F(PlaybackEvents, RestartsSessionEndsAndFailures) {
    auto movie = item(0);
    // A restart without a reason sends nothing.
    manager->playbackMonitorDidObservePlaybackRestartWithMetadataPartReasonInAppContext(*monitor, movie, partOf(movie),
                                                                                        VNKPlaybackRestartReason::None, nullptr);
    EXPECT_TRUE(engine->events.empty());
    manager->playbackMonitorDidObservePlaybackRestartWithMetadataPartReasonInAppContext(*monitor, movie, partOf(movie),
                                                                                        VNKPlaybackRestartReason::StreamChange, nullptr);
    EXPECT_EQ(last().objectForKey("reason"), Value("streams"));
    // Count and total come from these arguments, not from the manager's own session totals; 7200.9
    // is cut to 7200.
    manager->playbackMonitorDidObservePlaybackSessionEndWithLastMetadataItemCountTotalDuration(*monitor, movie, 3, 7200.9);
    EXPECT_EQ(engine->events.back().first, "playback:sessionend");
    EXPECT_EQ(last().objectForKey("playbackCount"), Value(int64_t(3)));
    EXPECT_EQ(last().objectForKey("playbackTime"), Value(int64_t(7200)));
    EXPECT_FALSE(last().contains("page"));  // basic properties only
    manager->playbackMonitorDidObserveFailureToLoadMetadataWithError(
        *monitor, movie,
        platform::Error::make("VNKTest", 7, Dictionary{{platform::LocalizedDescriptionKey, Value("The item could not be loaded.")}}));
    EXPECT_EQ(engine->events.back().first, "playback:failure");
    EXPECT_EQ(last().objectForKey("error"), Value("The item could not be loaded."));
}

}  // namespace

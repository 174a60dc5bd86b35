#include "tests/platform/cast/CastTestSupport.h"

#include "platform/cast/CastError.h"
#include "platform/foundation/JSON.h"
#include "tests/support/services/FakeService.h"

namespace vorn::test::cast {
namespace {

using platform::cast::MediaControlChannel;
using platform::cast::MediaInformation;
using platform::cast::MediaMetadata;
using platform::cast::MediaPlayerState;
using platform::cast::MediaStreamType;
using platform::foundation::Dictionary;
using platform::foundation::Value;

struct MediaEvents : platform::cast::MediaControlChannelDelegate {
    std::vector<std::string> events;
    platform::ErrorPtr loadError;
    void mediaControlChannelDidCompleteLoadWithSessionID(MediaControlChannel&, int64_t id) override {
        events.push_back("loaded " + std::to_string(id));
    }
    void mediaControlChannelDidFailToLoadMediaWithError(MediaControlChannel&, const platform::ErrorPtr& e) override {
        loadError = e;
        events.push_back("loadFailed " + std::to_string(e->code()));
    }
    void mediaControlChannelDidUpdateStatus(MediaControlChannel&) override { events.push_back("status"); }
    void mediaControlChannelDidUpdateMetadata(MediaControlChannel&) override { events.push_back("metadata"); }
};

// What the sender's own subclass sees of the traffic: every text out and in.
struct WatchingChannel : MediaControlChannel {
    std::vector<std::string> sent, received;
    bool sendTextMessage(const std::string& m) override {
        sent.push_back(m);
        return MediaControlChannel::sendTextMessage(m);
    }
    void didReceiveTextMessage(const std::string& m) override {
        received.push_back(m);
        MediaControlChannel::didReceiveTextMessage(m);
    }
};

class CastMediaChannel : public CastFixture {
protected:
    void SetUp() override {
        CastFixture::SetUp();
        manager = connectedManager();
        channel->setMediaDelegate(media);
        manager->addChannel(channel);
        // A channel that joins asks the receiver what it plays; each test starts once that is
        // answered (here: nothing yet).
        settle();
        ASSERT_EQ(channel->sent.size(), 1u);
        EXPECT_EQ(platform::foundation::JSONObjectWithString(channel->sent[0]).dictionary()->objectForKey("type").stringValue(),
                  "GET_STATUS");
        channel->sent.clear();
        channel->received.clear();
        media->events.clear();
    }

    MediaInformation movie(const std::string& key, Value custom) {
        return MediaInformation(key, MediaStreamType::Buffered, "video", std::make_shared<MediaMetadata>(), 1800, std::move(custom));
    }

    std::shared_ptr<platform::cast::DeviceManager> manager;
    std::shared_ptr<WatchingChannel> channel = std::make_shared<WatchingChannel>();
    std::shared_ptr<MediaEvents> media = std::make_shared<MediaEvents>();
};

TEST_F(CastMediaChannel, LoadReachesTheReceiverWhichFetchesTheMediaWithTheHandedOverToken) {
    FakeMediaServer server;
    server.script("/library/metadata/7", ScriptedAnswer(200, "bytes", "video/mp4"));
    Dictionary serverInfo{{"address", Value("127.0.0.1")},
                          {"port", Value(int64_t(server.port()))},
                          {"protocol", Value("http")},
                          {"accessToken", Value("transient-abc")}};
    Value custom(Dictionary{{"server", Value(serverInfo)}, {"containerKey", Value("/playQueues/3")}});

    int64_t request = channel->loadMedia(movie("/library/metadata/7", custom), true, 95);
    ASSERT_GT(request, 0);
    EXPECT_EQ(channel->pendingLoadRequestID(), request);
    settle();

    auto loads = network->jsonMessages("living-room", platform::cast::MediaNamespace, "LOAD");
    ASSERT_EQ(loads.size(), 1u);
    auto load = loads[0].dictionary();
    EXPECT_EQ(load->objectForKey("requestId").intValue(), request);
    EXPECT_TRUE(load->objectForKey("autoplay").boolValue());
    EXPECT_EQ(load->objectForKey("currentTime").doubleValue(), 95);
    auto sentMedia = load->objectForKey("media").dictionary();
    ASSERT_TRUE(sentMedia);
    EXPECT_EQ(sentMedia->objectForKey("contentId").stringValue(), "/library/metadata/7");
    EXPECT_EQ(sentMedia->objectForKey("streamType").stringValue(), "BUFFERED");
    EXPECT_EQ(sentMedia->objectForKey("duration").doubleValue(), 1800);
    EXPECT_EQ(sentMedia->objectForKey("metadata").dictionary()->objectForKey("metadataType").intValue(), 0);

    auto fetches = network->mediaFetches("living-room");
    ASSERT_EQ(fetches.size(), 1u);
    EXPECT_EQ(fetches[0].status, 200);
    EXPECT_EQ(fetches[0].token, "transient-abc");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/library/metadata/7");
    EXPECT_EQ(seen[0].header("X-Vorn-Token"), "transient-abc");

    EXPECT_EQ(media->events, (std::vector<std::string>{"loaded 1", "status", "metadata"}));
    ASSERT_TRUE(channel->mediaStatus());
    EXPECT_EQ(channel->mediaStatus()->playerState, MediaPlayerState::Playing);
    EXPECT_EQ(channel->mediaStatus()->streamPosition, 95);
    EXPECT_EQ(channel->mediaStatus()->mediaInformation->streamDuration(), 1800);
    auto reported = channel->mediaStatus()->customData.dictionary();
    ASSERT_TRUE(reported);
    EXPECT_EQ(reported->objectForKey("type").stringValue(), "video");
    EXPECT_EQ(reported->objectForKey("containerKey").stringValue(), "/playQueues/3");
    EXPECT_EQ(channel->pendingLoadRequestID(), 0);
    ASSERT_EQ(channel->sent.size(), 1u) << "the subclass saw the LOAD go out";
    ASSERT_EQ(channel->received.size(), 1u) << "and the status come in";
    server.stop();
}

TEST_F(CastMediaChannel, SessionCommandsNeedASessionAndChangeTheStatus) {
    EXPECT_EQ(channel->seekToTimeInterval(10), 0) << "no media session yet";
    EXPECT_EQ(channel->pause(), 0);
    EXPECT_GT(channel->requestStatus(), 0);
    channel->loadMedia(movie("/library/metadata/8", Value()), true, 0);
    settle();

    struct Case {
        const char* name;
        std::function<int64_t()> send;
        MediaPlayerState state;
        double position;
    };
    const Case cases[] = {
        {"seek", [&] { return channel->seekToTimeInterval(42.5); }, MediaPlayerState::Playing, 42.5},
        {"negative seek", [&] { return channel->seekToTimeInterval(-3); }, MediaPlayerState::Playing, 0},
        {"pause", [&] { return channel->pause(); }, MediaPlayerState::Paused, 0},
        {"play", [&] { return channel->play(); }, MediaPlayerState::Playing, 0},
        {"stop", [&] { return channel->stop(); }, MediaPlayerState::Idle, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t request = c.send();
        ASSERT_GT(request, 0);
        settle();
        auto lastValue = network->jsonMessages("living-room", platform::cast::MediaNamespace).back();
        auto last = lastValue.dictionary();
        EXPECT_EQ(last->objectForKey("mediaSessionId").intValue(), 1);
        EXPECT_EQ(channel->mediaStatus()->playerState, c.state);
        EXPECT_EQ(channel->mediaStatus()->streamPosition, c.position);
        EXPECT_TRUE(channel->mediaStatus()->mediaInformation) << "the media of the session is kept";
    }
    EXPECT_EQ(channel->mediaStatus()->idleReason, platform::cast::MediaPlayerIdleReason::Cancelled);
}

TEST_F(CastMediaChannel, LoadFailures) {
    struct Case {
        const char* name;
        std::function<void(SimulatedCastNetwork&)> interfere;
        int64_t code;
    };
    const Case cases[] = {
        {"receiver refuses", [](auto& n) { n.setLoadAnswer("living-room", false); }, platform::cast::CastErrorMediaLoadFailed},
        {"connection suspended first", [](auto& n) { n.suspend("living-room"); }, platform::cast::CastErrorRequestInterrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        media->events.clear();
        int64_t request = channel->loadMedia(movie("/library/metadata/9", Value()), true, 0);
        ASSERT_GT(request, 0);
        c.interfere(*network);
        settle();
        ASSERT_FALSE(media->events.empty());
        EXPECT_EQ(media->events[0], "loadFailed " + std::to_string(c.code));
        EXPECT_EQ(channel->pendingLoadRequestID(), 0);
    }
}

TEST_F(CastMediaChannel, StatusMessagesAsTheReceiverMaySendThem) {
    struct Case {
        const char* name;
        const char* json;
        bool hasStatus;
        MediaPlayerState state;
        platform::cast::MediaPlayerIdleReason idle;
        double position;
    };
    using platform::cast::MediaPlayerIdleReason;
    const Case cases[] = {
        {"buffering with custom data",
         R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":4,"playerState":"BUFFERING","currentTime":12.5,"customData":{"key":"/k"}}]})",
         true, MediaPlayerState::Buffering, MediaPlayerIdleReason::None, 12.5},
        {"finished",
         R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":4,"playerState":"IDLE","idleReason":"FINISHED","media":{"contentId":"/k","duration":1800}}]})",
         true, MediaPlayerState::Idle, MediaPlayerIdleReason::Finished, 0},
        {"unknown state text", R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":4,"playerState":"DANCING"}]})", true,
         MediaPlayerState::Unknown, MediaPlayerIdleReason::None, 0},
        // A script-made receiver cuts a title inside a surrogate pair and sends the lone half.
        {"title cut inside a surrogate pair",
         R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":4,"playerState":"PLAYING","currentTime":30,"media":{"contentId":"/k","metadata":{"title":"Caf\u00e9 \ud83d"}}}]})",
         true, MediaPlayerState::Playing, MediaPlayerIdleReason::None, 30},
        {"no session", R"({"type":"MEDIA_STATUS","status":[]})", false, MediaPlayerState::Unknown, MediaPlayerIdleReason::None, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        network->sendRawMessage("living-room", platform::cast::MediaNamespace, c.json);
        settle();
        ASSERT_EQ(bool(channel->mediaStatus()), c.hasStatus);
        if (!c.hasStatus) continue;
        EXPECT_EQ(channel->mediaStatus()->playerState, c.state);
        EXPECT_EQ(channel->mediaStatus()->idleReason, c.idle);
        EXPECT_EQ(channel->mediaStatus()->streamPosition, c.position);
    }
    media->events.clear();
    network->sendRawMessage("living-room", platform::cast::MediaNamespace, "not json");
    network->sendRawMessage("living-room", platform::cast::MediaNamespace, R"({"type":"LOAD_FAILED","requestId":999})");
    settle();
    EXPECT_TRUE(media->events.empty()) << "junk and answers to nobody's LOAD change nothing";
    EXPECT_EQ(channel->received.size(), 7u) << "every text still reaches the subclass";
}

// The receiver's numbers are taken as whole numbers when they are ones: a session beyond a
// double's precision keeps its number, and one no 64-bit number holds is no session at all; a
// metadata type outside the numbers of types is the generic one.
TEST_F(CastMediaChannel, SessionNumbersAreReadWholeOrNotAtAll) {
    struct Case {
        const char* number;
        int64_t session, metadataType;
    };
    const Case cases[] = {
        {"3", 3, 3},  {"9007199254740993", 9007199254740993, 0}, {"9223372036854775807", INT64_MAX, 0}, {"1e300", 0, 0}, {"-1e300", 0, 0},
        {"4.5", 0, 0}};
    for (const auto& [number, session, metadataType] : cases) {
        SCOPED_TRACE(number);
        network->sendRawMessage("living-room", platform::cast::MediaNamespace,
                                std::string(R"({"type":"MEDIA_STATUS","status":[{"mediaSessionId":)") + number +
                                    R"(,"playerState":"PLAYING","media":{"contentId":"/k","metadata":{"metadataType":)" + number + "}}}]}");
        settle();
        ASSERT_TRUE(channel->mediaStatus());
        EXPECT_EQ(channel->mediaStatus()->mediaSessionID, session);
        auto media = channel->mediaStatus()->mediaInformation;
        ASSERT_TRUE(media && media->metadata());
        EXPECT_EQ(int64_t(media->metadata()->metadataType()), metadataType);
    }
}

}  // namespace
}  // namespace vorn::test::cast

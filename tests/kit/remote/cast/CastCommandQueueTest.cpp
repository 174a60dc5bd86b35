// The receiver's state as read from its media status, the ordered command road to a receiver,
// and the texts and dictionaries the receiver application is handed.

#include "kit/remote/cast/VNKCastCommandQueue.h"
#include "kit/remote/cast/VNKCastPlayerUtils.h"
#include "kit/remote/cast/VNKVornCastState.h"
#include "kit/servers/VNKAccountManager.h"
#include "platform/foundation/JSON.h"
#include "platform/runtime/Idioms.h"
#include "tests/support/PlatformTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// Checks how a cast receiver's status is read, how content types, states and the user are
// translated for it, and how commands are queued towards it. State tests feed JSON through a
// helper that falls back to an empty dictionary when the text is not a JSON object. Queue tests
// use a recorder whose blocks append to shared lists as commands are sent and completed, so the
// lists show the order of events. The queue runs these blocks inside fire, resume and reset, which
// is why results are checked straight after each call.
Dictionary customData(const std::string& json) {
    auto value = platform::foundation::JSONObjectWithString(json);
    return value.dictionary() ? *value.dictionary() : Dictionary();
}

TEST(VornCastState, ReadsTheReceiversCustomDataWhateverShapeItsValuesArriveIn) {
    struct Case {
        const char* name;
        double volume;
        const char* json;
        uint64_t volumePercent;
        int64_t contentType;
        int64_t bitrate;
        int64_t audioStreamID;
        int64_t subtitleStreamID;
        const char* protocol;  // nullptr: none
        uint64_t port;
    };
    // Volume becomes a whole percentage, cut and capped: 0.999 gives 99 and 1.5 gives 100. 0.7f
    // widened to double is just under 0.7, so cutting its product in double would give 69; 70 is
    // required. A bit rate that is missing, null or "undefined" reads as 200000. The scheme stands
    // in for a protocol that is absent, but not for one that is present and null, as the last row
    // shows.
    const Case cases[] = {
        {"numbers", 1.0, R"({"type":"video","bitrate":4000,"audioStreamID":7,"subtitleStreamID":8,
            "server":{"protocol":"https","port":32400}})",
         100, 1, 4000, 7, 8, "https", 32400},
        {"numeric texts", 0.999, R"({"type":"music","bitrate":"320","audioStreamID":"12","subtitleStreamID":"3",
            "server":{"protocol":"http","port":"32401"}})",
         99, 2, 320, 12, 3, "http", 32401},
        {"nulls and the original quality", 1.5, R"({"type":"photo","bitrate":"undefined","audioStreamID":null,
            "subtitleStreamID":null,"server":{"scheme":"https","port":null}})",
         100, 3, 200000, 0, 0, "https", 0},
        {"nothing at all", 0.0, R"({})", 0, 0, 200000, 0, 0, nullptr, 0},
        {"a level the device kept as a float", double(0.7f), R"({})", 70, 0, 200000, 0, 0, nullptr, 0},
        {"a null bit rate and an unknown type", 0.25, R"({"type":"clip","bitrate":null,"server":{"protocol":null,"scheme":"http"}})", 25, 0,
         200000, 0, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VNKVornCastState state(2, c.volume, customData(c.json));
        EXPECT_EQ(state.playerState(), 2u);
        EXPECT_EQ(state.volume(), c.volumePercent);
        EXPECT_EQ(state.contentType(), c.contentType);
        EXPECT_EQ(state.videoBitrate(), c.bitrate);
        EXPECT_EQ(state.audioStreamID(), c.audioStreamID);
        EXPECT_EQ(state.subtitleStreamID(), c.subtitleStreamID);
        // The null pointer is turned into an empty optional first, because building a std::string
        // from a null pointer is undefined behaviour.
        EXPECT_EQ(state.serverProtocol(), c.protocol ? std::optional<std::string>(c.protocol) : std::nullopt);
        EXPECT_EQ(state.serverPort(), c.port);
    }

    VNKVornCastState full(3, 0.5, customData(R"({"type":"video","key":"/library/metadata/5","containerKey":"/playQueues/9",
        "server":{"address":"10.0.0.2","machineIdentifier":"srv","accessToken":"secret-token"}})"));
    EXPECT_EQ(full.key(), std::optional<std::string>("/library/metadata/5"));
    EXPECT_EQ(full.containerKey(), std::optional<std::string>("/playQueues/9"));
    EXPECT_EQ(full.serverAddress(), std::optional<std::string>("10.0.0.2"));
    EXPECT_EQ(full.serverIdentifier(), std::optional<std::string>("srv"));
    EXPECT_EQ(full.serverToken(), std::optional<std::string>("secret-token"));
    // The token stays readable through its accessor but must not appear in the description, since
    // that text ends up in logs.
    EXPECT_EQ(full.description().find("secret-token"), std::string::npos) << "states are logged";
}

TEST(CastPlayerUtils, NamesContentTypesAndPlayerStatesBothWays) {
    // The capture starts before the first conversion so that the zero count below covers all the
    // known types.
    LogCapture log;
    const std::pair<int64_t, const char*> texts[] = {{1, "video"}, {2, "music"}, {3, "photo"}};
    for (const auto& [type, text] : texts) {
        EXPECT_EQ(VNKCastPlayerUtils::castContentTypeForContentType(type), text);
        EXPECT_EQ(VNKCastPlayerUtils::contentTypeForCastContentType(text), type);
    }
    EXPECT_EQ(log.count("Unexpected content type"), 0u);
    EXPECT_EQ(VNKCastPlayerUtils::castContentTypeForContentType(0), "");
    EXPECT_EQ(VNKCastPlayerUtils::castContentTypeForContentType(7), "");
    // An unknown type produces both an empty text and a log line naming the number, so the bad
    // value can be traced.
    EXPECT_EQ(log.count("Unexpected content type: 7"), 1u);
    EXPECT_EQ(VNKCastPlayerUtils::contentTypeForCastContentType("audio"), 0);
    EXPECT_EQ(VNKCastPlayerUtils::contentTypeForCastContentType(""), 0);
    // States 0 to 4 keep their numbers; a value beyond them, such as 9, falls back to 0.
    for (int64_t state = 0; state <= 4; ++state) EXPECT_EQ(VNKCastPlayerUtils::playerStateFromCastPlayerState(state), uint64_t(state));
    EXPECT_EQ(VNKCastPlayerUtils::playerStateFromCastPlayerState(9), 0u);
}

TEST(CastPlayerUtils, TheUserDictionaryNamesOnlyTheUser) {
    EXPECT_TRUE(VNKCastPlayerUtils::userInfoWithAccount(nullptr).empty());
    auto account = vn::make<VNKAccount>();
    // An account without a username gives an empty dictionary, the same as no account, rather than
    // an entry with an empty name.
    EXPECT_TRUE(VNKCastPlayerUtils::userInfoWithAccount(account).empty());
    account->username = "river";
    account->email = "river@example.com";
    // Comparing the whole JSON text means that any further field, such as the email set above,
    // would fail the test.
    EXPECT_EQ(platform::foundation::JSONStringWithObject(Value(VNKCastPlayerUtils::userInfoWithAccount(account))),
              R"({"username":"river"})");
}

// A command that records its sending and answers the given request number.
struct Sent {
    std::vector<std::string> sent;
    // Holds the tag of every completion that ran, with or without an error; the errors list grows
    // only when one was passed. Comparing the two separates a dropped command from a failed one.
    std::vector<std::string> completed;
    std::vector<std::string> errors;

    // The block holds a pointer to this recorder and must not run after it is gone. The default of
    // 5 stands for an accepted message; tests pass 0 to act out a refusal.
    VNKCastCommandQueueCommand::CommandBlock send(const std::string& tag, int64_t number = 5) {
        return [this, tag, number] {
            sent.push_back(tag);
            return number;
        };
    }
    VNKCastCommandQueueCommand::CompletionBlock done(const std::string& tag) {
        return [this, tag](const platform::ErrorPtr& error) {
            completed.push_back(tag);
            if (error) errors.push_back(error->localizedDescription());
        };
    }
};

TEST(CastCommandQueue, WaitingCommandsGoOutInOrderOnResumeAndAResetDropsThemWithoutError) {
    auto queue = vn::make<VNKCastCommandQueue>();
    Sent log;
    queue->fireCommandWithTag("now", log.send("now"), log.done("now"));
    EXPECT_EQ(log.sent, std::vector<std::string>({"now"})) << "a queue that is not paused sends at once";

    queue->pause();
    // While paused, firing only stores the command: the sent count stays at 1 and the waiting
    // count rises to 3.
    for (const char* tag : {"pause", "seekTo", "setVolume"}) queue->fireCommandWithTag(tag, log.send(tag), log.done(tag));
    EXPECT_EQ(log.sent.size(), 1u);
    EXPECT_EQ(queue->waitingCount(), 3u);
    queue->resume();
    EXPECT_EQ(log.sent, std::vector<std::string>({"now", "pause", "seekTo", "setVolume"}));
    // Each completion has already run when resume returns, in the same order as the sends.
    EXPECT_EQ(log.completed, log.sent);
    EXPECT_TRUE(log.errors.empty());
    EXPECT_FALSE(queue->isPaused());

    queue->pause();
    queue->fireCommandWithTag("stop", log.send("stop"), log.done("stop"));
    // The missing completion checks that a reset can drop a command that has nobody to notify.
    queue->fireCommandWithTag("skipNext", log.send("skipNext"), nullptr);
    queue->reset();
    EXPECT_EQ(log.sent.size(), 4u) << "a reset sends nothing";
    // "stop" was never sent, yet its completion still runs, without an error, so its caller is not
    // left waiting.
    EXPECT_EQ(log.completed.back(), "stop");
    EXPECT_TRUE(log.errors.empty());
    EXPECT_TRUE(queue->isPaused()) << "a reset leaves the pause as it was";
    // Resuming after the reset shows that the dropped commands are really gone and not merely held
    // back.
    queue->resume();
    EXPECT_EQ(log.sent.size(), 4u);
}

TEST(CastCommandQueue, AMessageTheLibraryRefusesFailsItsCommandWithTheTagAndNumber) {
    auto queue = vn::make<VNKCastCommandQueue>();
    Sent log;
    platform::ErrorPtr error;
    // A request number of 0 means the message was not taken. The completion then gets an error
    // whose text carries the tag and that number.
    queue->fireCommandWithTag("setStream", log.send("setStream", 0), [&](const platform::ErrorPtr& e) { error = e; });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "VNKCastCommandQueue");
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), "Couldn't send message \"setStream\" (0) to cast device");
    queue->fireCommandWithTag("resume", log.send("resume", 1), log.done("resume"));
    EXPECT_TRUE(log.errors.empty()) << "a custom message the library took answers 1";

    LogCapture capture;
    // Without a block there is nothing to send, so the command is logged and fails as if it had
    // answered 0; its completion still runs.
    queue->fireCommandWithTag("empty", nullptr, log.done("empty"));
    EXPECT_EQ(capture.count("Missing command block"), 1u);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors.back(), "Couldn't send message \"empty\" (0) to cast device");
}

TEST(CastCommandQueue, ACommandFiredWhileTheQueueDrainsIsSentInTheSameDrainAfterTheOthers) {
    auto queue = vn::make<VNKCastCommandQueue>();
    Sent log;
    queue->pause();
    // At this point "second" is already waiting. Because the queue counts as paused during the
    // drain, the command fired here joins the end instead of going out at once, giving first,
    // second, fromCompletion. "nested" follows in the same way, so resume has to keep going until
    // nothing is left.
    queue->fireCommandWithTag("first", log.send("first"), [&](const platform::ErrorPtr&) {
        log.completed.push_back("first");
        EXPECT_TRUE(queue->isPaused()) << "the queue counts as paused while it drains";
        // The inner callback runs after the outer one has returned. That works because its
        // references are to the test's own locals, not to anything inside the outer callback.
        queue->fireCommandWithTag("fromCompletion", log.send("fromCompletion"), [&](const platform::ErrorPtr&) {
            log.completed.push_back("fromCompletion");
            queue->fireCommandWithTag("nested", log.send("nested"), log.done("nested"));
        });
    });
    queue->fireCommandWithTag("second", log.send("second"), log.done("second"));
    queue->resume();
    EXPECT_EQ(log.sent, std::vector<std::string>({"first", "second", "fromCompletion", "nested"}));
    EXPECT_EQ(log.completed, log.sent) << "every completion runs";
    EXPECT_EQ(queue->waitingCount(), 0u);
    EXPECT_FALSE(queue->isPaused());

    // A pause from a completion stops the drain: the rest waits for the next join.
    queue->pause();
    // The pause arrives after "a" was sent and before "b". The drain has to notice it before
    // taking the next command, and must not clear it when it ends.
    queue->fireCommandWithTag("a", log.send("a"), [&](const platform::ErrorPtr&) { queue->pause(); });
    queue->fireCommandWithTag("b", log.send("b"), log.done("b"));
    queue->resume();
    EXPECT_EQ(log.sent.back(), "a");
    EXPECT_TRUE(queue->isPaused());
    EXPECT_EQ(queue->waitingCount(), 1u);
    // A second resume picks up the one command left over and, with no new pause, leaves the queue
    // open.
    queue->resume();
    EXPECT_EQ(log.sent.back(), "b");
    EXPECT_FALSE(queue->isPaused());
}

}  // namespace
}  // namespace vorn::test

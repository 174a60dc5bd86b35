// The router's checks, in their order, and the command numbers it records for controllers.

#include "kit/Foundation/VNKAppInfo.h"
#include "kit/Foundation/VNKGCDScheduler.h"
#include "kit/remote/VNKRemoteControlRouter.h"
#include "platform/runtime/Idioms.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;
using platform::foundation::Value;

// Drives one router per test with requests made of a path, headers and a query, and compares the
// outcome as text. The fixture registers two handlers that accept fixed command sets and gives the
// router a recorder for command numbers; its route helper turns a request into "ok" or the
// router's error text. The handlers and the recorder keep their lists across all requests of one
// test, so the closing assertions depend on the order of the calls before them. A separate test
// calls the router's static number and boolean conversions directly.
struct RecordingHandler : VNKRemoteControlControllerCommandHandler {
    explicit RecordingHandler(std::set<std::string> commands) : commands(std::move(commands)) {}
    // The match is exact and case-sensitive, so "Play" is not accepted by a handler built with
    // "play".
    bool canHandleCommand(const std::string& command) const override { return commands.count(command) > 0; }
    // Success is unconditional and the response is left untouched, so any error text a test sees
    // comes from the router and not from a handler.
    bool processCommandWithQueryParametersHeadersSenderAddressResponse(const std::string& command, const Dictionary&, const Dictionary&,
                                                                       const std::optional<std::string>&,
                                                                       VNKRemoteControlCommandResponse&) override {
        ran.push_back(command);
        return true;
    }
    std::set<std::string> commands;
    std::vector<std::string> ran;
};

struct CommandIDs : VNKRemoteControllerCommandIDs {
    void setCommandIDForIdentifier(uint64_t commandID, const std::string& identifier) override {
        // Joining both values into one text, such as "ctl=7", lets a single list comparison check
        // the pairing, the order and the absence of extra entries.
        recorded.push_back(identifier + "=" + std::to_string(commandID));
    }
    std::vector<std::string> recorded;
};

Dictionary dictionary(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    Dictionary d;
    for (auto& [k, v] : pairs) d.setObjectForKey(Value(std::string(v)), k);
    return d;
}

// The root slash is a component of its own and empty parts are dropped: "/player/playback/play"
// becomes "/", "player", "playback", "play". The controller therefore sits at index 2 and the
// command at index 3; without the leading "/" entry both would shift by one.
std::vector<std::string> path(const std::string& text) {
    std::vector<std::string> components{"/"};
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, '/');)
        if (!part.empty()) components.push_back(part);
    return components;
}

class RemoteControlRouterTest : public ::testing::Test {
protected:
    // The recorder and both handlers have default member initializers, which run before this body,
    // so they already exist when they are handed to the router.
    RemoteControlRouterTest() {
        router = vn::make<VNKRemoteControlRouter>(std::make_shared<VNKGCDSchedulerFactory>(),
                                                  VNKAppInfo::initWithClientIdentifierProductNameProductVersion("me", "Vorn", "1.0"),
                                                  commandIDs);
        router->registerCommandHandlers({{"playback", {playback}}, {"timeline", {timeline}}});
    }
    // The error text, or "ok" when a handler took the command.
    std::string route(const std::string& target, const Dictionary& headers, const Dictionary& query = {}) {
        // A new response for each request keeps an error from an earlier call from being read as
        // this one's.
        VNKRemoteControlCommandResponse response;
        if (router->processRequestWithPathComponentsQueryParametersHeadersSenderAddressResponse(path(target), query, headers, "10.0.0.2",
                                                                                                response))
            return "ok";
        EXPECT_TRUE(response.error);
        // EXPECT_TRUE does not leave the function, so this return prevents a null dereference
        // below. No test expects an empty text, so the comparison in the caller fails as well.
        if (!response.error) return "";
        EXPECT_EQ(response.error->domain(), kRemoteControlRouterErrorDomain);
        // Refusals share one domain and one code, which leaves the text as the only thing that
        // tells them apart.
        EXPECT_EQ(response.error->code(), 1);
        return response.error->localizedDescription();
    }

    std::shared_ptr<CommandIDs> commandIDs = std::make_shared<CommandIDs>();
    std::shared_ptr<RecordingHandler> playback = std::make_shared<RecordingHandler>(std::set<std::string>{"play", "pause"});
    std::shared_ptr<RecordingHandler> timeline = std::make_shared<RecordingHandler>(std::set<std::string>{"poll"});
    std::shared_ptr<VNKRemoteControlRouter> router;
};

TEST_F(RemoteControlRouterTest, ChecksTargetThenPathThenHandlerInThatOrder) {
    const auto me = dictionary({{"X-Vorn-Target-Client-Identifier", "me"}});
    const auto other = dictionary({{"X-Vorn-Target-Client-Identifier", "someone"}});
    struct Case {
        const char* target;
        Dictionary headers;
        std::string expected;
    };
    // Some rows break two rules at once to pin the order. "/player" with a foreign target is also
    // too short, yet the target mismatch must be reported. An unknown controller and a known
    // controller without the command give the same kind of error.
    const Case cases[] = {
        {"/player/playback/play", {}, "Header 'X-Vorn-Target-Client-Identifier' not found"},
        {"/player", other, "X-Vorn-Target-Client-Identifier header value and my client identifier don't match"},
        {"/player/playback", me, "Insuficient path components. Expected path like /player/controller/command"},
        {"/player/foo/play", me, "Unknown command 'play' for controller 'foo'"},
        {"/player/timeline/play", me, "Unknown command 'play' for controller 'timeline'"},
        {"/player/playback/Play", me, "Unknown command 'Play' for controller 'playback'"},
        {"/player/playback/play/extra", me, "ok"},
        {"/anything/timeline/poll", me, "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(route(c.target, c.headers), c.expected) << c.target;
    // One entry for each handler shows that refused requests never reached it, and that the
    // trailing "extra" component did not stop "play" from running.
    EXPECT_EQ(playback->ran, std::vector<std::string>{"play"});
    EXPECT_EQ(timeline->ran, std::vector<std::string>{"poll"});
}

TEST_F(RemoteControlRouterTest, NewsPlaybackRefusesOnlyThePlaybackController) {
    const auto me = dictionary({{"X-Vorn-Target-Client-Identifier", "me"}});
    router->setDisabledForNews(true);
    // The path and header are otherwise valid and "pause" is a command the handler accepts, so
    // only the News flag can cause this refusal. The same request succeeds once the flag is
    // cleared.
    EXPECT_EQ(route("/player/playback/pause", me), "Vorn Companion is not available during News playback.");
    EXPECT_EQ(route("/player/timeline/poll", me), "ok");
    router->setDisabledForNews(false);
    EXPECT_EQ(route("/player/playback/pause", me), "ok");
}

TEST_F(RemoteControlRouterTest, CommandNumbersAreRecordedOnlyForAcceptedCommandsOfANamedController) {
    // The two headers differ in role: one names the player the request is meant for, the other the
    // controller that sends it. Only the second gives a command number an owner.
    const auto named = dictionary({{"X-Vorn-Target-Client-Identifier", "me"}, {"X-Vorn-Client-Identifier", "ctl"}});
    const auto anonymous = dictionary({{"X-Vorn-Target-Client-Identifier", "me"}});
    EXPECT_EQ(route("/player/playback/pause", named, dictionary({{"commandID", "7"}})), "ok");
    EXPECT_EQ(route("/player/playback/pause", anonymous, dictionary({{"commandID", "8"}})), "ok");
    // This request has both a controller name and a number, so the missing 9 in the final list
    // shows that a refused command records nothing.
    EXPECT_NE(route("/player/playback/nope", named, dictionary({{"commandID", "9"}})), "ok");
    // The number is read from the leading digits, so "12abc" is recorded as 12.
    EXPECT_EQ(route("/player/playback/play", named, dictionary({{"commandID", "12abc"}})), "ok");
    EXPECT_EQ(commandIDs->recorded, (std::vector<std::string>{"ctl=7", "ctl=12"}));
}

TEST(RemoteControlRouterUtils, NumbersAndBooleansReadAsControllersSendThem) {
    using U = VNKRemoteControlRouterUtils;
    // Past the 64-bit range a number reads as the nearest end of it, and the ends themselves
    // read as written.
    const std::pair<const char*, int64_t> numbers[] = {{"90500", 90500},
                                                       {"  -3x", -3},
                                                       {"abc", 0},
                                                       {"", 0},
                                                       {"9223372036854775807", INT64_MAX},
                                                       {"-9223372036854775808", INT64_MIN},
                                                       {"9223372036854775799", 9223372036854775799},
                                                       {"123456789012345678901234", INT64_MAX},
                                                       {"-123456789012345678901234", INT64_MIN}};
    // Leading spaces and a sign are accepted and reading stops at the first other character, so "
    // -3x" gives -3. The value ending in 799 lies 8 below INT64_MAX; a conversion through double
    // would round it and fail here.
    for (auto& [text, value] : numbers) EXPECT_EQ(U::integerValue(Value(std::string(text))), value) << text;
    const std::pair<const char*, bool> booleans[] = {{"1", true},   {"0", false},   {"yes", true}, {"T", true},     {"  +007", true},
                                                     {"no", false}, {"000", false}, {"", false},   {"false", false}};
    // Spaces, a sign and leading zeros are passed over before the deciding character: "  +007" is
    // true because of the 7, while "000" has nothing left and is false.
    for (auto& [text, value] : booleans) EXPECT_EQ(U::boolValue(Value(std::string(text))), value) << text;
}

}  // namespace
}  // namespace vorn::test

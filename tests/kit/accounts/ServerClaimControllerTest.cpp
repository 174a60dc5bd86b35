/*
 * Runs server claims against two local fake services: the account service hands out a claim token,
 * and the media server is where that token is posted. The fixture activates a server device first,
 * because activation makes the one "/" request that later counts are measured from. A claim is
 * then started and pumped until its completion has run. Each test judges the outcome from the
 * requests the fakes recorded, the metrics event names and the log lines.
 */
#include "kit/accounts/VNKServerClaimController.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "tests/kit/accounts/CloudTestSupport.h"

using namespace vorn::test;
using platform::ErrorPtr;

namespace {

constexpr const char* kClaimToken = "claim-4f1c9a77e2";

// Keeps event names in the order they were submitted, so comparing the whole vector catches an
// extra event as well as a missing one.
class CollectingEngine : public VNKMetricsEngine {
public:
    std::vector<std::string> names;
    void submitEvent(const std::shared_ptr<VNKMetricsEvent>& event) override { names.push_back(event->eventName()); }
};

// The completion stores the error before it raises the counter, so whoever sees calls reach 1 can
// read the error.
struct ClaimAnswer {
    std::atomic<int> calls{0};
    ErrorPtr error;
};

class ServerClaimControllerTest : public CloudTest {
protected:
    ServerClaimControllerTest() {
        sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890";
        // The key has to match the identifier that activeServerFor gives its descriptor.
        sources_->tokens["server-1"] = "server-token-1";
        controllers_->controller = controller;
        // The block builds a new assistant at each call, but they all report to engine_, so one
        // vector holds the events of every participant.
        VNKFeatureAssistant::provideAssistantsToParticipantsUsingBlock(
            VNKFeatureAssistant::assistantClass<VNKMetricsAssistant>(),
            [this](const VNKParticipantPtr& participant) { return std::make_shared<VNKMetricsAssistant>(participant, engine_); });
    }
    ~ServerClaimControllerTest() override { servers_.clear(); }

    // An active server on `media`, so that every later "/" request is a retest.
    std::shared_ptr<VNKServerDevice> activeServerFor(const FakeMediaServer& media) {
        auto server = std::dynamic_pointer_cast<VNKServerDevice>(components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>("server-1", "Den", VNKDeviceKind::Server, VNKDeviceType::Standard)));
        server->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", media.port()));
        std::atomic<bool> done{false};
        // Done means only that activation ended, as its error is dropped; the count of "/"
        // requests is what shows the media server was reached.
        server->whenActivationComplete([&](const ErrorPtr&) { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        servers_.push_back(server);
        return server;
    }

    // Blocks until the completion has run and returns its error, null for a successful claim. The
    // controller is a local, so it stays alive for the whole wait.
    ErrorPtr claim(const std::shared_ptr<VNKServerDevice>& server) {
        auto controller = vn::make<VNKServerClaimController>(makeCloud());
        ClaimAnswer answer;
        controller->claimServerCompletionBlock(server, [&](const ErrorPtr& error) {
            answer.error = error;
            ++answer.calls;
        });
        // Equality with 1 rather than "at least 1" means a completion that has already run twice
        // by the time of the check does not satisfy the wait.
        EXPECT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
        return answer.error;
    }

    static size_t countOf(const FakeService& service, const std::string& path) {
        size_t n = 0;
        // The path is compared whole and apart from the query, so "/identity" does not count as
        // "/", and a claim post counts whatever token it carries.
        for (const auto& request : service.requests()) n += request.path == path;
        return n;
    }

    std::shared_ptr<CollectingEngine> engine_ = std::make_shared<CollectingEngine>();
    std::vector<std::shared_ptr<VNKServerDevice>> servers_;
};

}  // namespace

TEST_F(ServerClaimControllerTest, AClaimPostsTheTokenToTheServerAndRetestsItsConnections) {
    accounts_->script("/api/claim/token", ScriptedAnswer(200, std::string(R"(<MediaContainer token=")") + kClaimToken + R"("/>)"));
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = activeServerFor(media);
    ASSERT_EQ(countOf(media, "/"), 1u);

    EXPECT_EQ(claim(server), nullptr);

    auto tokenRequests = accounts_->requests();
    ASSERT_EQ(tokenRequests.size(), 1u);
    EXPECT_EQ(tokenRequests[0].method, "GET");
    EXPECT_EQ(tokenRequests[0].header("X-Vorn-Token"), "cloud-token-12345678901234567890");
    std::vector<RecordedRequest> posts;
    for (const auto& request : media.requests()) {
        if (request.path == "/myvorn/claim") posts.push_back(request);
    }
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_NE(posts[0].query.find(std::string("token=") + kClaimToken), std::string::npos) << posts[0].query;
    EXPECT_EQ(engine_->names, std::vector<std::string>{"client:claimServer"});
    // One request from activation plus one retest makes 2. It is pumped for because the retest may
    // arrive after the completion has run.
    EXPECT_TRUE(pumpUntil([&] { return countOf(media, "/") == 2; })) << "the new owner is read by a retest";
    EXPECT_EQ(log.count("Server Den claimed successfully!"), 1u);
    // Finding the line up to "token=" proves the request was logged, so the zero count below
    // cannot pass merely because nothing was written.
    ASSERT_EQ(log.count("POST /myvorn/claim?token="), 1u) << "the request line is logged";
    EXPECT_EQ(log.count(kClaimToken), 0u) << "the claim token never reaches a log line";
}

// Whatever goes wrong before the POST ends the claim with that error, and the server hears nothing.
TEST_F(ServerClaimControllerTest, ATokenAnswerThatIsNoTokenFailsWithoutAPost) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        std::string domain;
        int64_t code;
        std::string description;
    };
    // The first two cases share domain and code, and only the description tells them apart: a
    // foreign root element is parsed as a plain XML document, while a container lacking the
    // attribute still becomes a VNKTokenContainer. An empty description is not compared.
    const Case cases[] = {
        {"another document", ScriptedAnswer(200, R"(<Token value="x"/>)"), "VNKServerClaimController", 1,
         "Couldn't parse token container of type VNKXMLDocumentResponse"},
        {"a container without token", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"), "VNKServerClaimController", 1,
         "Couldn't parse token container of type VNKTokenContainer"},
        {"the service's refusal", ScriptedAnswer(403, "", "text/plain"), "VNKHTTPResponseError", 403, ""},
    };
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = activeServerFor(media);
    for (const auto& c : cases) {
        accounts_->script("/api/claim/token", c.answer);
        auto error = claim(server);
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), c.domain) << c.name;
        EXPECT_EQ(error->code(), c.code) << c.name;
        if (!c.description.empty()) {
            EXPECT_EQ(error->localizedDescription(), c.description) << c.name;
        }
    }
    EXPECT_EQ(countOf(media, "/myvorn/claim"), 0u);
    // A claim that ends before its post submits no event at all, not even the failure event that a
    // failed post gives.
    EXPECT_TRUE(engine_->names.empty());
}

// Refused or cut off, the post is reported once, retests nothing and logs no token (a transport
// error names the URL it failed on).
TEST_F(ServerClaimControllerTest, AFailedClaimPostIsReportedOnceAndNotRetested) {
    accounts_->script("/api/claim/token", ScriptedAnswer(200, std::string(R"(<MediaContainer token=")") + kClaimToken + R"("/>)"));
    struct Case {
        const char* name;
        ScriptedAnswer answer;
    };
    // The second answer has status 200, so a claim judged by its status alone would wrongly pass
    // as a success.
    const Case cases[] = {{"refused", ScriptedAnswer(500, "", "text/plain")},
                          {"cut off", ScriptedAnswer(200, std::string(4096, 'x'), "text/xml", {}, 0, 100)}};
    for (const auto& c : cases) {
        // A new media server for each case starts its counts at zero, so the single "/" expected
        // below is the activation's.
        FakeMediaServer media(std::nullopt, "server-1");
        media.script("/myvorn/claim", c.answer);
        auto server = activeServerFor(media);
        // The engine and the log outlive a case; clearing them after activation leaves only what
        // this claim adds.
        engine_->names.clear();
        log.sink->clear();

        ASSERT_TRUE(claim(server)) << c.name;
        EXPECT_EQ(engine_->names, std::vector<std::string>{"client:claimServerFailure"}) << c.name;
        // A later request settles behind anything the failure could have started.
        std::atomic<bool> done{false};
        server->GET("/identity", std::nullopt, [&](const VNKNetworkTaskPtr&, const VNKResponseObject&, const ErrorPtr&) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done.load(); })) << c.name;
        EXPECT_EQ(countOf(media, "/myvorn/claim"), 1u) << c.name;
        EXPECT_EQ(countOf(media, "/"), 1u) << c.name;
        EXPECT_EQ(log.count("Couldn't claim server:"), 1u) << c.name;
        EXPECT_EQ(log.count(kClaimToken), 0u) << c.name;
        // The fixture's list would otherwise keep a device connected to a media server that ends
        // with this iteration.
        servers_.clear();
    }
}

// The claim token joins the server to the account that asked for it: when that account signs out
// or another signs in while the token is on its way, the server is not given to the account that
// left, and the one now signed in is not told it owns the server.
TEST_F(ServerClaimControllerTest, AnAccountChangeWhileTheTokenIsOnItsWayClaimsNothing) {
    signIn(7);
    accounts_->script("/api/claim/token",
                      ScriptedAnswer(200, std::string(R"(<MediaContainer token=")") + kClaimToken + R"("/>)", "text/xml", {}, 2.0));
    FakeMediaServer media(std::nullopt, "server-1");
    auto server = activeServerFor(media);
    auto cloud = makeCloud();
    cloud->setAccountController(controller);
    // The claim() helper would wait for the answer, and here the account has to change in between.
    auto claimer = vn::make<VNKServerClaimController>(cloud);
    ClaimAnswer answer;
    claimer->claimServerCompletionBlock(server, [&](const ErrorPtr& error) {
        answer.error = error;
        ++answer.calls;
    });
    // Once the request is recorded, the token has been asked for by account 7; signing in 8 any
    // earlier would make 8 the asker and leave no change to notice.
    ASSERT_TRUE(pumpUntil([&] { return !accounts_->requests().empty(); }));
    signIn(8);
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    ASSERT_TRUE(answer.error);
    // The token answer itself is a 200, so the error comes from the claim controller's own check
    // and not from HTTP.
    EXPECT_EQ(answer.error->domain(), "VNKServerClaimController");
    EXPECT_EQ(countOf(media, "/myvorn/claim"), 0u);
    EXPECT_TRUE(engine_->names.empty());
}

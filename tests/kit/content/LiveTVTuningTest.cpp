/*
 * Drives the live-channel evaluator and its conflict resolver against the fake server, from the
 * DVR list through the tune to a live play-queue request or an error. Most tests script both
 * answers, build an evaluator with evaluatorFor() and pump until the completion or the handler has
 * been called. A tune answer that lists conflicts takes another path: the handler gets a resolver,
 * and the completion waits until the conflict is resolved or given up. An answer must be scripted
 * before the request that reads it, so a test that expects a second tune changes the answer before
 * the cancellation can succeed.
 */
#include "kit/model/VNKLiveTVModels.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/playback/players/VNKLiveChannelMetadataPlayRequestEvaluator.h"
#include "kit/playback/queues/VNKMediaSelectionOptions.h"
#include "kit/playback/queues/VNKPlayRequest.h"
#include "platform/base/MainThread.h"
#include "platform/dispatch/RunLoop.h"
#include "tests/kit/content/LiveTVTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

namespace vorn::test {
namespace {

using platform::foundation::Date;

// Gives the time in whole seconds, rounded down: at 1000.7 s, at(4) is 1004, which is 3.3 s away.
// A time made this way can lie up to a second earlier than asked, so margins such as 60 s keep an
// airing clearly past or current.
std::string at(double secondsFromNow) {
    return std::to_string(static_cast<int64_t>(std::floor(Date::now().timeIntervalSince1970() + secondsFromNow)));
}

// The interval decides what counts as on air: airing(-60, 600) began a minute ago and is on now,
// airing(-600, -60) is over. The channel goes into the XML unescaped, so it must not contain
// markup characters such as an ampersand or a double quote.
std::string airing(double from, double to, const std::string& channel = "5.1") {
    return "<Media beginsAt=\"" + at(from) + "\" endsAt=\"" + at(to) + "\" channelIdentifier=\"" + channel + "\" channelTitle=\"Five\"/>";
}

// A tune that worked: subscription, grab operation and the metadata inside it are all present.
// Leaving one of them out gives the failures in the error table below.
std::string tuned() {
    return "<MediaContainer size=\"1\"><MediaSubscription key=\"sub-1\" type=\"4\"><MediaGrabOperation "
           "key=\"/media/grabbers/operations/live\" "
           "rolling=\"1\" mediaSubscriptionID=\"sub-1\" status=\"inprogress\"><Video ratingKey=\"9\" title=\"News at Nine\">" +
           airing(-60, 600) + "</Video></MediaGrabOperation></MediaSubscription></MediaContainer>";
}

// A tune that met a conflict: the live operation has no metadata of its own but lists another
// operation under Conflicts. That one begins in an hour, so it is still to come and the resolver
// has a countdown to run.
std::string conflicting() {
    return "<MediaContainer size=\"1\"><MediaSubscription key=\"sub-1\"><MediaGrabOperation key=\"/media/grabbers/operations/live\">"
           "<Conflicts><MediaGrabOperation key=\"/media/grabbers/operations/busy\" status=\"scheduled\"><Video title=\"Film\">" +
           airing(3600, 7200) + "</Video></MediaGrabOperation></Conflicts></MediaGrabOperation></MediaSubscription></MediaContainer>";
}

// Keeps the resolvers it is given and answers none, so the conflict stays open and the resolver
// alive until the test acts on it.
struct Handler : VNKLiveChannelPlaybackConflictHandler {
    void handleLiveChannelPlaybackConflictWithResolver(const std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>& r) override {
        resolvers.push_back(r);
    }
    std::vector<std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>> resolvers;
};

struct EvaluatorDelegate : VNKPlayRequestEvaluatorDelegate {
    void playRequestEvaluatorWillBeginEvaluation(VNKPlayRequestEvaluator&) override { events.push_back("begin"); }
    void playRequestEvaluatorDidEndEvaluationWithPlayRequestError(VNKPlayRequestEvaluator&, const std::shared_ptr<VNKPlayRequest>& request,
                                                                  const platform::ErrorPtr& error) override {
        // A conflict ends an evaluation with neither request nor error, which is recorded as a
        // plain "end" and so can be told apart from success and failure.
        events.push_back(request ? "end:request" : error ? "end:error" : "end");
    }
    std::vector<std::string> events;
};

// The call count tells a completion that has not come yet from one that came with nulls, and shows
// up a second one.
struct Result {
    int calls = 0;
    std::shared_ptr<VNKPlayRequest> request;
    platform::ErrorPtr error;
};

class TuningTest : public LiveTVTest {
protected:
    TuningTest() {
        tv = vn::make<VNKMediaProviderContentSource>(
            VNKModel::modelWithXMLString<VNKMediaProviderModel>(
                R"(<MediaProvider identifier="tv.vorn.providers.epg.local" title="Live TV" protocols="livetv"/>)"),
            server);
    }
    // Wraps the medias in a one-item container, links it to the live TV source and makes the
    // request from that item. Without a handler the options still exist but name nobody to take a
    // conflict. A test may also replace the options before it starts the evaluation.
    std::shared_ptr<VNKLiveChannelMetadataPlayRequestEvaluator> evaluatorFor(const std::string& medias, bool withHandler = true) {
        auto list = VNKModel::modelWithXMLString<VNKContainer>("<MediaContainer size=\"1\"><Video ratingKey=\"1\" title=\"News\">" +
                                                               medias + "</Video></MediaContainer>");
        list->updateParentReferencesForAllChildObjects();
        list->setContentSource(tv);
        auto request = vn::make<VNKMetadataPlayRequest>(tv, list, list->childrenOfKind<VNKMetadata>().front(), nullptr);
        request->setMediaSelectionOptions(withHandler ? VNKMediaSelectionOptions::initWithLiveChannelPlaybackConflictHandler(handler)
                                                      : VNKMediaSelectionOptions::initWithPreferredMediaIndex(0));
        auto evaluator = vn::make<VNKLiveChannelMetadataPlayRequestEvaluator>(request);
        evaluator->setDelegate(delegate);
        return evaluator;
    }
    // The completion writes through a reference, so the Result must outlive the evaluation.
    VNKPlayRequestEvaluator::Completion into(Result& result) {
        return [&result](const std::shared_ptr<VNKPlayRequest>& request, const platform::ErrorPtr& error) {
            ++result.calls;
            result.request = request;
            result.error = error;
        };
    }

    std::shared_ptr<VNKMediaProviderContentSource> tv;
    std::shared_ptr<Handler> handler = std::make_shared<Handler>();
    std::shared_ptr<EvaluatorDelegate> delegate = std::make_shared<EvaluatorDelegate>();
};

// The first DVR is tuned with a 60 s time-out; the answer becomes a live play-queue request.
TEST_F(TuningTest, TuningTheFirstDVRGivesALiveRequest) {
    media.scriptDVRs({"7", "8"});
    media.scriptTune("7", "5.1", tuned());
    // The first media ended a minute ago on 4.1 and the second is on now on 5.1, so taking the
    // first in the list would tune the wrong channel.
    auto evaluator = evaluatorFor(airing(-3600, -60, "4.1") + airing(-60, 600));
    Result result;
    evaluator->evaluateWithCompletionHandler(into(result));
    ASSERT_TRUE(pumpUntil([&] { return result.calls == 1; }));
    ASSERT_FALSE(result.error) << result.error->description();
    auto live = std::dynamic_pointer_cast<VNKLivePlayQueuePlayRequest>(result.request);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->channelIdentifier(), "5.1") << "the media airing now, not the first one";
    EXPECT_EQ(live->DVR()->key, "7");
    EXPECT_EQ(live->contentType(), VNKContentTypeVideo);
    EXPECT_EQ(live->mediaSubscription()->grabOperation()->metadata()->title(), "News at Nine");
    EXPECT_EQ(live->mediaSelectionOptions(), evaluator->playRequest()->mediaSelectionOptions());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end:request"}));
    auto tune = requestsFor("/livetv/dvrs/7/channels/5.1/tune");
    ASSERT_EQ(tune.size(), 1u);
    EXPECT_EQ(tune[0].method, "POST");
    EXPECT_TRUE(requestsFor("/livetv/dvrs/8/channels/5.1/tune").empty());
}

// The ends of an evaluation that fails, as a table: the error's domain, code and text.
TEST_F(TuningTest, FailedEvaluationsEndWithTheirErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> DVRs;
        std::string tuneAnswer;
        bool airingNow;
        int64_t code;
        std::string text;
    };
    const std::string noSubscription = "<MediaContainer size=\"0\"/>";
    const std::string noOperation = "<MediaContainer size=\"1\"><MediaSubscription key=\"s\"/></MediaContainer>";
    const std::string noMetadata =
        "<MediaContainer size=\"1\"><MediaSubscription key=\"s\"><MediaGrabOperation key=\"/o\"/></MediaSubscription></MediaContainer>";
    const std::string refused = "<MediaContainer size=\"0\" status=\"-5\" message=\"All tuners are gone.\"/>";
    // The status becomes the error's code here only when a message comes with it: -5 with its text
    // is passed on, while -1 without one falls through to the missing subscription and gives -2.
    const std::string quietStatus = "<MediaContainer size=\"0\" status=\"-1\"/>";
    for (const Case& c : {Case{"no DVR", {}, tuned(), true, -1, "A DVR could not be found on this server."},
                          Case{"nothing airing", {"7"}, tuned(), false, -1, "No media found for currently airing channel."},
                          Case{"refused", {"7"}, refused, true, -5, "All tuners are gone."},
                          Case{"status without message", {"7"}, quietStatus, true, -2, "No subscription returned."},
                          Case{"no subscription", {"7"}, noSubscription, true, -2, "No subscription returned."},
                          Case{"no operation", {"7"}, noOperation, true, -3, "No grab operation returned."},
                          Case{"no metadata", {"7"}, noMetadata, true, -2, "No metadata returned."}}) {
        // The cases share the fake server, so earlier requests are dropped; otherwise the tunes
        // would add up and the fourth case would count two.
        media.clearRequests();
        media.scriptDVRs(c.DVRs);
        media.scriptTune("7", "5.1", c.tuneAnswer);
        auto evaluator = evaluatorFor(c.airingNow ? airing(-60, 600) : airing(-600, -60));
        Result result;
        evaluator->evaluateWithCompletionHandler(into(result));
        ASSERT_TRUE(pumpUntil([&] { return result.calls == 1; })) << c.name;
        ASSERT_TRUE(result.error) << c.name;
        EXPECT_EQ(result.error->domain(), "VNKLiveChannelMetadataPlayRequestEvaluator") << c.name;
        EXPECT_EQ(result.error->code(), c.code) << c.name;
        EXPECT_EQ(result.error->localizedDescription(), c.text) << c.name;
        // The two cases with code -1 end before a tune is sent, for want of a DVR or of a current
        // airing. The other five fail on what the tune answered, so each has sent one.
        EXPECT_EQ(requestsFor("/livetv/dvrs/7/channels/5.1/tune").size(), c.code == -1 ? 0u : 1u) << c.name;
    }
}

// A channel's identifier is the guide's text, not a path: whatever it carries, the tune goes to
// that channel's own route on the DVR as one segment, none of it a query, a fragment or a level.
TEST_F(TuningTest, AChannelIdentifierIsTunedAsOnePathSegment) {
    media.scriptDVRs({"7"});
    // Each pair is the identifier as the guide has it and the segment it must become in the
    // request. The percent sign is itself escaped, "50% more" giving 50%25%20more, and the two
    // dots are escaped although they are ordinary characters, since a bare .. would be read as the
    // parent level.
    for (const auto& [channel, segment] : std::vector<std::pair<std::string, std::string>>{{"5.1", "5.1"},
                                                                                           {"Sport #1", "Sport%20%231"},
                                                                                           {"News?HD=1", "News%3FHD%3D1"},
                                                                                           {"UK/BBC One", "UK%2FBBC%20One"},
                                                                                           {"50% more", "50%25%20more"},
                                                                                           {"..", "%2E%2E"}}) {
        media.clearRequests();
        media.scriptTune("7", channel, tuned());
        auto evaluator = evaluatorFor(airing(-60, 600, channel));
        Result result;
        evaluator->evaluateWithCompletionHandler(into(result));
        ASSERT_TRUE(pumpUntil([&] { return result.calls == 1; })) << channel;
        EXPECT_FALSE(result.error) << channel << ": " << (result.error ? result.error->description() : "");
        // The request is looked up by the raw identifier and its target compared with the escaped
        // one: the first shows that the right channel is read from it, the second that it
        // travelled as one segment.
        auto tune = requestsFor("/livetv/dvrs/7/channels/" + channel + "/tune");
        ASSERT_EQ(tune.size(), 1u) << channel;
        EXPECT_EQ(tune[0].target.substr(0, tune[0].target.find('?')), "/livetv/dvrs/7/channels/" + segment + "/tune") << channel;
        EXPECT_EQ(tune[0].method, "POST") << channel;
    }
}

// A conflict hands a resolver to the handler and ends the evaluation quietly; cancelling the
// operation deletes it and evaluates again from the DVR list, only the first DVR ever tuned.
TEST_F(TuningTest, ResolvingAConflictCancelsTheOperationAndTunesAgain) {
    media.scriptDVRs({"7", "8"});
    media.scriptTune("7", "5.1", conflicting());
    auto evaluator = evaluatorFor(airing(-60, 600));
    Result result;
    evaluator->evaluateWithCompletionHandler(into(result));
    ASSERT_TRUE(pumpUntil([&] { return handler->resolvers.size() == 1; }));
    EXPECT_EQ(result.calls, 0);
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end"}));
    auto resolver = handler->resolvers[0];
    ASSERT_EQ(resolver->conflictingOperations().size(), 1u);
    EXPECT_TRUE(resolver->isFuture());
    EXPECT_TRUE(resolver->timer());

    // The new answer must be in place before the cancellation, because its success starts the
    // second evaluation; otherwise the retry would meet the same conflict again.
    media.scriptTune("7", "5.1", tuned());
    // Starts as an error, so that a null afterwards proves the callback ran and reported success.
    platform::ErrorPtr cancelError = platform::Error::make("unset", 0);
    resolver->resolveByCancellingOperationWithCompletionHandler(resolver->conflictingOperations()[0],
                                                                [&](const platform::ErrorPtr& error) { cancelError = error; });
    ASSERT_TRUE(pumpUntil([&] { return result.calls == 1; }));
    EXPECT_FALSE(cancelError);
    EXPECT_TRUE(resolver->isResolved());
    EXPECT_FALSE(resolver->timer()) << "the countdown stops once resolved";
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKLivePlayQueuePlayRequest>(result.request));
    EXPECT_EQ(requestsFor("/media/grabbers/operations/busy").at(0).method, "DELETE");
    // Two DVR list requests and two tunes show that the retry begins from the start and not from
    // the DVR already known.
    EXPECT_EQ(requestsFor("/livetv/dvrs").size(), 2u);
    EXPECT_EQ(requestsFor("/livetv/dvrs/7/channels/5.1/tune").size(), 2u);
    EXPECT_TRUE(requestsFor("/livetv/dvrs/8/channels/5.1/tune").empty());
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end", "begin", "end:request"}));
}

// A refused cancellation leaves the conflict open; giving up ends the play once with a
// cancellation error, and the countdown stops.
TEST_F(TuningTest, ARefusedCancellationKeepsTheConflictAndGivingUpEndsThePlayOnce) {
    media.scriptDVRs({"7"});
    media.scriptTune("7", "5.1", conflicting());
    media.script("/media/grabbers/operations/busy", ScriptedAnswer(500));
    auto evaluator = evaluatorFor(airing(-60, 600));
    Result result;
    evaluator->evaluateWithCompletionHandler(into(result));
    ASSERT_TRUE(pumpUntil([&] { return handler->resolvers.size() == 1; }));
    auto resolver = handler->resolvers[0];
    int cancelCalls = 0;
    platform::ErrorPtr cancelError;
    resolver->resolveByCancellingOperationWithCompletionHandler(resolver->conflictingOperations()[0], [&](const platform::ErrorPtr& error) {
        cancelError = error;
        ++cancelCalls;
    });
    ASSERT_TRUE(pumpUntil([&] { return cancelCalls == 1; }));
    EXPECT_TRUE(cancelError);
    EXPECT_FALSE(resolver->isResolved());
    EXPECT_EQ(result.calls, 0);

    int gaveUp = 0;
    // Giving up twice runs both of these completions, before any pumping, but the evaluation's own
    // completion once. A second call to give up is therefore allowed and does not end the play
    // again.
    resolver->ignoreConflictsWithCompletionHandler([&] { ++gaveUp; });
    resolver->ignoreConflictsWithCompletionHandler([&] { ++gaveUp; });
    EXPECT_EQ(gaveUp, 2);
    ASSERT_EQ(result.calls, 1) << "the caller hears the end once";
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), VNKLiveChannelMetadataPlayRequestEvaluatorErrorConflictAbandoned);
    EXPECT_FALSE(result.request);
    EXPECT_FALSE(resolver->timer());
    EXPECT_EQ(requestsFor("/livetv/dvrs").size(), 1u);
}

// A conflict screen that closes as soon as the user picks the recording to cancel lets the
// resolver go while the cancellation is on its way: the play still goes on once it succeeds.
TEST_F(TuningTest, ACancellationOutlivesTheScreenThatAskedForIt) {
    // Starts the cancellation and keeps no reference to the resolver, so the handler no longer
    // holds it once this method returns. The callback captures this, so the handler must live
    // until it has run; the test's own pointer to it sees to that.
    struct ClosingHandler : VNKLiveChannelPlaybackConflictHandler {
        void handleLiveChannelPlaybackConflictWithResolver(const std::shared_ptr<VNKLiveChannelPlaybackConflictResolver>& r) override {
            r->resolveByCancellingOperationWithCompletionHandler(r->conflictingOperations().at(0), [this](const platform::ErrorPtr& error) {
                ++cancelled;
                failed = error != nullptr;
            });
        }
        int cancelled = 0;
        bool failed = false;
    };
    auto closing = std::make_shared<ClosingHandler>();
    media.scriptDVRs({"7"});
    media.scriptTune("7", "5.1", conflicting());
    // Holding the DELETE's answer gives a fixed point between the cancellation being sent and its
    // success. In that gap the tune answer is switched for the retry.
    media.holdAnswers("/media/grabbers/operations/busy");
    auto evaluator = evaluatorFor(airing(-60, 600));
    evaluator->playRequest()->setMediaSelectionOptions(VNKMediaSelectionOptions::initWithLiveChannelPlaybackConflictHandler(closing));
    Result result;
    evaluator->evaluateWithCompletionHandler(into(result));
    ASSERT_TRUE(pumpUntil([&] { return countOf(media, "/media/grabbers/operations/busy") == 1; }));
    media.scriptTune("7", "5.1", tuned());
    media.releaseAnswers("/media/grabbers/operations/busy");
    ASSERT_TRUE(pumpUntil([&] { return closing->cancelled == 1; }));
    EXPECT_FALSE(closing->failed);
    ASSERT_TRUE(pumpUntil([&] { return result.calls == 1; })) << "the tuner was freed but the play never went on";
    EXPECT_TRUE(std::dynamic_pointer_cast<VNKLivePlayQueuePlayRequest>(result.request));
    EXPECT_EQ(requestsFor("/livetv/dvrs/7/channels/5.1/tune").size(), 2u);
}

// A play whose options carry no conflict handler (as a controller's play command makes) has nobody
// to show the conflict to: it ends at once as given up, and nothing on the server is cancelled.
TEST_F(TuningTest, AConflictWithNobodyToResolveItEndsThePlayAsGivenUp) {
    media.scriptDVRs({"7"});
    media.scriptTune("7", "5.1", conflicting());
    auto evaluator = evaluatorFor(airing(-60, 600), false);
    Result result;
    evaluator->evaluateWithCompletionHandler(into(result));
    ASSERT_TRUE(pumpUntil([&] { return result.calls == 1; })) << "the play waited for an answer nobody gives";
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), VNKLiveChannelMetadataPlayRequestEvaluatorErrorConflictAbandoned);
    EXPECT_FALSE(result.request);
    // Two ends for one begin: the evaluation first ends quietly on the conflict, as it does with a
    // handler, and then with the error of the play given up. A delegate has to expect both.
    EXPECT_EQ(delegate->events, (std::vector<std::string>{"begin", "end", "end:error"}));
    EXPECT_TRUE(requestsFor("/media/grabbers/operations/busy").empty());
    EXPECT_EQ(requestsFor("/livetv/dvrs/7/channels/5.1/tune").size(), 1u);
}

// An operation's key is a path of the provider that tuned: a provider served from a host of its
// own is asked there, with its token, to cancel it, and the server, which may keep a recording at
// that very path, is not.
TEST_F(TuningTest, ACancelledOperationIsCancelledWhereItsProviderServesIt) {
    FakeMediaServer remote{std::nullopt, "provider-host"};
    auto arts = vn::make<VNKMediaProviderContentSource>(
        VNKModel::modelWithXMLString<VNKMediaProviderModel>(
            "<MediaProvider identifier=\"tv.vorn.providers.epg.remote\" title=\"Arts\" protocols=\"livetv\" baseURL=\"" + remote.baseURL() +
            "/provider\" token=\"remote-token\"/>"),
        server);
    auto answer = VNKModel::modelWithXMLString<VNKContainer>(conflicting());
    answer->updateParentReferencesForAllChildObjects();
    answer->setContentSource(arts);
    auto live = answer->childrenOfKind<VNKMediaSubscriptionModel>().at(0)->grabOperation();
    ASSERT_TRUE(live && live->conflictingOperations());
    int resolved = 0;
    // Adding the bool counts the calls that say the conflict was resolved; a call with false
    // leaves the count as it is.
    auto resolver =
        vn::make<VNKLiveChannelPlaybackConflictResolver>(arts, *live->conflictingOperations(), [&](bool yes) { resolved += yes; });
    int calls = 0;
    platform::ErrorPtr cancelError;
    resolver->resolveByCancellingOperationWithCompletionHandler(resolver->conflictingOperations().at(0),
                                                                [&](const platform::ErrorPtr& error) {
                                                                    cancelError = error;
                                                                    ++calls;
                                                                });
    ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
    EXPECT_FALSE(cancelError);
    EXPECT_EQ(resolved, 1);
    EXPECT_TRUE(requestsFor("/media/grabbers/operations/busy").empty()) << "the server was asked to cancel the provider's recording";
    std::vector<RecordedRequest> seen;
    // The base URL ends in /provider, yet the request arrives at /media/grabbers/operations/busy:
    // a key with a leading slash is taken from the root of the host and not appended to the base
    // path.
    for (auto& request : remote.requests())
        if (request.path == "/media/grabbers/operations/busy") seen.push_back(request);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "DELETE");
    EXPECT_EQ(seen[0].header("X-Vorn-Token"), std::optional<std::string>("remote-token"));
}

struct CountdownDelegate : VNKLiveChannelPlaybackConflictResolverDelegate {
    void liveChannelPlaybackConflictResolverDidUpdateTimeRemaining(VNKLiveChannelPlaybackConflictResolver&) override { ++ticks; }
    void liveChannelPlaybackConflictResolverDidTimeOut(VNKLiveChannelPlaybackConflictResolver&) override { ++timeouts; }
    int ticks = 0, timeouts = 0;
};

// The recording lasts an hour, so a small negative start gives one that is running and a positive
// start one that is still to come. It has no container or source, since the countdown needs just
// the times.
std::shared_ptr<VNKMediaGrabOperationModel> operationBeginningIn(double seconds) {
    return VNKModel::modelWithXMLString<VNKMediaGrabOperationModel>("<MediaGrabOperation key=\"/o\"><Video>" +
                                                                    airing(seconds, seconds + 3600) + "</Video></MediaGrabOperation>");
}

// The conflict screen shows the conflicting operations after the evaluation has let the tune
// answer go: their items still reach their server through that answer while the resolver lives.
TEST_F(TuningTest, TheResolverKeepsTheTuneAnswerOfItsOperations) {
    auto answer = VNKModel::modelWithXMLString<VNKContainer>(conflicting());
    answer->updateParentReferencesForAllChildObjects();
    answer->setContentSource(tv);
    auto live = answer->childrenOfKind<VNKMediaSubscriptionModel>().at(0)->grabOperation();
    ASSERT_TRUE(live && live->conflictingOperations());
    auto resolver = vn::make<VNKLiveChannelPlaybackConflictResolver>(tv, *live->conflictingOperations(), [](bool) {});
    // The weak reference watches the answer without keeping it. The live operation is dropped as
    // well, so from here on the answer survives through the resolver.
    std::weak_ptr<VNKContainer> released = answer;
    answer.reset();
    live.reset();
    EXPECT_FALSE(released.expired());
    auto film = resolver->conflictingOperations().at(0)->metadata();
    ASSERT_TRUE(film);
    EXPECT_TRUE(film->container());
    EXPECT_EQ(film->contentSource(), tv);
    resolver.reset();
    // The film is still held here, so an item alone does not keep its container: it reaches its
    // server only while something else owns the answer.
    EXPECT_TRUE(released.expired()) << "held for the resolver's lifetime only";
}

// The countdown runs to the earliest future begin: one update a second, then one time-out; with
// every conflicting recording running there is none. A resolver that goes away stops its timer.
TEST_F(TuningTest, TheCountdownTicksOnceASecondThenTimesOutOnce) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    // The manual clock goes in before the resolver is made, because the timer already exists when
    // construction ends.
    platform::dispatch::ScopedClock scoped(clock);
    // The recording that began a minute ago is passed over, and 4 s comes before 10 s whatever
    // their order in the list, so the deadline is at(4).
    auto resolver = vn::make<VNKLiveChannelPlaybackConflictResolver>(
        tv,
        VNKLiveChannelPlaybackConflictResolver::Operations{operationBeginningIn(-60), operationBeginningIn(10), operationBeginningIn(4)},
        [](bool) {});
    auto countdown = std::make_shared<CountdownDelegate>();
    resolver->setDelegate(countdown);
    ASSERT_TRUE(resolver->timeoutDate());
    EXPECT_EQ(resolver->timeoutDate()->timeIntervalSince1970(), std::stod(at(4)));
    EXPECT_GT(resolver->timeRemainingUntilTimeout(), 3);
    // Rounding down puts the deadline more than 3 and at most 4 s away, so the steps at 1, 2 and 3
    // s are updates and the one at 4 s is the time-out. The steps go on to 8 s, so that a further
    // update or a second time-out would be counted.
    for (int second = 0; second < 8; ++second) {
        clock->advance(1.0);
        platform::dispatch::RunLoop::main().drain();
    }
    EXPECT_EQ(countdown->ticks, 3);
    EXPECT_EQ(countdown->timeouts, 1);
    // Timing out is not resolving: the resolver reports it and the conflict stays open.
    EXPECT_FALSE(resolver->isResolved());
    EXPECT_EQ(resolver->timeRemainingUntilTimeout(), 0);

    auto running = vn::make<VNKLiveChannelPlaybackConflictResolver>(
        tv, VNKLiveChannelPlaybackConflictResolver::Operations{operationBeginningIn(-60)}, [](bool) {});
    EXPECT_FALSE(running->isFuture());
    EXPECT_FALSE(running->timer());
    EXPECT_EQ(running->timeRemainingUntilTimeout(), 0);

    auto leaving = vn::make<VNKLiveChannelPlaybackConflictResolver>(
        tv, VNKLiveChannelPlaybackConflictResolver::Operations{operationBeginningIn(5)}, [](bool) {});
    auto timer = leaving->timer();
    ASSERT_TRUE(timer && timer->isValid());
    leaving.reset();
    EXPECT_FALSE(timer->isValid());
}

// The server's events come on its event channel's own queue; the source's airing observers (the
// section browse and discover controllers, the live queue) live on the main thread and hear of an
// airing change there, and of no other provider event.
TEST_F(TuningTest, AnAiringChangeReachesItsObserverOnTheMainThread) {
    start();
    auto owner = std::make_shared<platform::runtime::Object>();
    // This counter is atomic because it would be written on another thread; heard is touched on
    // the main thread alone and needs no protection.
    std::atomic<int> offMain{0};
    int heard = 0;
    tv->observeAiringStartedOrStoppedEventWithOwner(*owner, [&] {
        if (!platform::runtime::MainThread::isCurrent()) {
            ++offMain;
            return;
        }
        ++heard;
    });
    media.sendMediaProviderContentNotification(2);
    media.sendMediaProviderContentNotification(1);
    // Either counter ends the wait, so a call on the wrong thread fails the check below instead of
    // running into the time limit.
    ASSERT_TRUE(pumpUntil([&] { return heard + offMain.load() > 0; }));
    // The wait ends at the first call. The drain then lets what is still queued run, so that a
    // second call, for the other notification, would show in the count.
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace vorn::test

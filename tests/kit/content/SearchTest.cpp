/*
 * Drives searches against two scripted fake servers and follows the answers as they become
 * metadata, then results, then sections. The server tests script the answers first, register the
 * servers with the manager, and then start a search on a single provider or on the controller that
 * joins several. A recording delegate notes the ends and resets from either level, and the tests
 * pump until it shows an end or until the providers reach a given state. The recurring rule is
 * that a started search reports one end, whether it ran out, was cancelled or had nobody to ask,
 * and that a search that was reset reports none.
 */
#include "kit/content/VNKSearchController.h"
#include "kit/content/VNKSearchProviders.h"
#include "kit/model/VNKMetadata.h"
#include "kit/servermanager/VNKServerManager.h"
#include "kit/storage/VNKStorageController.h"
#include "tests/kit/content/ContentTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using platform::foundation::Value;

namespace vorn::test {
namespace {

// Numbers the items with a counter shared by the whole run, so no two items have the same
// ratingKey or key and a merge can never come from equal keys. The first call gives "1" and
// "/library/metadata/1", since the counter moves on only after both strings are built.
std::shared_ptr<VNKMetadata> searchItem(int64_t type, std::optional<std::string> title, std::function<void(VNKMetadata&)> more = nullptr) {
    static int next = 1;
    auto metadata = vn::make<VNKMetadata>();
    metadata->ratingKey = std::to_string(next);
    metadata->key = "/library/metadata/" + std::to_string(next++);
    metadata->setType(VNKMetadataType(type));
    metadata->setTitle(std::move(title));
    // Runs last, so a caller's changes win over the defaults set above.
    if (more) more(*metadata);
    return metadata;
}

TEST(SearchResult, TheMergeTableDecidesWhenTwoItemsAreOneEntity) {
    // All episodes are titled "Pilot", so the title cannot tell them apart and the show, numbers
    // and date must decide. An aired value of "a" becomes 100.0, another string becomes 200.0, and
    // nullopt leaves the date unset.
    auto episode = [](std::string show, uint64_t season, uint64_t number, std::optional<std::string> aired) {
        return searchItem(4, "Pilot", [=](VNKMetadata& m) {
            m.setGrandparentTitle(show);
            m.setParentIndex(season);
            m.index = number;
            if (aired) m.originallyAvailableAt = platform::foundation::Date(aired == "a" ? 100.0 : 200.0);
        });
    };
    struct Case {
        const char* name;
        std::shared_ptr<VNKMetadata> first, second;
        bool merges;
    };
    // Zero counts as an unknown season or number. Lost 0/0 dated 100.0 twice merges by date, 100.0
    // against 200.0 does not, and with no dates there is nothing left to match on. An unknown year
    // is a wildcard, so 1979 merges with unset while 2001 and 2002 stay apart. Equal guids
    // outweigh the differing titles Alien and Aliens.
    const std::vector<Case> cases = {
        {"episodes by show, season and number", episode("Lost", 1, 1, std::nullopt), episode("Lost", 1, 1, std::nullopt), true},
        {"episodes of other shows", episode("Lost", 1, 1, "a"), episode("Found", 1, 1, "a"), false},
        {"unknown numbers fall back to the air date", episode("Lost", 0, 0, "a"), episode("Lost", 0, 0, "a"), true},
        {"unknown numbers and other air dates", episode("Lost", 0, 0, "a"), episode("Lost", 0, 0, "b"), false},
        {"unknown numbers and no air date", episode("Lost", 0, 0, std::nullopt), episode("Lost", 0, 0, std::nullopt), false},
        {"movie with an unknown year", searchItem(1, "Alien", [](VNKMetadata& m) { m.year = 1979; }), searchItem(1, "Alien"), true},
        {"movies of other years", searchItem(1, "Alien", [](VNKMetadata& m) { m.year = 2001; }),
         searchItem(1, "Alien", [](VNKMetadata& m) { m.year = 2002; }), false},
        {"equal guids", searchItem(1, "Alien", [](VNKMetadata& m) { m.guid = "g"; }),
         searchItem(1, "Aliens", [](VNKMetadata& m) { m.guid = "g"; }), true},
        {"other types", searchItem(1, "Alien"), searchItem(2, "Alien"), false},
        {"missing titles never match", searchItem(12, std::nullopt), searchItem(12, std::nullopt), false},
        {"tracks need album and artist",
         searchItem(10, "Song",
                    [](VNKMetadata& m) {
                        m.setParentTitle("A");
                        m.setGrandparentTitle("B");
                    }),
         searchItem(10, "Song",
                    [](VNKMetadata& m) {
                        m.setParentTitle("A");
                        // The title and the album are equal, so the artist alone keeps these two
                        // tracks apart.
                        m.setGrandparentTitle("C");
                    }),
         false},
    };
    for (const auto& c : cases) {
        // A fresh result for each row keeps earlier rows from influencing later ones. The first
        // item is taken in and the second is added only if it matches, so a size of 2 means merged
        // and 1 means refused.
        auto result = vn::make<VNKSearchResult>();
        result->addMetadata(c.first);
        result->addMetadata(c.second);
        EXPECT_EQ(result->metadata().size() == 2, c.merges) << c.name;
    }

    // A section keeps to one kind of result.
    auto section = vn::make<VNKSearchSection>("Movies", "movies");
    auto movie = vn::make<VNKSearchResult>(), show = vn::make<VNKSearchResult>(), again = vn::make<VNKSearchResult>();
    movie->addMetadata(searchItem(1, "Alien"));
    show->addMetadata(searchItem(2, "Lost"));
    again->addMetadata(searchItem(1, "Alien"));
    // The first result fixes the section's kind. The show is then turned away, and the second
    // Alien joins the first instead of standing beside it, which leaves one result holding two
    // items.
    section->addResult(movie);
    section->addResult(show);
    section->addResult(again);
    // Must be an ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(section->results().size(), 1u);
    EXPECT_EQ(section->results().front()->metadata().size(), 2u);
}

// Serves as delegate for a controller and for a single provider, with both writing to the same
// members. Attach it at one level at a time, or the ends of a provider and of its controller can
// no longer be told apart.
struct SearchRecordingDelegate : VNKSearchControllerDelegate, VNKSearchProviderDelegate {
    void searchControllerDidEndSearchWithStringWasCancelled(VNKSearchController&, const std::string&, bool cancelled) override {
        ends.push_back(cancelled);
    }
    void searchControllerDidReset(VNKSearchController&) override { ++resets; }
    void searchControllerDidUpdateResults(VNKSearchController&) override { ++updates; }
    void searchProviderDidEndSearchWithStringWasCancelled(VNKSearchProvider&, const std::string&, bool cancelled) override {
        ends.push_back(cancelled);
    }
    void searchProviderDidReset(VNKSearchProvider&) override { ++resets; }
    // One entry for each reported end, in order: false for a search that ran out, true for a
    // cancelled one. Comparing the whole vector therefore checks both the kind of end and that
    // there was just one.
    std::vector<bool> ends;
    int resets = 0, updates = 0;
};

// Adds a manager and a second server to the content fixture. The controller starts out null and is
// made by each test that needs one, after the servers are registered.
class SearchTest : public ContentTest {
protected:
    SearchTest() {
        // The list of resource controllers is empty, so the servers a test searches are the ones
        // it registers through add().
        manager = vn::make<VNKServerManager>(
            "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
            std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
    }
    // This body runs before the members and the base are destroyed. The controller is let go
    // first, and the save scheduler is then given an empty block while the manager that owns it
    // still exists.
    ~SearchTest() override {
        controller.reset();
        manager->saveScheduler()->scheduleSync([] {});
    }
    // Registers the fake server's local address under the identifier, looks the device up again by
    // that identifier and activates it. The identifier also serves as the descriptor's second
    // argument. A true value from activate() means failure, which is recorded without stopping the
    // test.
    std::shared_ptr<VNKServerDevice> add(const FakeMediaServer& service, const std::string& identifier) {
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        manager->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", service.port(), service.secure()), descriptor);
        auto device = std::dynamic_pointer_cast<VNKServerDevice>(manager->deviceWithIdentifier(identifier));
        EXPECT_FALSE(activate(device));
        return device;
    }
    // Matches the whole path and leaves the query out of it, so "/search" does not count requests
    // for "/hubs/search".
    static std::vector<RecordedRequest> requestsOf(const FakeMediaServer& service, const std::string& path) {
        std::vector<RecordedRequest> out;
        for (auto& request : service.requests())
            if (request.path == path) out.push_back(request);
        return out;
    }

    // The controller asks this server at "/search", while it asks the other one at "/hubs/search".
    // Registering both covers the two kinds of provider in one search.
    FakeMediaServer old{std::nullopt, "server-2", "0.9.15.0"};
    std::shared_ptr<VNKServerManager> manager;
    std::shared_ptr<VNKSearchController> controller;
    std::shared_ptr<SearchRecordingDelegate> delegate = std::make_shared<SearchRecordingDelegate>();
};

TEST_F(SearchTest, EachServerIsAskedItsOwnWayAndTheSectionsMergeByIdentifier) {
    media.script("/hubs/search",
                 ScriptedAnswer(200, R"(<MediaContainer size="1"><Hub hubIdentifier="movies" title="Movies" size="1">)"
                                     R"(<Video ratingKey="1" key="/library/metadata/1" type="movie" title="Alien" year="1979"/>)"
                                     R"(</Hub></MediaContainer>)"));
    // The film has no year here and 1979 on the other server, which still merges. Of the two
    // Provider entries only the first is to be followed; "/system/search" must be left alone.
    old.script("/search", ScriptedAnswer(200, R"(<MediaContainer size="4">)"
                                              R"(<Video ratingKey="7" key="/library/metadata/7" type="movie" title="Alien"/>)"
                                              R"(<Directory ratingKey="8" key="/library/metadata/8" type="show" title="Alien Worlds"/>)"
                                              R"(<Provider key="/system/providers/extra/search" machineIdentifier="" title="Extra"/>)"
                                              R"(<Provider key="/system/search" title="Channels"/>)"
                                              R"(</MediaContainer>)"));
    // The delay keeps the followed provider open after the main answer is in, so an end reported
    // on the main answer alone would come too early.
    old.script("/system/providers/extra/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)", "text/xml", {}, 0.2));
    add(media, "server-1");
    add(old, "server-2");
    controller = vn::make<VNKSearchController>(manager);
    controller->setDelegate(delegate);
    // A string of spaces counts as no search: it resets the controller within the call and no
    // request goes out.
    controller->beginSearchWithString("  ");
    EXPECT_EQ(delegate->resets, 1);
    EXPECT_TRUE(requestsFor("/hubs/search").empty()) << "a blank string sends nothing";

    controller->beginSearchWithString("alien");
    ASSERT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); }));
    // Two servers and a followed provider together give a single end.
    EXPECT_EQ(delegate->ends, std::vector<bool>{false});
    EXPECT_EQ(requestsOf(old, "/system/providers/extra/search").size(), 1u) << "the end comes after the followed provider";
    EXPECT_TRUE(requestsOf(old, "/system/search").empty());
    const auto hubSearches = requestsFor("/hubs/search");
    ASSERT_EQ(hubSearches.size(), 1u) << "the server heard:\n" << requestLines(media.requests());
    // rfind with position 0 finds the text only at the very start, so this pins the order of the
    // first parameters: the query, then the limit, then the rest.
    EXPECT_EQ(hubSearches.front().query.rfind("query=alien&limit=10&", 0), 0u) << hubSearches.front().query;
    auto legacy = requestsOf(old, "/search");
    ASSERT_EQ(legacy.size(), 1u);
    EXPECT_NE(legacy.front().query.find("limit=10"), std::string::npos);

    auto sections = controller->sections();
    ASSERT_TRUE(sections);
    std::vector<std::string> identifiers;
    for (auto& section : *sections) identifiers.push_back(section->identifier().value_or(""));
    // One section for the film and at least one more for the show. The order is checked only for
    // the first.
    ASSERT_GE(identifiers.size(), 2u);
    EXPECT_EQ(identifiers[0], "movies");
    auto movies = sections->front();
    ASSERT_EQ(movies->results().size(), 1u) << "the same film on two servers is one result";
    // Both copies stay in the merged result, one for each server, so neither source is lost.
    EXPECT_EQ(movies->results().front()->metadata().size(), 2u);
    EXPECT_FALSE(movies->subtitle()) << "one kind of source: no subtitle";
}

TEST_F(SearchTest, ChannelsAreSearchedWithoutALimitAndOnlyProvidersWithoutAMachineAreFollowed) {
    // Entry B differs from A in carrying a machineIdentifier attribute, and that is what keeps it
    // from being requested.
    media.script("/system/search", ScriptedAnswer(200, R"(<MediaContainer size="2">)"
                                                       R"(<Provider key="/system/channels/a/search" title="A"/>)"
                                                       R"(<Provider key="/system/channels/b/search" machineIdentifier="" title="B"/>)"
                                                       R"(</MediaContainer>)"));
    media.script("/hubs/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    auto server = add(media, "server-1");
    auto channels = vn::make<VNKChannelSearchProvider>(server->defaultContentSource());
    channels->setDelegate(delegate);
    channels->beginSearchWithString("news");
    ASSERT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); }));
    const auto channelSearches = requestsFor("/system/search");
    ASSERT_EQ(channelSearches.size(), 1u) << "the server heard:\n" << requestLines(media.requests());
    const std::string channelQuery = channelSearches.front().query;
    EXPECT_EQ(channelQuery.rfind("query=news", 0), 0u);
    // The hub and legacy searches send limit=10, but a channel search must not send a limit at
    // all.
    EXPECT_EQ(channelQuery.find("limit="), std::string::npos) << channelQuery;
    EXPECT_EQ(requestsFor("/system/channels/a/search").size(), 1u);
    EXPECT_TRUE(requestsFor("/system/channels/b/search").empty());

    // A search of everything takes in the channels of a server that lets the user reach them.
    controller = vn::make<VNKSearchController>(manager);
    controller->setShouldSearchChannels(true);
    // Asks for the providers anew on each call, so it sees the server's info as it stands at that
    // moment. The cast picks out channel providers and gives null for the other kinds.
    auto searchesChannels = [&] {
        auto providers = controller->searchProvidersForServer(server);
        return std::any_of(providers.begin(), providers.end(),
                           [](const auto& provider) { return std::dynamic_pointer_cast<VNKChannelSearchProvider>(provider) != nullptr; });
    };
    // The controller's own switch is already on, so from here the server's permission alone
    // changes the outcome.
    server->info()->setObjectForKeyedSubscript(Value(false), "allowsChannelAccess");
    EXPECT_FALSE(searchesChannels());
    server->info()->setObjectForKeyedSubscript(Value(true), "allowsChannelAccess");
    EXPECT_TRUE(searchesChannels());
}

// The additional provider dropped while it was the last one searching: nothing is left whose end
// would end the search, so dropping it ends it.
TEST_F(SearchTest, DroppingTheLastSearchingProviderEndsTheSearch) {
    media.script("/hubs/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    old.script("/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    // The long delay keeps the additional provider searching after the quick answers have come in.
    old.script("/hubs/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)", "text/xml", {}, 2.0));
    add(media, "server-1");
    auto browsed = add(old, "server-2");
    controller = vn::make<VNKSearchController>(manager);
    controller->setDelegate(delegate);
    controller->setAdditionalSearchProvider(vn::make<VNKHubSearchProvider>(browsed->defaultContentSource()));
    controller->beginSearchWithString("alien");
    // Providers that have ended leave the list, so a size of one means that a single provider is
    // still searching. The null check comes first because the list itself may be absent.
    ASSERT_TRUE(pumpUntil([&] { return controller->searchProviders() && controller->searchProviders()->size() == 1; }));
    ASSERT_TRUE(delegate->ends.empty()) << "the additional provider is meant to be still searching";
    // Nothing is pumped after this call, so the end must be reported from within it.
    controller->setAdditionalSearchProvider(nullptr);
    EXPECT_EQ(delegate->ends, std::vector<bool>{false});
}

TEST_F(SearchTest, AResetIgnoresALateAnswerAndACancelWithoutProvidersSaysNothing) {
    media.script("/hubs/search", ScriptedAnswer(200,
                                                R"(<MediaContainer size="1"><Hub hubIdentifier="movies" title="Movies" size="1">)"
                                                R"(<Video ratingKey="1" key="/library/metadata/1" type="movie" title="Alien"/>)"
                                                R"(</Hub></MediaContainer>)",
                                                "text/xml", {}, 0.3));
    auto server = add(media, "server-1");
    auto provider = vn::make<VNKHubSearchProvider>(server->defaultContentSource());
    provider->setDelegate(delegate);
    provider->beginSearchWithString("alien");
    // Proves that a request is under way; without it the reset below would have nothing to drop.
    ASSERT_EQ(provider->networkTasks().size(), 1u);
    provider->reset();
    EXPECT_EQ(delegate->resets, 1);
    EXPECT_TRUE(provider->networkTasks().empty());
    // The same answer, now on time for a search that is listed.
    provider->beginSearchWithString("alien");
    // Both searches use the same string, so the string cannot mark the first answer as stale. It
    // is ignored because its task is no longer listed.
    ASSERT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); }));
    EXPECT_EQ(delegate->ends, std::vector<bool>{false}) << "the reset search reported no end";
    ASSERT_EQ(provider->sections().size(), 1u);
    // A single result shows that the answer was taken in once.
    EXPECT_EQ(provider->sections().front()->results().size(), 1u);

    controller = vn::make<VNKSearchController>(manager);
    controller->setDelegate(delegate);
    controller->cancelSearch();
    // The delegate still holds the end noted by the provider, so a size of 1 means that the
    // controller's cancel added nothing.
    EXPECT_EQ(delegate->ends.size(), 1u);
}

// A cancel ends the search there and then: the providers' cancelled answers, arriving later, do
// not end it a second time as if it had run to its end.
TEST_F(SearchTest, ACancelledSearchEndsOnceAndACancelAfterItSaysNothing) {
    // Both answers are held back so that neither server has finished when the cancel comes.
    media.script("/hubs/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)", "text/xml", {}, 2.0));
    old.script("/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)", "text/xml", {}, 2.0));
    add(media, "server-1");
    add(old, "server-2");
    controller = vn::make<VNKSearchController>(manager);
    controller->setDelegate(delegate);
    controller->beginSearchWithString("alien");
    ASSERT_TRUE(controller->searchProviders());
    // A copy, because the controller's list may change on cancel while the test still has to watch
    // these same providers.
    auto providers = *controller->searchProviders();
    ASSERT_EQ(providers.size(), 2u);
    controller->cancelSearch();
    // Checked without pumping: the cancelled end is reported inside cancelSearch() and does not
    // wait for the network.
    EXPECT_EQ(delegate->ends, std::vector<bool>{true});
    // Empty task lists show that the late answers have been dealt with. Only then does the next
    // check prove that they add no second end.
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(providers.begin(), providers.end(), [](const VNKSearchProviderPtr& provider) {
            // The cast is unchecked and relies on both listed providers being of this type.
            return std::static_pointer_cast<VNKContentSourceSearchProvider>(provider)->networkTasks().empty();
        });
    })) << "the cancelled requests answer";
    EXPECT_EQ(delegate->ends, std::vector<bool>{true});
    controller->cancelSearch();
    EXPECT_EQ(delegate->ends, std::vector<bool>{true});
}

// Only the search's own answer names providers to follow: a followed provider whose answer names
// itself again would otherwise be asked for ever, and the search would never end.
TEST_F(SearchTest, TheLegacySearchFollowsOnlyTheProvidersItsOwnAnswerNames) {
    old.script("/search", ScriptedAnswer(200, R"(<MediaContainer size="1">)"
                                              R"(<Provider key="/system/providers/extra/search" title="Extra"/>)"
                                              R"(</MediaContainer>)"));
    // This answer names its own path again, which would start an endless chain if followed answers
    // were searched for providers too. It also holds a film, to show that its items are kept.
    old.script("/system/providers/extra/search",
               ScriptedAnswer(200, R"(<MediaContainer size="2">)"
                                   R"(<Video ratingKey="7" key="/library/metadata/7" type="movie" title="Alien"/>)"
                                   R"(<Provider key="/system/providers/extra/search" title="Extra"/>)"
                                   R"(</MediaContainer>)"));
    auto server = add(old, "server-2");
    auto provider = vn::make<VNKLegacySearchProvider>(server->defaultContentSource());
    provider->setDelegate(delegate);
    provider->beginSearchWithString("alien");
    // The second condition is a way out: if the provider kept following itself, pumping stops at
    // the third request and the checks below fail, instead of the test waiting for an end that
    // never comes.
    ASSERT_TRUE(pumpUntil([&] { return !delegate->ends.empty() || requestsOf(old, "/system/providers/extra/search").size() > 2; }));
    EXPECT_EQ(delegate->ends, std::vector<bool>{false});
    EXPECT_EQ(requestsOf(old, "/system/providers/extra/search").size(), 1u);
    ASSERT_TRUE(provider->sectionWithIdentifier("movies"));
    EXPECT_EQ(provider->sectionWithIdentifier("movies")->results().size(), 1u) << "the followed answer's items still count";
}

// A source that cannot take a search: either it has no search path or it makes no request.
struct UnsearchableSource : VNKContentSource {
    explicit UnsearchableSource(std::string path) : path_(std::move(path)) {}
    int64_t type() const override { return VNKContentSourceTypeServer; }
    std::string identifier() const override { return "unsearchable"; }
    std::shared_ptr<VNKServer> server() const override { return nullptr; }
    bool providesProtocol(int64_t) const override { return false; }
    // An empty path means that the feature is unsupported. A path that is set claims support, and
    // the failure then comes only when the request is made.
    bool supportsFeature(int64_t) const override { return !path_.empty(); }
    std::string pathForFeature(int64_t) const override { return path_; }
    // Returns no task and never calls the completion, so a provider that waited for the completion
    // would never end.
    std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string&, const std::string&, const platform::foundation::Dictionary*, RequestModifier, ContainerCompletion) override {
        return nullptr;
    }
    const std::string path_;
};

// A provider that sends nothing has nothing to wait for: it ends at once, and the search of
// everything still ends when the servers have answered.
TEST_F(SearchTest, AProviderThatCannotAskEndsItsSearchAtOnce) {
    for (const std::string path : {"", "/hubs/search"}) {
        // A new delegate for each path, so the end of the first round cannot pass for the end of
        // the second.
        auto ends = std::make_shared<SearchRecordingDelegate>();
        auto provider = vn::make<VNKHubSearchProvider>(std::make_shared<UnsearchableSource>(path));
        provider->setDelegate(ends);
        provider->beginSearchWithString("alien");
        // Nothing is pumped before this, so the end must have come during beginSearchWithString().
        EXPECT_EQ(ends->ends, std::vector<bool>{false}) << "path \"" << path << "\"";
    }

    media.script("/hubs/search", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"));
    add(media, "server-1");
    controller = vn::make<VNKSearchController>(manager);
    controller->setDelegate(delegate);
    // This provider ends while the search is still being started. The controller must not lose
    // count over it: the vector checked below allows one end, neither missing nor doubled.
    controller->setAdditionalSearchProvider(vn::make<VNKHubSearchProvider>(std::make_shared<UnsearchableSource>("")));
    controller->beginSearchWithString("alien");
    EXPECT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); })) << "the search never ended";
    EXPECT_EQ(delegate->ends, std::vector<bool>{false});
}

TEST_F(SearchTest, ASearchWithNoServerToAskEndsAtOnce) {
    // No server has been added, so the controller has no provider whose end it could wait for and
    // must report the end itself.
    controller = vn::make<VNKSearchController>(manager);
    controller->setDelegate(delegate);
    controller->beginSearchWithString("alien");
    EXPECT_EQ(delegate->ends, std::vector<bool>{false});
    controller->cancelSearch();
    EXPECT_EQ(delegate->ends, std::vector<bool>{false}) << "an ended search has nothing to cancel";
}

// The browsed source's provider had ended before the reset: its results of the old string must go
// with the reset like everyone else's.
TEST_F(SearchTest, AResetClearsTheAdditionalProvidersResultsToo) {
    media.script("/hubs/search", ScriptedAnswer(200, R"(<MediaContainer size="1"><Hub hubIdentifier="movies" title="Movies" size="1">)"
                                                     R"(<Video ratingKey="1" key="/library/metadata/1" type="movie" title="Alien"/>)"
                                                     R"(</Hub></MediaContainer>)"));
    auto browsed = add(media, "server-1");
    controller = vn::make<VNKSearchController>(manager);
    controller->setDelegate(delegate);
    auto additional = vn::make<VNKHubSearchProvider>(browsed->defaultContentSource());
    controller->setAdditionalSearchProvider(additional);
    controller->beginSearchWithString("alien");
    ASSERT_TRUE(pumpUntil([&] { return !delegate->ends.empty(); }));
    // Makes sure there are results to clear, since the emptiness checked after the reset would
    // otherwise prove nothing.
    ASSERT_FALSE(additional->sections().empty());
    controller->reset();
    EXPECT_TRUE(additional->sections().empty());
    auto sections = controller->sections();
    // Having no list and having an empty one are both accepted. The message reads the size only
    // when the check fails, and in that case the pointer is not null.
    EXPECT_TRUE(!sections || sections->empty()) << "the old string's results still show: " << sections->size();
    // The string is forgotten along with the results.
    EXPECT_FALSE(additional->currentString());
}

}  // namespace
}  // namespace vorn::test

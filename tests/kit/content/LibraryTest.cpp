#include "kit/Foundation/StringAdditions.h"
#include "kit/content/VNKContentSection.h"
#include "kit/content/VNKLibraryListController.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/content/VNKURIGenerator.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/servers/VNKDeviceManager.h"
#include "platform/runtime/Runtime.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeSyncController.h"

#include <gtest/gtest.h>

using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace vorn::test {
namespace {

const char* kSections = R"(<MediaContainer size="2">)"
                        R"(<Directory key="3" uuid="u-photos" title="Photos" type="photo"/>)"
                        R"(<Directory key="1" uuid="u-films" title="Films" type="movie"/>)"
                        R"(</MediaContainer>)";

struct CountingListDelegate : VNKLibraryListControllerDelegate {
    void libraryListControllerDidUpdate(VNKLibraryListController&) override { ++updates; }
    int updates = 0;
};

class LibraryTest : public ContentTest {
protected:
    LibraryTest() { media.script("/library/sections", ScriptedAnswer(200, kSections)); }
    std::shared_ptr<VNKLibraryListController> listController(const std::shared_ptr<CountingListDelegate>& delegate) {
        auto list = vn::make<VNKLibraryListController>(manager, source);
        list->setDelegate(delegate);
        return list;
    }
    bool update(const std::shared_ptr<VNKLibraryListController>& list) {
        bool done = false;
        list->updateWithCompletionHandler([&](const platform::ErrorPtr&) { done = true; });
        return pumpUntil([&] { return done; });
    }
    std::shared_ptr<VNKLibraryManager> manager = vn::make<VNKLibraryManager>();
};

TEST_F(LibraryTest, AReachableServerRefreshesItsLibrariesForLookUpsByKeyAndUUID) {
    auto serverManager = vn::make<platform::runtime::Object>();
    manager->setServerManager(serverManager);
    ContainerAnswer first;
    source->containerWithPathCompletionHandler("/hubs", collect(first));
    ASSERT_TRUE(pumpUntil([&] { return first.calls == 1 && server->state() == VNKDeviceState::Online; }));
    auto center = platform::foundation::NotificationCenter::defaultCenter();
    center->post(VNKDeviceManagerDidUpdateDevice, serverManager,
                 Dictionary{{"device", Value(std::static_pointer_cast<platform::runtime::Object>(server))}});
    center->post(VNKDeviceManagerDidUpdateDevice, vn::make<platform::runtime::Object>(),
                 Dictionary{{"device", Value(std::static_pointer_cast<platform::runtime::Object>(server))}});
    center->post(VNKDeviceManagerDidUpdateDevice, serverManager, Dictionary{{"device", Value(serverManager)}});
    ASSERT_TRUE(pumpUntil([&] { return manager->libraryWithKeyFromContentSource("1", *source) != nullptr; }));
    EXPECT_EQ(requestsFor("/library/sections").size(), 1u) << "only the manager's own notice about a server counts";
    EXPECT_EQ(manager->libraryWithKeyFromContentSource("1", *source)->uuid, "u-films");
    EXPECT_EQ(manager->libraryWithUUIDFromContentSource("u-photos", *source)->key, "3");
    EXPECT_FALSE(manager->libraryWithKeyFromContentSource("9", *source));
}

// The channels of a server are offered (listed, searched) only when its root answer lets the user
// reach them.
TEST_F(LibraryTest, ChannelAccessFollowsTheServersRootAnswer) {
    auto list = listController(std::make_shared<CountingListDelegate>());
    EXPECT_FALSE(list->allowsChannelAccess());
    server->info()->setObjectForKeyedSubscript(Value(true), "allowsChannelAccess");
    EXPECT_TRUE(list->allowsChannelAccess());
    EXPECT_TRUE(server->valueForKey("allowsChannelAccess").boolValue());
    server->info()->setObjectForKeyedSubscript(Value(false), "allowsChannelAccess");
    EXPECT_FALSE(list->allowsChannelAccess());
}

TEST_F(LibraryTest, ListControllersOfOneServerShareOneUpdateAndACreatedLibrary) {
    auto firstDelegate = std::make_shared<CountingListDelegate>(), secondDelegate = std::make_shared<CountingListDelegate>();
    auto first = listController(firstDelegate), second = listController(secondDelegate);
    ASSERT_TRUE(update(first));
    EXPECT_EQ(requestsFor("/library/sections").size(), 1u);
    EXPECT_EQ(firstDelegate->updates, 1);
    EXPECT_EQ(secondDelegate->updates, 1) << "the other list takes the update without asking and without echo";
    EXPECT_TRUE(second->isLoaded());
    ASSERT_TRUE(second->libraryWithKey("1"));

    media.script(
        "/library/sections",
        ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory key="4" uuid="u-new" title="Albums" type="photo"/></MediaContainer>)"));
    std::shared_ptr<VNKLibrary> created;
    first->createPhotoLibraryWithName("Albums",
                                      [&](const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr&) { created = library; });
    ASSERT_TRUE(pumpUntil([&] { return created != nullptr; }));
    auto request = requestsFor("/library/sections").back();
    EXPECT_EQ(request.method, "POST");
    for (const char* part : {"name=Albums", "type=photo", "agent=com.vornapp.agents.none", "scanner=Vorn%20Photo%20Scanner", "language=xn",
                             "location=Albums", "relative=1"})
        EXPECT_NE(request.query.find(part), std::string::npos) << part << " in " << request.query;
    std::vector<std::string> titles;
    auto shown = second->libraries();
    ASSERT_TRUE(shown);
    for (auto& library : *shown) titles.push_back(library->title().value_or(""));
    EXPECT_EQ(titles, std::vector<std::string>({"Albums", "Films", "Photos"})) << "both lists show it at once, sorted by title";
    EXPECT_FALSE(manager->libraryWithKeyFromContentSource("4", *source)) << "the manager knows it only after its next refresh";
}

// Camera upload makes its photo library from a list that may not have loaded (or whose last
// refresh failed), and then switches the library's photo tagging on.
TEST_F(LibraryTest, ALibraryCreatedFromAListNotYetLoadedStillKnowsItsServer) {
    auto list = listController(std::make_shared<CountingListDelegate>());
    media.script(
        "/library/sections",
        ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory key="4" uuid="u-new" title="Albums" type="photo"/></MediaContainer>)"));
    std::shared_ptr<VNKLibrary> created;
    list->createPhotoLibraryWithName("Albums",
                                     [&](const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr&) { created = library; });
    ASSERT_TRUE(pumpUntil([&] { return created != nullptr; }));
    ASSERT_TRUE(list->libraryWithKey("4"));
    EXPECT_TRUE(created->device() == std::static_pointer_cast<VNKServer>(server)) << "the created library lost its server";
    platform::ErrorPtr error = platform::Error::make("unset", 0);
    list->setPhotoAutoTaggingEnabledForLibrary(true, created, [&](const platform::ErrorPtr& e) { error = e; });
    ASSERT_TRUE(pumpUntil([&] { return !error || error->domain() != "unset"; }));
    EXPECT_FALSE(error) << error->description();
    EXPECT_EQ(requestsFor("/library/sections/4/prefs").size(), 1u);
}

// The manager's list is whichever server answered last: a library made on another server is not
// one of that list's.
TEST_F(LibraryTest, ALibraryCreatedOnOneServerStaysOutOfAnotherServersList) {
    FakeMediaServer other{std::nullopt, "server-2"};
    other.script("/library/sections",
                 ScriptedAnswer(
                     200, R"(<MediaContainer size="1"><Directory key="7" uuid="u-music" title="Music" type="artist"/></MediaContainer>)"));
    auto second = serverFor(other, VNKDeviceType::Standard, "server-2");
    auto here = listController(std::make_shared<CountingListDelegate>());
    auto there = vn::make<VNKLibraryListController>(manager, second->defaultContentSource());
    ASSERT_TRUE(update(here));
    ASSERT_TRUE(update(there));

    media.script(
        "/library/sections",
        ScriptedAnswer(200, R"(<MediaContainer size="1"><Directory key="4" uuid="u-new" title="Albums" type="photo"/></MediaContainer>)"));
    std::shared_ptr<VNKLibrary> created;
    here->createPhotoLibraryWithName("Albums",
                                     [&](const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr&) { created = library; });
    ASSERT_TRUE(pumpUntil([&] { return created != nullptr; }));
    auto titlesOf = [](const VNKLibraryListController& list) {
        std::vector<std::string> titles;
        for (auto& library : list.libraries().value_or(std::vector<std::shared_ptr<VNKLibrary>>{}))
            titles.push_back(library->title().value_or(""));
        return titles;
    };
    EXPECT_EQ(titlesOf(*here), std::vector<std::string>({"Albums", "Films", "Photos"}));
    EXPECT_EQ(titlesOf(*there), std::vector<std::string>({"Music"}));
    auto later = vn::make<VNKLibraryListController>(manager, second->defaultContentSource());
    EXPECT_EQ(titlesOf(*later), std::vector<std::string>({"Music"})) << "a new list of the other server starts from the manager's";
}

// A server that turns reachable while a screen asks for its libraries is refreshed twice at once;
// the answers may come in either order.
TEST_F(LibraryTest, AnOlderRefreshAnsweredAfterANewerOneKeepsTheNewerSections) {
    auto sections = [](std::vector<std::string> keys) {
        auto container = vn::make<VNKLibrariesContainer>();
        std::vector<VNKModelPtr> children;
        for (auto& key : keys) {
            auto library = vn::make<VNKLibrary>();
            library->key = key;
            library->uuid = "u-" + key;
            children.push_back(library);
        }
        container->setChildren(std::move(children));
        return container;
    };
    for (const bool olderFails : {false, true}) {
        SCOPED_TRACE(olderFails ? "the older refresh fails" : "the older refresh lists fewer sections");
        auto fake = FakeContentSource::serverLibrary();
        fake->identifier_ = "server-9";
        int answers = 0;
        manager->refreshLibrariesForContentSource(fake, [&](auto&&...) { ++answers; });
        manager->refreshLibrariesForContentSource(fake, [&](auto&&...) { ++answers; });
        ASSERT_EQ(fake->requests.size(), 2u);
        auto newer = sections({"1", "2"});
        std::exchange(fake->requests[1].completion, nullptr)(nullptr, newer, nullptr);
        if (olderFails)
            std::exchange(fake->requests[0].completion, nullptr)(nullptr, nullptr, platform::Error::make("NSURLErrorDomain", -1001));
        else
            std::exchange(fake->requests[0].completion, nullptr)(nullptr, sections({"1"}), nullptr);
        EXPECT_EQ(answers, 2) << "every refresh completes";
        EXPECT_TRUE(manager->libraryWithKeyFromContentSource("2", *fake)) << "the newer answer's section stays known";
        EXPECT_TRUE(manager->libraryWithUUIDFromContentSource("u-1", *fake));
        EXPECT_EQ(manager->librariesContainer(), newer);

        // The same for one list's own updates.
        auto delegate = std::make_shared<CountingListDelegate>();
        auto list = vn::make<VNKLibraryListController>(manager, fake);
        list->setDelegate(delegate);
        answers = 0;
        list->updateWithCompletionHandler([&](const platform::ErrorPtr&) { ++answers; });
        list->updateWithCompletionHandler([&](const platform::ErrorPtr&) { ++answers; });
        ASSERT_EQ(fake->requests.size(), 4u);
        std::exchange(fake->requests[3].completion, nullptr)(nullptr, sections({"1", "2"}), nullptr);
        if (olderFails)
            std::exchange(fake->requests[2].completion, nullptr)(nullptr, nullptr, platform::Error::make("NSURLErrorDomain", -1001));
        else
            std::exchange(fake->requests[2].completion, nullptr)(nullptr, sections({"1"}), nullptr);
        EXPECT_EQ(answers, 2);
        EXPECT_TRUE(list->isLoaded());
        ASSERT_TRUE(list->libraries());
        EXPECT_TRUE(list->libraryWithKey("2")) << "the list shows the newer answer";
    }
}

TEST_F(LibraryTest, AFailedRefreshEmptiesTheListAndStillTellsTheDelegate) {
    auto delegate = std::make_shared<CountingListDelegate>();
    auto list = listController(delegate);
    ASSERT_TRUE(update(list));
    media.script("/library/sections", ScriptedAnswer(500));
    ASSERT_TRUE(update(list));
    EXPECT_EQ(delegate->updates, 2);
    EXPECT_TRUE(list->isLoaded());
    EXPECT_FALSE(list->libraries());
    EXPECT_FALSE(manager->libraryWithKeyFromContentSource("1", *source));
}

TEST_F(LibraryTest, WithNothingToAskEveryCallStillAnswersWithAnError) {
    auto list = vn::make<VNKLibraryListController>(nullptr, source);
    int answers = 0;
    list->updateWithCompletionHandler([&](const platform::ErrorPtr& error) { answers += error ? 1 : 100; });
    list->createPhotoLibraryWithName("Camera", [&](const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr& error) {
        answers += error && !library ? 1 : 100;
    });
    list->setPhotoAutoTaggingEnabledForLibrary(true, nullptr, [&](const platform::ErrorPtr& error) { answers += error ? 1 : 100; });
    manager->refreshLibrariesForContentSource(nullptr, [&](const std::shared_ptr<VNKLibrariesContainer>& container,
                                                           const platform::ErrorPtr& error) { answers += error && !container ? 1 : 100; });
    manager->createLibrary(
        "Camera", 13, "a", "s", "xn", "Camera", true, nullptr,
        [&](const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr& error) { answers += error && !library ? 1 : 100; });
    EXPECT_EQ(answers, 5);
    EXPECT_FALSE(list->isLoaded());
    EXPECT_TRUE(media.requests().empty());
}

// A screen may keep a source after its device was removed or replaced: whoever asks it still
// hears back, once, later and on the main thread, as from a server with no connection.
TEST_F(LibraryTest, ASourceWhoseServerIsGoneAnswersEachRequestOnceWithNoConnection) {
    auto orphan = std::make_shared<VNKServerContentSource>(std::weak_ptr<VNKServerDevice>{});
    struct Answers {
        const char* caller;
        int calls = 0;
        platform::ErrorPtr error;
        bool onMain = true;
        void note(const platform::ErrorPtr& e) {
            ++calls;
            error = e;
            onMain = onMain && platform::runtime::Runtime::isMainThread();
        }
    };
    Answers raw{"raw request", 0, nullptr, true}, mapped{"container request", 0, nullptr, true},
        refresh{"library refresh", 0, nullptr, true};
    EXPECT_TRUE(orphan->containerWithMethod("GET", "/library/sections", std::nullopt, nullptr,
                                            [&](auto&&, auto&&, const platform::ErrorPtr& e) { raw.note(e); }))
        << "callers that read no task as no answer would answer a second time";
    EXPECT_TRUE(orphan->containerWithPathCompletionHandler("/hubs", [&](auto&&, auto&&, const platform::ErrorPtr& e) { mapped.note(e); }));
    manager->refreshLibrariesForContentSource(orphan, [&](auto&&, const platform::ErrorPtr& e) { refresh.note(e); });
    EXPECT_EQ(raw.calls + mapped.calls + refresh.calls, 0) << "no answer inside the call";
    ASSERT_TRUE(pumpUntil([&] { return raw.calls && mapped.calls && refresh.calls; }))
        << raw.calls << " " << mapped.calls << " " << refresh.calls;
    ASSERT_TRUE(drainMainQueue());
    for (const Answers* a : {&raw, &mapped, &refresh}) {
        EXPECT_EQ(a->calls, 1) << a->caller;
        ASSERT_TRUE(a->error) << a->caller;
        EXPECT_EQ(a->error->domain(), "Vorn") << a->caller;
        EXPECT_EQ(a->error->code(), 999) << a->caller;
        EXPECT_TRUE(a->onMain) << a->caller;
    }
    EXPECT_TRUE(media.requests().empty());
}

TEST_F(LibraryTest, PreferencesArePutInTheQuery) {
    auto list = listController(std::make_shared<CountingListDelegate>());
    ASSERT_TRUE(update(list));
    platform::ErrorPtr error = platform::Error::make("unset", 0);
    list->setPhotoAutoTaggingEnabledForLibrary(true, list->libraryWithKey("3"), [&](const platform::ErrorPtr& e) { error = e; });
    ASSERT_TRUE(pumpUntil([&] { return !error; }));
    auto request = requestsFor("/library/sections/3/prefs").back();
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.query.rfind("enableAutoPhotoTags=1", 0), 0u) << request.query;
}

TEST(LibraryListController, ATypedLibraryNameMakesASafeFolderName) {
    struct Case {
        std::string name;
        std::optional<std::string> location;
    };
    for (const Case& c : {Case{"Holiday 2024", "Holiday 2024"}, Case{"../x", ".._x"}, Case{"a/b", "a_b"}, Case{"tab\there", "tab_here"},
                          Case{".", std::nullopt}, Case{"..", std::nullopt}, Case{"", std::nullopt}})
        EXPECT_EQ(VNKLibraryListController::locationForLibraryName(c.name), c.location) << c.name;
}

TEST_F(LibraryTest, ARefusedNameSendsNothing) {
    auto list = listController(std::make_shared<CountingListDelegate>());
    platform::ErrorPtr error;
    list->createPhotoLibraryWithName("..", [&](const std::shared_ptr<VNKLibrary>& library, const platform::ErrorPtr& e) {
        EXPECT_FALSE(library);
        error = e;
    });
    EXPECT_TRUE(error);
    EXPECT_TRUE(requestsFor("/library/sections").empty());
}

TEST_F(LibraryTest, URIsNameItemsContainersAndLibraries) {
    media.script("/library/metadata/123",
                 ScriptedAnswer(200, R"(<MediaContainer size="4" librarySectionUUID="U" librarySectionID="1">)"
                                     R"(<Video ratingKey="123" key="/library/metadata/123" type="movie"/>)"
                                     R"(<Directory ratingKey="5" key="/library/metadata/5/children" type="show"/>)"
                                     R"(<Video ratingKey="2" key="/library/metadata/2" type="movie"/>)"
                                     R"(<Directory ratingKey="8" key="/playlists/8/items" type="playlist" guid="g h"/>)"
                                     R"(</MediaContainer>)"));
    ContainerAnswer answer;
    Dictionary parameters{{"type", Value(int64_t(1))}};
    source->containerWithPathParametersCompletionHandler("/library/metadata/123", &parameters, collect(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    auto items = answer.container->childrenOfKind<VNKMetadata>();
    ASSERT_EQ(items.size(), 4u);
    VNKURIGenerator generator(manager);
    EXPECT_EQ(generator.URIForMetadata(*items[0]), "library://U/item/%2Flibrary%2Fmetadata%2F123");
    EXPECT_EQ(generator.URIForMetadata(*items[1]), "library://U/directory/%2Flibrary%2Fmetadata%2F5%2Fchildren");
    EXPECT_EQ(generator.URIForMetadatas({items[1], items[2], items[0]}), "library://U/directory/%2Flibrary%2Fmetadata%2F5%2C2%2C123");
    EXPECT_EQ(generator.URIForMetadata(*items[3]), "playlist:///g%20h");
    items[0]->setContainerIdentifier(std::string("tv.other.provider"));
    EXPECT_FALSE(generator.URIForMetadata(*items[0])) << "another provider's item cannot be named";
    items[0]->setContainerIdentifier(std::string("com.vornapp.plugins.library"));
    EXPECT_TRUE(generator.URIForMetadata(*items[0]));

    EXPECT_EQ(generator.containerURIForContainer(*answer.container), "library://U/directory/%2Flibrary%2Fmetadata%2F123%3Ftype%3D1");
    EXPECT_EQ(generator.libraryURIForContainer(*answer.container), "library://U/directory/%2Flibrary%2Fsections%2F1%2Fall");
    answer.container->setPath(std::string("/library/sections/1/folder?parent=9"));
    EXPECT_EQ(generator.containerURIForContainer(*answer.container),
              "library://U/directory/%2Flibrary%2Fsections%2F1%2Ffolder%3Fparent%3D9")
        << "a folder keeps its own query and drops the parameters";
    EXPECT_EQ(VNKURIGenerator::URIWithLibraryUUIDTypePathParameters("U", 0, "/a?b=1", Dictionary{{"c", Value(int64_t(2))}}),
              "library://U/item/%2Fa%3Fb%3D1%26c%3D2");

    // Known only by its section number: named through the manager's libraries of its source.
    answer.container->setLibrarySectionUUID(std::nullopt);
    EXPECT_FALSE(generator.libraryURIForContainer(*answer.container)) << "the manager does not know section 1 yet";
    bool refreshed = false;
    manager->refreshLibrariesForContentSource(source, [&](auto&&, auto&&) { refreshed = true; });
    ASSERT_TRUE(pumpUntil([&] { return refreshed; }));
    EXPECT_EQ(generator.libraryURIForContainer(*answer.container), "library://u-films/directory/%2Flibrary%2Fsections%2F1%2Fall");
}

TEST_F(LibraryTest, SectionsKnowTheirPathsIdentityAndMode) {
    auto list = listController(std::make_shared<CountingListDelegate>());
    ASSERT_TRUE(update(list));
    VNKLibraryContentSection films(list->libraryWithKey("1"));
    EXPECT_EQ(films.identifier(), "u-films");
    EXPECT_EQ(films.browsingPath(), "/library/sections/1");
    EXPECT_EQ(films.discoveryPath(), "/hubs/sections/1");
    EXPECT_TRUE(films.supportsBrowsing() && films.supportsDiscovery() && !films.supportsAdvancedInfo());

    auto model = vn::make<VNKMediaProviderContentSectionModel>();
    model->hubKey = "/hubs/news";
    auto again = vn::make<VNKMediaProviderContentSectionModel>();
    again->hubKey = "/hubs/news";
    VNKMediaProviderContentSection discoverOnly(source, model), reloaded(source, again);
    EXPECT_EQ(discoverOnly.identifier(), vnk_sha1("(null)/hubs/news"));
    EXPECT_TRUE(discoverOnly.isEqual(reloaded)) << "a section without uuid keeps its identity across loads";
    EXPECT_TRUE(discoverOnly.supportsDiscovery() && !discoverOnly.supportsBrowsing() && !discoverOnly.supportsAdvancedInfo());
    model->key = "/tv/watchnow";
    EXPECT_EQ(discoverOnly.browsingMode(), VNKContentSectionBrowsingModeLiveChannels);
}

TEST_F(LibraryTest, TheEmbeddedServersListRefreshesAfterSyncRuns) {
    FakeMediaServer embedded(std::nullopt, "embedded-1");
    embedded.script("/library/sections", ScriptedAnswer(200, kSections));
    auto local = serverFor(embedded, VNKDeviceType::Embedded, "embedded-1");
    ASSERT_TRUE(local);
    auto delegate = std::make_shared<CountingListDelegate>();
    auto list = vn::make<VNKLibraryListController>(manager, local->defaultContentSource());
    list->setDelegate(delegate);
    FakeSyncController::postSyncDidEnd();
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates == 1; }));
    FakeSyncController::postDidReset();
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates == 2; }));
    auto plain = listController(std::make_shared<CountingListDelegate>());
    FakeSyncController::postSyncDidEnd();
    ASSERT_TRUE(pumpUntil([&] { return delegate->updates == 3; }));
    EXPECT_TRUE(requestsFor("/library/sections").empty()) << "a standard server's list does not follow the sync engine";
}

}  // namespace
}  // namespace vorn::test

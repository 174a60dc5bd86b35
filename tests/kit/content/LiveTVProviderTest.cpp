#include "kit/content/VNKChannelsAndTags.h"
#include "kit/content/VNKContentSection.h"
#include "kit/content/VNKMediaSubscriptions.h"
#include "kit/images/VNKContentSourceImages.h"
#include "kit/model/VNKContentContainers.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/model/VNKServerSettingModel.h"
#include "kit/servers/VNKServerComponents.h"
#include "tests/kit/content/LiveTVTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vorn::test {
namespace {

using platform::foundation::Dictionary;

const std::string kLiveTV = R"(<MediaProvider identifier="tv.vorn.providers.epg.local" title="Live TV" protocols="livetv,stream">
  <Feature type="content"><Directory key="/tv/watchnow" title="On Now"/><Directory key="/tv/guide" title="Guide"/></Feature>
  <Feature type="settings" key="/tv/settings" onboardingComplete="0"><Setting id="onboarded" key="/tv/prefs" type="bool" value="0"/></Feature>
  <Feature type="action" id="follow" key="/tv/follow" reverseKey="/tv/unfollow"/>
  <Feature type="action" id="mute" key="/tv/mute" reverseKey="/tv/unmute"/>
</MediaProvider>)";

class ProviderTest : public LiveTVTest {
protected:
    std::shared_ptr<VNKMediaProviderManager> providers() { return server->mediaProviderManager(); }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (auto& source : providers()->mediaProviderContentSources()) out.push_back(source->name().value_or(""));
        return out;
    }
    // The server's provider list: local ones, and one served by `remote` with its own token.
    void scriptProviders() {
        media.script("/media/providers",
                     ScriptedAnswer(200,
                                    "<MediaContainer size=\"6\">"
                                    "<MediaProvider identifier=\"tv.vorn.provider.news\" title=\"News\" protocols=\"stream\"/>"
                                    "<MediaProvider identifier=\"tv.vorn.provider.podcasts\" title=\"Podcasts\" protocols=\"stream\"/>" +
                                        kLiveTV +
                                        "<MediaProvider identifier=\"com.vornapp.plugins.library\" title=\"Library\" protocols=\"livetv\"/>"
                                        "<MediaProvider identifier=\"com.example.other\" title=\"Other\" protocols=\"stream\"/>"
                                        "<MediaProvider identifier=\"tv.vorn.providers.epg.remote\" title=\"Arts\" protocols=\"livetv\" "
                                        "baseURL=\"" +
                                        remote.baseURL() + "/provider\" token=\"remote-token\"/></MediaContainer>"));
        remote.script("/provider",
                      ScriptedAnswer(200, R"(<MediaProvider identifier="tv.vorn.providers.epg.remote" title="Arts" protocols="livetv">
  <Feature type="content"><Directory key="/arts/watchnow" title="On Now"/></Feature></MediaProvider>)"));
    }

    FakeMediaServer remote{std::nullopt, "remote-provider"};
};

// Only podcasts and live TV stay (news off, the library plug-in never, others never); the remote
// provider comes from its own port with its own token and the list is then sorted by name.
TEST_F(ProviderTest, LocalAndRemoteProvidersAreListedAndFiltered) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(true);
    VNKMediaProviderManager::setNewsProviderEnabled(false);
    scriptProviders();
    start();
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 3; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"Arts", "Live TV", "Podcasts"}));
    auto fetched = remote.requests();
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0].path, "/provider");
    EXPECT_EQ(fetched[0].header("X-Vorn-Token"), "remote-token");
    EXPECT_EQ(providers()->container()->numberOfChildren(), 3u) << "the kept local ones, then the remote one";
    EXPECT_EQ(server->mediaProviderContentSourcesForProtocol(VNKContentSourceProtocolLiveTV).size(), 2u);

    auto arts = providers()->mediaProviderContentSources().front();
    EXPECT_EQ(arts->type(), VNKContentSourceTypeMediaProvider);
    EXPECT_EQ(arts->token(), "remote-token");
    // Container requests of a provider carry its token; they go to its base URL.
    ContainerAnswer answer;
    arts->containerWithPathCompletionHandler("/arts/guide", collect(answer));
    ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; }));
    ASSERT_EQ(remote.requests().size(), 2u);
    EXPECT_EQ(remote.requests().back().path, "/arts/guide");
    EXPECT_EQ(remote.requests().back().header("X-Vorn-Token"), "remote-token");

    // A remote description that arrives again is listed once.
    providers()->update();
    ASSERT_TRUE(pumpUntil([&] { return remote.requests().size() == 3 && names().size() == 3; }));
    EXPECT_EQ(names(), (std::vector<std::string>{"Arts", "Live TV", "Podcasts"}));
}

// A provider's token is a credential for the provider alone: a key in an answer that names another
// host in full (a local provider's or a remote one's) reaches that host without it, while the
// provider's own requests, container loads and sent actions alike, keep carrying it.
TEST_F(ProviderTest, AProviderTokenGoesOnlyToTheProvidersOwnOrigin) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(false);
    media.script("/media/providers",
                 ScriptedAnswer(200,
                                "<MediaContainer size=\"2\">"
                                "<MediaProvider identifier=\"tv.vorn.providers.epg.local\" title=\"Live TV\" protocols=\"livetv\" "
                                "token=\"local-token\"/>"
                                "<MediaProvider identifier=\"tv.vorn.providers.epg.remote\" title=\"Arts\" protocols=\"livetv\" "
                                "baseURL=\"" +
                                    remote.baseURL() + "/provider\" token=\"remote-token\"/></MediaContainer>"));
    remote.script("/provider", ScriptedAnswer(200, R"(<MediaProvider identifier="tv.vorn.providers.epg.remote" title="Arts"
protocols="livetv"/>)"));
    FakeMediaServer foreign{std::nullopt, "foreign-host"};
    start();
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 2; }));
    auto arts = providers()->mediaProviderContentSources()[0];
    auto local = providers()->mediaProviderContentSources()[1];
    ASSERT_EQ(arts->name(), "Arts");
    ASSERT_EQ(local->name(), "Live TV");

    struct Case {
        std::shared_ptr<VNKMediaProviderContentSource> source;
        std::string path;
        FakeMediaServer* host;
        std::optional<std::string> token;
        bool sent;  // through the action sender rather than as a container load
    };
    const std::vector<Case> cases{
        {local, "/tv/guide", &media, "local-token", false},
        {local, foreign.baseURL() + "/local/grab", &foreign, std::nullopt, false},
        {local, foreign.baseURL() + "/local/follow", &foreign, std::nullopt, true},
        {local, "/tv/follow", &media, "local-token", true},
        {local, media.baseURL() + "/tv/full", &media, "local-token", false},
        {local, "//" + foreign.baseURL().substr(foreign.baseURL().find("//") + 2) + "/local/schemeless", &foreign, std::nullopt, false},
        {arts, "/arts/guide", &remote, "remote-token", false},
        {arts, remote.baseURL() + "/arts/full", &remote, "remote-token", false},
        {arts, foreign.baseURL() + "/arts/grab", &foreign, std::nullopt, false},
        {arts, foreign.baseURL() + "/arts/follow", &foreign, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto path = c.path.substr(c.path.find('/', c.path.find("//") == std::string::npos ? 0 : c.path.find("//") + 2));
        int calls = 0;
        if (c.sent) {
            VNKContentSourceSendRequest(c.source, "PUT", c.path, std::nullopt, [&calls](const platform::ErrorPtr&) { ++calls; });
        } else {
            c.source->containerWithPathCompletionHandler(
                c.path, [&calls](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>&, const platform::ErrorPtr&) { ++calls; });
        }
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << c.path;
        std::vector<RecordedRequest> seen;
        for (auto& request : c.host->requests())
            if (request.path == path) seen.push_back(request);
        ASSERT_EQ(seen.size(), 1u) << c.path;
        EXPECT_EQ(seen[0].header("X-Vorn-Token"), c.token) << c.path;
    }
}

// A provider's paths are resolved against its base URL as references are, whether the base names
// its host or only a path on the provider's server (which the connection then completes).
TEST_F(ProviderTest, AProvidersPathsResolveAgainstAFullOrAPathOnlyBaseURL) {
    struct Case {
        std::optional<std::string> base;
        std::string path, resolved;
    };
    const std::vector<Case> cases{
        {std::nullopt, "guide", "guide"},
        {"http://127.0.0.1:9/near/provider", "/near/guide", "http://127.0.0.1:9/near/guide"},
        {"http://127.0.0.1:9/near/provider", "guide", "http://127.0.0.1:9/near/guide"},
        {"http://127.0.0.1:9/near/provider", "http://127.0.0.2:9/x", "http://127.0.0.2:9/x"},
        {"/near/provider", "/near/guide", "/near/guide"},
        {"/near/provider", "guide", "/near/guide"},
        {"/near/provider/", "guide?day=1", "/near/provider/guide?day=1"},
        {"/near/provider", "../up", "/up"},
        {"/near/provider", "http://127.0.0.2:9/x", "http://127.0.0.2:9/x"},
    };
    for (const auto& c : cases) {
        auto model = VNKModel::modelWithXMLString<VNKMediaProviderModel>(R"(<MediaProvider identifier="p" protocols="stream"/>)");
        ASSERT_TRUE(model);
        model->baseURL = c.base;
        auto provider = vn::make<VNKMediaProviderContentSource>(model, server);
        EXPECT_EQ(provider->URLStringForPath(c.path), c.resolved) << c.base.value_or("(none)") << " + " << c.path;
    }
}

// A provider served elsewhere on its own server is listed with a base URL that is only a path:
// its description and its own requests go to that server, and they carry the provider's token
// as a provider listed with the server's full address does.
TEST_F(ProviderTest, AProviderWithARelativeBaseURLIsReachedWithItsToken) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(false);
    const std::string description = R"(<MediaProvider identifier="tv.vorn.providers.epg.near" title="Near" protocols="livetv">
  <Feature type="content"><Directory key="/near/guide" title="Guide"/></Feature></MediaProvider>)";
    FakeMediaServer foreign{std::nullopt, "foreign-host"};
    for (const std::string& base : {std::string("/near/provider"), media.baseURL() + "/near/provider"}) {
        SCOPED_TRACE(base);
        media.clearRequests();
        media.script("/media/providers", ScriptedAnswer(200,
                                                        "<MediaContainer size=\"1\"><MediaProvider "
                                                        "identifier=\"tv.vorn.providers.epg.near\" title=\"Near\" "
                                                        "protocols=\"livetv\" baseURL=\"" +
                                                            base + "\" token=\"near-token\"/></MediaContainer>"));
        media.script("/near/provider", ScriptedAnswer(200, description));
        if (server->isActive()) {
            providers()->update();
        } else {
            start();
        }
        ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{"Near"} && requestsFor("/near/provider").size() == 1; }));
        EXPECT_EQ(requestsFor("/near/provider").front().header("X-Vorn-Token"), "near-token");
        auto near = providers()->mediaProviderContentSources().front();
        for (const char* path : {"/near/guide", "guide"}) {
            ContainerAnswer answer;
            near->containerWithPathCompletionHandler(path, collect(answer));
            ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << path;
        }
        ASSERT_EQ(requestsFor("/near/guide").size(), 2u) << "a name replaces the last segment of the base path";
        for (const auto& request : requestsFor("/near/guide")) EXPECT_EQ(request.header("X-Vorn-Token"), "near-token");
        // A key naming another host in full still reaches it without the token.
        foreign.clearRequests();
        ContainerAnswer elsewhere;
        near->containerWithPathCompletionHandler(foreign.baseURL() + "/near/grab", collect(elsewhere));
        ASSERT_TRUE(pumpUntil([&] { return elsewhere.calls == 1; }));
        ASSERT_EQ(foreign.requests().size(), 1u);
        EXPECT_EQ(foreign.requests().front().header("X-Vorn-Token"), std::nullopt);
    }
}

// A provider's images are where it serves them: those of a provider served elsewhere at its own
// host, not at the server that listed it. Its transcoder fetches the image itself, so it is given
// that address too.
TEST_F(ProviderTest, AProvidersImagesAreAskedOfTheHostThatServesIt) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(false);
    media.script("/media/providers", ScriptedAnswer(200,
                                                    "<MediaContainer size=\"2\"><MediaProvider identifier=\"tv.vorn.providers.epg.local\" "
                                                    "title=\"Live TV\" protocols=\"livetv\"><Feature type=\"imagetranscoder\" "
                                                    "key=\"/tv/photo\"/></MediaProvider><MediaProvider "
                                                    "identifier=\"tv.vorn.providers.epg.remote\" title=\"Arts\" protocols=\"livetv\" "
                                                    "baseURL=\"" +
                                                        remote.baseURL() + "/provider\" token=\"remote-token\"/></MediaContainer>"));
    remote.script("/provider", ScriptedAnswer(200, R"(<MediaProvider identifier="tv.vorn.providers.epg.remote" title="Arts"
protocols="livetv"><Feature type="imagetranscoder" key="/arts/photo"/></MediaProvider>)"));
    start();
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 2; }));
    const auto encoded = [](const std::string& url) {
        return platform::foundation::percentEncode(url,
                                                   [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; });
    };
    struct Case {
        std::shared_ptr<VNKMediaProviderContentSource> source;
        FakeMediaServer* host;
        bool transcoded;
        std::string path, query;
    };
    auto arts = providers()->mediaProviderContentSources()[0], local = providers()->mediaProviderContentSources()[1];
    ASSERT_EQ(arts->name(), "Arts");
    const std::vector<Case> cases{
        {arts, &remote, false, "/arts/icon.png", ""},
        {arts, &remote, true, "/arts/photo", "url=" + encoded(remote.baseURL() + "/arts/icon.png")},
        {local, &media, false, "/tv/icon.png", ""},
        {local, &media, true, "/tv/photo", "url=" + encoded(media.baseURL() + "/tv/icon.png")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source->name().value_or("") + (c.transcoded ? ", transcoded" : ""));
        remote.clearRequests();
        media.clearRequests();
        const std::string image = c.source == arts ? "/arts/icon.png" : "/tv/icon.png";
        int calls = 0;
        VNKContentSourceImageWithURLString(
            c.source, image,
            c.transcoded ? VNKImageRequestOptions::defaultBlurOptionsWithTranscodedSize({8, 4}) : VNKImageRequestOptions::defaultOptions(),
            [&](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKImage>&, const platform::ErrorPtr&) { ++calls; });
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; }));
        std::vector<RecordedRequest> asked;
        for (const auto& request : c.host->requests())
            if (request.path == c.path) asked.push_back(request);
        ASSERT_EQ(asked.size(), 1u) << c.path;
        if (c.transcoded) {
            const auto at = asked[0].query.find("url=");
            ASSERT_NE(at, std::string::npos) << asked[0].query;
            EXPECT_EQ(asked[0].query.substr(at), c.query);
        }
    }
}

// The live TV rollout switches a running server's provider list: off, its manager rests; on, the
// list loads; off again, the list empties.
TEST_F(ProviderTest, TheLiveTVRolloutSwitchesARunningServersProviders) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(true);
    VNKMediaProviderManager::setNewsProviderEnabled(false);
    scriptProviders();
    VNKServerDevice::setLiveTVFeatureEnabled(false);
    start();
    EXPECT_FALSE(providers()->isActive());
    VNKServerDevice::setLiveTVFeatureEnabled(true);
    ASSERT_TRUE(pumpUntil([&] { return providers()->isActive() && names().size() == 3; }));
    VNKServerDevice::setLiveTVFeatureEnabled(false);
    EXPECT_TRUE(pumpUntil([&] { return !providers()->isActive() && names().empty(); }));
}

// The description fetched from a remote provider's base URL is listed only when it describes the
// provider the server listed: a wrapped document, or one naming another provider (even one the
// filter never keeps), leaves it out rather than listing a nameless or unfiltered provider.
TEST_F(ProviderTest, ARemoteDescriptionOfAnotherProviderIsNotListed) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(true);
    VNKMediaProviderManager::setNewsProviderEnabled(false);
    scriptProviders();
    const std::string arts = R"(<MediaProvider identifier="tv.vorn.providers.epg.remote" title="Arts" protocols="livetv"/>)";
    struct Case {
        const char* what;
        std::string description;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases{
        {"wrapped in a container", "<MediaContainer size=\"1\">" + arts + "</MediaContainer>", {"Podcasts", "Live TV"}},
        {"the library plug-in",
         R"(<MediaProvider identifier="com.vornapp.plugins.library" title="Library" protocols="livetv"/>)",
         {"Podcasts", "Live TV"}},
        {"a provider the filter drops",
         R"(<MediaProvider identifier="com.example.other" title="Other" protocols="stream"/>)",
         {"Podcasts", "Live TV"}},
        {"the listed provider", arts, {"Arts", "Live TV", "Podcasts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remote.clearRequests();
        remote.script("/provider", ScriptedAnswer(200, c.description));
        if (server->isActive()) {
            providers()->update();
        } else {
            start();
        }
        ASSERT_TRUE(pumpUntil([&] { return remote.requests().size() == 1; }));
        // The answer is on its way; give it a bounded while to land on the list, where only the
        // listed provider's own description may.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        pumpUntil([&] { return names().size() > 2 || std::chrono::steady_clock::now() > until; });
        drainMainQueue();
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(providers()->container()->numberOfChildren(), c.names.size());
    }
}

// A remote provider's description that arrives after its list was emptied (the manager rested)
// does not bring the provider back.
TEST_F(ProviderTest, ALateRemoteDescriptionDoesNotReturnToAnEmptiedList) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(true);
    VNKMediaProviderManager::setNewsProviderEnabled(false);
    scriptProviders();
    remote.script("/provider",
                  ScriptedAnswer(200, R"(<MediaProvider identifier="tv.vorn.providers.epg.remote" title="Arts" protocols="livetv">
  <Feature type="content"><Directory key="/arts/watchnow" title="On Now"/></Feature></MediaProvider>)",
                                 "text/xml", {}, 0.5));
    start();
    ASSERT_TRUE(pumpUntil([&] { return names().size() == 2 && remote.requests().size() == 1; }));
    VNKServerDevice::setLiveTVFeatureEnabled(false);
    ASSERT_TRUE(pumpUntil([&] { return !providers()->isActive() && names().empty(); }));
    // The description's answer is due half a second after its request; a second more is ample.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    pumpUntil([&] { return !names().empty() || std::chrono::steady_clock::now() > until; });
    drainMainQueue();
    EXPECT_TRUE(names().empty()) << names().size() << " providers listed by a resting manager";
}

// The server's provider list answered late: after the manager rested, or after a newer load
// (a second provider event, another account signed in) had already listed its answer. Neither
// late answer may become the list.
TEST_F(ProviderTest, ALateProviderListDoesNotReplaceANewerOneOrReturnToARestingManager) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(true);
    VNKMediaProviderManager::setNewsProviderEnabled(true);
    const auto listing = [](const std::string& identifier, const std::string& title) {
        return "<MediaContainer size=\"1\"><MediaProvider identifier=\"" + identifier + "\" title=\"" + title +
               "\" protocols=\"stream\"/></MediaContainer>";
    };
    // Waits, bounded, for a late answer to land on the list; none may.
    const auto settle = [&](const std::vector<std::string>& expected) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        pumpUntil([&] { return names() != expected || std::chrono::steady_clock::now() > until; });
        drainMainQueue();
    };

    for (const bool rest : {false, true}) {
        SCOPED_TRACE(rest ? "manager rested" : "newer load");
        media.clearRequests();
        auto calls = std::make_shared<std::atomic<int>>(0);
        // The first answer lags half a second; later ones come at once with another provider.
        media.scriptResponder("/media/providers", [calls, listing](const RecordedRequest&) {
            return ++*calls == 1 ? ScriptedAnswer(200, listing("tv.vorn.provider.news", "News"), "text/xml", {}, 0.5)
                                 : ScriptedAnswer(200, listing("tv.vorn.provider.podcasts", "Podcasts"));
        });
        if (server->isActive()) {
            providers()->update();
        } else {
            start();
        }
        ASSERT_TRUE(pumpUntil([&] { return providers()->isActive() && requestsFor("/media/providers").size() == 1; }));
        if (rest) {
            VNKServerDevice::setLiveTVFeatureEnabled(false);
            ASSERT_TRUE(pumpUntil([&] { return !providers()->isActive() && names().empty(); }));
            settle({});
            EXPECT_TRUE(names().empty()) << names().size() << " providers listed by a resting manager";
            continue;
        }
        providers()->update();
        ASSERT_TRUE(pumpUntil([&] { return names() == std::vector<std::string>{"Podcasts"}; }));
        settle({"Podcasts"});
        EXPECT_EQ(names(), (std::vector<std::string>{"Podcasts"})) << "the overtaken answer replaced the newer list";
    }
}

// A manager that waits for its server's first connection route and rests meanwhile asks for
// nothing when the route comes: it would list providers while resting.
TEST_F(ProviderTest, AManagerThatRestsBeforeItsServerHasARouteLoadsNothingOnceTheRouteComes) {
    VNKMediaProviderManager::setPodcastsProviderEnabled(true);
    media.script("/media/providers", ScriptedAnswer(200,
                                                    "<MediaContainer size=\"1\"><MediaProvider identifier=\"tv.vorn.provider.podcasts\" "
                                                    "title=\"Podcasts\" protocols=\"stream\"/></MediaContainer>"));
    // The connection test waits, so the server has no route while its managers turn on.
    media.holdAnswers("/");
    server->startActivity();
    ASSERT_TRUE(pumpUntil([&] { return providers()->isActive(); }));
    ASSERT_EQ(server->connectionRoute(), VNKConnectionRoute::Unknown);
    VNKServerDevice::setLiveTVFeatureEnabled(false);
    ASSERT_TRUE(pumpUntil([&] { return !providers()->isActive(); }));
    media.releaseAnswers("/");
    ASSERT_TRUE(pumpUntil([&] { return server->connectionRoute() != VNKConnectionRoute::Unknown; }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    pumpUntil([&] { return !names().empty() || std::chrono::steady_clock::now() > until; });
    drainMainQueue();
    EXPECT_TRUE(names().empty()) << names().size() << " providers listed by a resting manager";
    EXPECT_TRUE(requestsFor("/media/providers").empty());
}

// A live-TV provider on a server without live TV keeps every section but the "/watchnow" ones.
TEST_F(ProviderTest, WatchNowSectionsAreDroppedWithoutLiveTV) {
    auto model = VNKModel::modelWithXMLString<VNKMediaProviderModel>(kLiveTV);
    ASSERT_TRUE(model);
    for (bool liveTV : {false, true}) {
        VNKServerDevice::setLiveTVFeatureEnabled(liveTV);  // without it the server has no live TV
        auto source = vn::make<VNKMediaProviderContentSource>(model, server);
        std::vector<std::string> keys;
        for (auto& section : source->sections()) keys.push_back(section->contentSectionModel()->key.value_or(""));
        EXPECT_EQ(keys, (liveTV && server->supportsLiveTV() ? std::vector<std::string>{"/tv/watchnow", "/tv/guide"}
                                                            : std::vector<std::string>{"/tv/guide"}))
            << liveTV;
    }
}

// Completing onboarding sends the "onboarded" setting once; the same value again sends nothing.
TEST_F(ProviderTest, OnboardingSendsTheOnboardedSettingOnce) {
    auto model = VNKModel::modelWithXMLString<VNKMediaProviderModel>(kLiveTV);
    auto source = vn::make<VNKMediaProviderContentSource>(model, server);
    EXPECT_FALSE(source->onboardingComplete());
    ASSERT_EQ(source->settings().size(), 1u);
    auto onboarded = source->settings().front();
    EXPECT_EQ(onboarded->iden, "onboarded");
    EXPECT_EQ(onboarded->type, VNKServerSettingTypeBoolean);
    EXPECT_TRUE(onboarded->contentSource);
    source->setOnboardingComplete(true);
    ASSERT_TRUE(onboarded->boolValue());
    const std::string value = onboarded->rawValue.value_or("");  // the setting model's text of a true boolean
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/tv/prefs").size() == 1; }));
    auto sent = requestsFor("/tv/prefs").front();
    EXPECT_EQ(sent.method, "PUT");
    EXPECT_TRUE(sent.query.find("prefs%5Bonboarded%5D=" + value) != std::string::npos ||
                sent.query.find("prefs[onboarded]=" + value) != std::string::npos)
        << sent.query;
    EXPECT_TRUE(source->onboardingComplete());
    source->setOnboardingComplete(true);
    auto plain = vn::make<VNKMediaProviderContentSource>(
        VNKModel::modelWithXMLString<VNKMediaProviderModel>(R"(<MediaProvider identifier="p" protocols="stream"/>)"), server);
    EXPECT_TRUE(plain->onboardingComplete()) << "no settings feature";
    EXPECT_TRUE(plain->settings().empty());
    media.stop();
    EXPECT_EQ(requestsFor("/tv/prefs").size(), 1u);
}

// A server stores a setting and acknowledges it with an empty answer, however labelled: the
// caller hears success, as it does from the server's refusal an error.
TEST_F(ProviderTest, AStoredSettingIsReportedStoredWhateverItsEmptyAnswer) {
    struct Case {
        const char* name;
        ScriptedAnswer answer;
        bool stored;
    };
    const Case cases[] = {
        {"empty, labelled XML", ScriptedAnswer(200, ""), true},
        {"empty, plain text", ScriptedAnswer(200, "", "text/plain"), true},
        {"no content", ScriptedAnswer(204, "", ""), true},
        {"a container", ScriptedAnswer(200, R"(<MediaContainer size="0"/>)"), true},
        {"refused", ScriptedAnswer(400, "", "text/plain"), false},
        {"a page that is no acknowledgement", ScriptedAnswer(200, "<html><body>Sign in</body></html>", "text/html"), false},
    };
    auto source = vn::make<VNKMediaProviderContentSource>(VNKModel::modelWithXMLString<VNKMediaProviderModel>(kLiveTV), server);
    for (const auto& c : cases) {
        media.script("/tv/prefs", c.answer);
        auto setting = std::static_pointer_cast<VNKServerSettingModel>(source->settings().front()->copy());
        setting->setBoolValue(true);
        auto error = waitForAnswer([&](auto done) { setting->sendValueWithCompletionHandler(done); });
        EXPECT_EQ(!error, c.stored) << c.name << ": " << (error ? error->description() : "no error");
    }
    EXPECT_EQ(requestsFor("/tv/prefs").size(), std::size(cases));
}

// Channels this device can use; follow and mute go to the provider's action paths with the tag's
// rating key, and a refused toggle flips back with a second notice.
TEST_F(ProviderTest, ChannelsTagsAndFilterValues) {
    media.script("/channels/all", ScriptedAnswer(200, R"(<MediaContainer size="6">
      <Directory identifier="a" name="zeta" key="/z" platforms="Android"/>
      <Directory identifier="b" name="Beta" key="/b"/>
      <Directory identifier="c" name="alpha" key="/a" platforms="*"/>
      <Directory identifier="d" name="Delta" key="/d" platforms="iOS,Android"/>
      <Directory identifier="com.vornapp.plugins.itunes" name="Tunes" key="/t" platforms="*"/>
      <Directory identifier="com.vornapp.plugins.iphoto" name="Photos" key="/p"/></MediaContainer>)"));
    auto list = vn::make<VNKChannelListController>(source);
    std::atomic<int> done{0};
    list->updateWithCompletionHandler([&](const platform::ErrorPtr& error) {
        EXPECT_FALSE(error);
        ++done;
    });
    ASSERT_TRUE(pumpUntil([&] { return done == 1; }));
    std::vector<std::string> channels;
    for (auto& channel : list->channels()) channels.push_back(channel->name.value_or(""));
    EXPECT_EQ(channels, (std::vector<std::string>{"alpha", "Beta", "Delta"}));
    auto channel = vn::make<VNKChannelController>(list->channels().front());
    EXPECT_EQ(channel->path(), "/a");
    EXPECT_EQ(channel->contentSource(), std::static_pointer_cast<VNKContentSource>(source));

    auto provider = vn::make<VNKMediaProviderContentSource>(VNKModel::modelWithXMLString<VNKMediaProviderModel>(kLiveTV), server);
    media.script("/tv/mute", ScriptedAnswer(500));
    auto tag = VNKModel::modelWithXMLString<VNKChannelModel>(R"(<Channel tag="News 24" ratingKey="77" followed="1" filter="channel=24"/>)");
    ASSERT_TRUE(tag);
    ASSERT_TRUE(tag->vnkFilter());
    auto tags = vn::make<VNKChannelModelController>(tag, provider);
    NotificationLog notices(VNKTagControllerDidUpdateTagNotification, tags.get());
    tags->toggleFollowed();
    EXPECT_FALSE(tag->followed) << "shown at once";
    EXPECT_EQ(notices.count(), 1u);
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/tv/unfollow").size() == 1; })) << "a followed tag is unfollowed";
    EXPECT_EQ(requestsFor("/tv/unfollow").front().method, "PUT");
    EXPECT_NE(requestsFor("/tv/unfollow").front().query.find("ratingKey=77"), std::string::npos);
    tags->toggleMute();
    EXPECT_TRUE(tag->muted);
    ASSERT_TRUE(pumpUntil([&] { return notices.count() == 3; })) << "the refused mute is announced again";
    EXPECT_FALSE(tag->muted);
    EXPECT_FALSE(tag->followed);
    // A refusal that arrives after the screen that toggled has closed is still announced to the others.
    NotificationLog anyTag(VNKTagControllerDidUpdateTagNotification);
    vn::make<VNKChannelModelController>(tag, provider)->toggleMute();
    EXPECT_TRUE(tag->muted);
    ASSERT_TRUE(pumpUntil([&] { return anyTag.count() == 2; }));
    EXPECT_FALSE(tag->muted);
    // Unfollowed and followed again, both losing their connections late: followed, as before.
    media.script("/tv/unfollow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 0.2, 0));
    media.script("/tv/follow", ScriptedAnswer(200, "<MediaContainer/>", "text/xml", {}, 0.5, 0));
    auto sport = VNKModel::modelWithXMLString<VNKChannelModel>(R"(<Channel tag="Sport" ratingKey="79" followed="1"/>)");
    ASSERT_TRUE(sport);
    auto sportTags = vn::make<VNKChannelModelController>(sport, provider);
    sportTags->toggleFollowed();
    sportTags->toggleFollowed();
    EXPECT_TRUE(sport->followed);
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/tv/follow").size() == 1; }));
    // Both connections have dropped by then.
    platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(800));
    EXPECT_TRUE(sport->followed) << "neither change was taken";
    // A provider without the follow action has nowhere to send it: the tag keeps its value.
    auto bare = vn::make<VNKMediaProviderContentSource>(
        VNKModel::modelWithXMLString<VNKMediaProviderModel>(R"(<MediaProvider identifier="x" title="X" protocols="livetv"/>)"), server);
    auto unsent = VNKModel::modelWithXMLString<VNKChannelModel>(R"(<Channel tag="Local" ratingKey="78" followed="1"/>)");
    ASSERT_TRUE(unsent);
    vn::make<VNKChannelModelController>(unsent, bare)->toggleFollowed();
    EXPECT_TRUE(unsent->followed) << "nothing was sent, so nothing changed";

    media.script("/library/sections/1/genre", ScriptedAnswer(200, R"(<MediaContainer size="2">
      <Directory key="11" title="Beach"/><Directory key="12" title="Snow"/></MediaContainer>)"));
    auto category =
        VNKModel::modelWithXMLString<VNKFilterCategory>(R"(<Directory filter="genre" key="/library/sections/1/genre" title="Genre"/>)");
    ASSERT_TRUE(category);
    auto filters = vn::make<VNKFilterController>(source, category, VNKMetadataType::PhotoAlbum);
    filters->loadFiltersWithCompletionHandler([&](const platform::ErrorPtr&) { ++done; });
    ASSERT_TRUE(pumpUntil([&] { return done == 2; }));
    EXPECT_NE(requestsFor("/library/sections/1/genre").front().query.find("type=13"), std::string::npos);
    ASSERT_TRUE(filters->filters());
    ASSERT_EQ(filters->filters()->size(), 2u);
    EXPECT_TRUE(filters->filtersLoaded());
}

// The screen asked again before the first answer came: the first answer, arriving last, must not
// bring back the list the second one replaced.
TEST_F(ProviderTest, AnOvertakenChannelOrValueLoadDoesNotReplaceTheLaterList) {
    auto answers = [] {
        auto asked = std::make_shared<std::atomic<int>>(0);
        return [asked](const RecordedRequest&) {
            const bool first = ++*asked == 1;
            const std::string text = first ? "Before" : "Now";
            return ScriptedAnswer(200,
                                  R"(<MediaContainer size="1"><Directory identifier="x" key="/x" name=")" + text + R"(" title=")" + text +
                                      R"("/></MediaContainer>)",
                                  "text/xml", {}, first ? 1.0 : 0.0);
        };
    };
    media.scriptResponder("/channels/all", answers());
    media.scriptResponder("/library/sections/1/genre", answers());

    auto list = vn::make<VNKChannelListController>(source);
    int answered = 0;
    list->updateWithCompletionHandler([&](const platform::ErrorPtr&) { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/channels/all").size() == 1; }));
    list->updateWithCompletionHandler([&](const platform::ErrorPtr&) { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return answered == 2; })) << "every update answers its caller";
    ASSERT_EQ(list->channels().size(), 1u);
    EXPECT_EQ(list->channels().front()->name, "Now");

    auto category =
        VNKModel::modelWithXMLString<VNKFilterCategory>(R"(<Directory filter="genre" key="/library/sections/1/genre" title="Genre"/>)");
    ASSERT_TRUE(category);
    auto filters = vn::make<VNKFilterController>(source, category, VNKMetadataType::Movie);
    filters->loadFiltersWithCompletionHandler([&](const platform::ErrorPtr&) { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return requestsFor("/library/sections/1/genre").size() == 1; }));
    filters->loadFiltersWithCompletionHandler([&](const platform::ErrorPtr&) { ++answered; });
    ASSERT_TRUE(pumpUntil([&] { return answered == 4; })) << "every load answers its caller";
    ASSERT_TRUE(filters->filters());
    ASSERT_EQ(filters->filters()->size(), 1u);
    EXPECT_EQ(filters->filters()->front()->title(), "Now");
    EXPECT_TRUE(filters->filtersLoaded());
}

}  // namespace
}  // namespace vorn::test

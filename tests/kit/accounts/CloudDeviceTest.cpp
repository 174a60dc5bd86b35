#include "kit/accounts/VNKCloudMetadataReader.h"
#include "kit/config/VNKRemoteFeatureManager.h"
#include "kit/model/VNKEventSourceMessages.h"
#include "kit/model/VNKModel.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKServerComponents.h"
#include "platform/base/MainThread.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/accounts/CloudTestSupport.h"

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace vorn::test;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

class CloudDeviceTest : public CloudTest {
protected:
    CloudDeviceTest() { sources_->tokens["accounts.vorn.test"] = "cloud-token-12345678901234567890"; }
};

}  // namespace

// The account service's own paths stay on its https connection and "/system/" paths go to the node
// service, also over https; both carry the token, and only over TLS.
TEST_F(CloudDeviceTest, PathsReachTheirServiceOverHttpsWithTheToken) {
    auto cloud = makeCloud();
    struct Case {
        std::string path;
        FakeService* service;
    } cases[] = {{"/devices/client-9", accounts_.get()}, {"/system/services/url/lookup", node_.get()}};
    for (const auto& c : cases) {
        NetworkAnswer answer;
        cloud->PUT(c.path, Dictionary{{"Connection[][uri]", Value("http://10.0.0.2:32400")}}, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << c.path;
        EXPECT_EQ(answer.error, nullptr) << c.path;
        auto requests = c.service->requests();
        ASSERT_FALSE(requests.empty()) << c.path;
        EXPECT_EQ(requests.back().path, c.path);
        EXPECT_EQ(requests.back().method, "PUT");
        EXPECT_EQ(requests.back().header("X-Vorn-Token"), "cloud-token-12345678901234567890") << c.path;
        EXPECT_NE(requests.back().query.find("Connection"), std::string::npos) << c.path;
    }
    EXPECT_TRUE(accounts_->secure());
    EXPECT_TRUE(node_->secure());
    // The device learns of its tested connection a moment after the first answer.
    EXPECT_TRUE(pumpUntil([&] { return cloud->state() == VNKDeviceState::Online; }));
}

// 401 and 503 answers become app-wide notices naming the request (never its headers); the caller
// still gets the failure, and other failures post nothing.
TEST_F(CloudDeviceTest, UnauthorizedAndUnavailableAnswersAreAnnounced) {
    auto cloud = makeCloud();
    struct Case {
        int status;
        std::optional<std::string> notification;
    } cases[] = {{401, VNKCloudUnauthorizedRequestNotification}, {503, VNKCloudServiceUnavailableNotification}, {404, std::nullopt}};
    auto defaultCenter = platform::foundation::NotificationCenter::defaultCenter();
    for (const auto& c : cases) {
        std::vector<platform::foundation::Notification> posted;
        auto unauthorized =
            defaultCenter->addObserver(VNKCloudUnauthorizedRequestNotification, cloud.get(), [&](const auto& n) { posted.push_back(n); });
        auto unavailable =
            defaultCenter->addObserver(VNKCloudServiceUnavailableNotification, cloud.get(), [&](const auto& n) { posted.push_back(n); });
        accounts_->script("/users/account", ScriptedAnswer(c.status, "", "text/plain"));
        NetworkAnswer answer;
        cloud->GET("/users/account", std::nullopt, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << c.status;
        ASSERT_NE(answer.error, nullptr);
        EXPECT_EQ(answer.error->code(), c.status);
        if (!c.notification) {
            EXPECT_TRUE(posted.empty()) << c.status;
            continue;
        }
        ASSERT_EQ(posted.size(), 1u) << c.status;
        EXPECT_EQ(posted[0].name, *c.notification);
        Value shown = posted[0].userInfo.objectForKey(VNKCloudBadResponseRequestNotificationUserInfoKey);
        auto request = shown.dictionary();
        ASSERT_NE(request, nullptr);
        Value URL = request->objectForKey(VNKURLRequestURLKey);
        ASSERT_NE(URL.string(), nullptr);
        EXPECT_EQ(URL.string()->rfind("https://accounts.vorn.test:443/users/account", 0), 0u) << *URL.string();
        EXPECT_FALSE(request->contains(VNKURLRequestHTTPHeaderFieldsKey));
        auto box = posted[0].userInfo.objectForKey(VNKCloudBadResponseErrorNotificationUserInfoKey).objectAs<VNKErrorBox>();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->error->code(), c.status);
    }
}

// Signed out there is no channel; signed in, the identity headers and the token travel in the
// https URL's query of the pub/sub host and none is left as a header.
TEST_F(CloudDeviceTest, TheEventChannelRequestCarriesTheIdentityInItsQuery) {
    auto cloud = makeCloud();
    cloud->setAccountController(controller);
    auto manager = std::make_shared<VNKEventSourceManager>(controller, cloud->server());
    auto build = [&] {
        std::atomic<bool> done{false};
        std::optional<platform::net::URLRequest> built;
        cloud->server()->generateURLRequestForEventSourceManager(*manager, [&](std::optional<platform::net::URLRequest> request) {
            built = std::move(request);
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return built;
    };
    EXPECT_FALSE(build().has_value());

    signIn(42);
    auto request = build();
    ASSERT_TRUE(request.has_value());
    auto components = platform::foundation::URLComponents::componentsWithString(request->URL);
    ASSERT_TRUE(components.has_value());
    EXPECT_EQ(components->scheme, "https");
    EXPECT_EQ(components->percentEncodedHost, "pubsub.vorn.test");
    EXPECT_EQ(components->percentEncodedPath, "/sub/eventsource/42/client-1");
    std::map<std::string, std::string> query;
    for (const auto& item : components->queryItems().value_or(std::vector<platform::foundation::URLQueryItem>{}))
        query[item.name] = item.value.value_or("");
    EXPECT_EQ(query["X-Vorn-Token"], "cloud-token-12345678901234567890");
    EXPECT_EQ(query["X-Vorn-Client-Identifier"], "client-1");
    for (const auto& [name, value] : request->allHTTPHeaderFields.fields()) EXPECT_NE(name.rfind("X-Vorn-", 0), 0u) << name;
}

TEST_F(CloudDeviceTest, TheCloudDescribesItselfAndItsFixedEnvironment) {
    auto device = VNKCloudDevice::cloudDeviceDescriptor(testHosts());
    EXPECT_EQ(device->identifier(), "accounts.vorn.test");
    EXPECT_EQ(device->name(), "Cloud");
    EXPECT_EQ(device->type(), VNKDeviceType::CloudService);
    auto connection = VNKCloudDevice::cloudConnectionDescriptor(testHosts());
    EXPECT_EQ(connection->source(), VNKConnectionSource::Static);
    EXPECT_EQ(connection->port(), 443);
    EXPECT_TRUE(connection->isSecure());
    EXPECT_EQ(connection->URI(), "https://accounts.vorn.test:443");
    EXPECT_EQ(VNKCloudDevice::vornTVEnvironment(), -1);
}

// Made with the kit's components, as the app makes it, the cloud keeps a live channel on the
// pub/sub service for the signed-in user, and its handlers get what the service sends.
TEST_F(CloudDeviceTest, TheCloudsChannelBringsThePubSubServicesMessages) {
    platform::net::URLSessionConfiguration configuration;
    configuration.certificateAuthorityFile = pki_->rootPath();
    configuration.connectTo.insert(accounts_->connectTo());
    configuration.connectTo.insert({"pubsub.vorn.test:443", "127.0.0.1:" + std::to_string(accounts_->port())});
    components_->setSessionConfiguration(configuration);
    // The channel's manager listens to a controller of its own.
    controllers_->controller = vn::make<FakeAccountController>(manager);
    auto cloud = makeCloud(true);
    auto events = cloud->server()->eventSourceManager();
    ASSERT_NE(events, nullptr);
    std::mutex mutex;
    std::vector<std::string> commands;
    cloud->addEventSourceMessageHandler(std::make_shared<VNKEventSourceXMLMessageHandler>(
        "processRemoteControlCommand", VNKCompanionEventSourceMessageModel::staticModelClass(), [&](const VNKModelPtr& model) {
            auto message = std::dynamic_pointer_cast<VNKCompanionEventSourceMessageModel>(model);
            auto command = message ? message->companionCommand() : nullptr;
            std::lock_guard g(mutex);
            commands.push_back(command ? command->path.value_or("") : "(none)");
        }));
    cloud->setAccountController(controller);
    EXPECT_FALSE(events->eventSource()) << "nobody signed in";

    signIn(42);
    ASSERT_TRUE(pumpUntil([&] { return events->isOpen() && accounts_->openEventStreams("/sub/eventsource/") == 1; }));
    accounts_->sendEvent("/sub/eventsource/",
                         "<Message command='processRemoteControlCommand' replyEndpoint='https://127.0.0.1:1/reply'>"
                         "<Command path='/player/playback/pause' commandID='9'/></Message>");
    ASSERT_TRUE(pumpUntil([&] {
        std::lock_guard g(mutex);
        return !commands.empty();
    }));
    EXPECT_EQ(commands, std::vector<std::string>{"/player/playback/pause"});
    auto requests = accounts_->requests();
    auto channel = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.path.rfind("/sub/", 0) == 0; });
    ASSERT_NE(channel, requests.end());
    EXPECT_EQ(channel->path, "/sub/eventsource/42/client-1");
    EXPECT_NE(channel->query.find("X-Vorn-Token="), std::string::npos);
    EXPECT_EQ(channel->header("Host"), "pubsub.vorn.test");
    events->closeChannel();
}

// The cloud's content source sends its containers the way the cloud sends its own requests:
// "/system/" paths to the node service, the rest to the account service, the token on both, and a
// 401 still becomes the app-wide notice while the caller gets the error and no container.
TEST_F(CloudDeviceTest, TheDefaultContentSourceGoesThroughTheCloud) {
    auto cloud = makeCloud();
    auto source = cloud->defaultContentSource();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->server(), cloud->server());
    struct Case {
        std::string path;
        FakeService* service;
        int status;
    } cases[] = {{"/api/home/users", accounts_.get(), 200},
                 {"/system/services/url/lookup", node_.get(), 200},
                 {"/api/home/users", accounts_.get(), 401}};
    auto defaultCenter = platform::foundation::NotificationCenter::defaultCenter();
    size_t unauthorized = 0;
    auto token = defaultCenter->addObserver(VNKCloudUnauthorizedRequestNotification, cloud.get(), [&](const auto&) { ++unauthorized; });
    for (const auto& c : cases) {
        c.service->script(c.path, ScriptedAnswer(c.status, "<MediaContainer size=\"0\"/>"));
        NetworkAnswer answer;
        source->containerWithPath(c.path, Dictionary{{"includeLinks", Value(true)}}, into(answer));
        ASSERT_TRUE(pumpUntil([&] { return answer.calls == 1; })) << c.path;
        auto request = c.service->requests().back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, c.path);
        EXPECT_EQ(request.query.rfind("includeLinks=1&", 0), 0u) << "flags travel as numbers: " << request.query;
        EXPECT_EQ(request.header("X-Vorn-Token"), "cloud-token-12345678901234567890") << c.path;
        EXPECT_EQ(answer.error != nullptr, c.status != 200) << c.status;
        EXPECT_EQ(answer.object != nullptr, c.status == 200) << c.status;
    }
    EXPECT_EQ(unauthorized, 1u);
}

// A container is read off the main thread, but the 401 notice still reaches its observers on the
// main thread, where the account manager that signs out on it lives, and before the caller hears
// of the failure.
TEST_F(CloudDeviceTest, AnUnauthorizedContainerReadIsAnnouncedOnTheMainThread) {
    auto cloud = makeCloud();
    auto source = cloud->defaultContentSource();
    ASSERT_NE(source, nullptr);
    accounts_->script("/api/home/users", ScriptedAnswer(401, "<MediaContainer size=\"0\"/>"));
    std::atomic<int> offMain{0};
    std::vector<std::string> events;
    auto token = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        VNKCloudUnauthorizedRequestNotification, cloud.get(), [&](const auto&) {
            if (!platform::runtime::MainThread::isCurrent()) {
                ++offMain;
                return;
            }
            events.push_back("notice");
        });
    bool done = false;
    source->containerWithPathCompletionHandler(
        "/api/home/users", [&](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKContainer>& container, const platform::ErrorPtr& error) {
            events.push_back(error && !container ? "failure" : "container");
            done = true;
        });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"notice", "failure"}));
}

// Only a media-provider content source belongs here: any other is logged and still taken.
// Observers hear the change around the completion, and see the new source.
TEST_F(CloudDeviceTest, SelectingAContentSourceStoresItAndAnnouncesTheChange) {
    auto cloud = makeCloud();
    EXPECT_TRUE(cloud->mediaProviderContentSources().empty());
    std::vector<std::string> events;
    platform::foundation::Value announced;
    auto observation = cloud->addObserverForKeyPath(
        "selectedContentSource", platform::runtime::KeyValueObservingOptionNew | platform::runtime::KeyValueObservingOptionPrior,
        [&](const auto&, const std::string&, const Dictionary& change) {
            if (change.objectForKey(platform::runtime::KeyValueChangeNotificationIsPriorKey).boolValue()) {
                events.push_back("will");
                return;
            }
            events.push_back("did");
            announced = change.objectForKey(platform::runtime::KeyValueChangeNewKey);
        });
    auto source = cloud->defaultContentSource();
    cloud->selectContentSource(source, [&] { events.push_back("completion"); });
    EXPECT_EQ(events, (std::vector<std::string>{"will", "completion", "did"}));
    EXPECT_EQ(cloud->selectedContentSource(), source);
    EXPECT_EQ(announced.objectAs<VNKCloudContentSource>(), source);
    EXPECT_EQ(log.count("Invalid parameter not satisfying: [self.mediaProviderContentSources containsObject:contentSource]"), 1u);
}

// The node service looks the address up; the handler gets the answer's first metadata item, nothing
// for an empty answer, and the error of a failed one.
TEST_F(CloudDeviceTest, MetadataLookupHandsOnTheFirstItemOrTheError) {
    auto cloud = makeCloud();
    cloud->setMetadataReader(&VNKFirstMetadataItemOfContainer);
    struct Case {
        int status;
        std::string body;
        std::optional<std::string> title;
    } cases[] = {
        {200, R"(<MediaContainer size="2"><Video ratingKey="1" title="First"/><Video ratingKey="2" title="Second"/></MediaContainer>)",
         "First"},
        {200, R"(<MediaContainer size="0"/>)", std::nullopt},
        {500, "", std::nullopt},
    };
    for (const auto& c : cases) {
        node_->script("/system/services/url/lookup", ScriptedAnswer(c.status, c.body));
        std::atomic<int> calls{0};
        VNKResponseObject item;
        platform::ErrorPtr error;
        cloud->loadMetadataWithURL("https://video.example.test/watch?v=1&t=2",
                                   [&](const VNKResponseObject& found, const platform::ErrorPtr& failure) {
                                       item = found;
                                       error = failure;
                                       ++calls;
                                   });
        ASSERT_TRUE(pumpUntil([&] { return calls == 1; })) << c.body;
        auto request = node_->requests().back();
        EXPECT_EQ(request.path, "/system/services/url/lookup");
        EXPECT_EQ(request.query.rfind("url=https%3A%2F%2Fvideo.example.test%2Fwatch%3Fv%3D1%26t%3D2&", 0), 0u) << request.query;
        EXPECT_EQ(error != nullptr, c.status != 200) << c.status;
        auto model = std::dynamic_pointer_cast<VNKModel>(item);
        EXPECT_EQ(model != nullptr, c.title.has_value()) << c.body;
        if (model && c.title) {
            EXPECT_EQ(model->valueForKey("title"), Value(*c.title));
        }
    }
}

// The cloud's own providers come from the account service through the cloud once its route is
// known: podcasts while its flag is on, never news with its flag off. Observers of the cloud hear
// the list change, and the cloud never gets activities.
TEST_F(CloudDeviceTest, TheAccountsOwnProvidersAreListedOnTheCloud) {
    struct Flags {
        bool podcasts = VNKMediaProviderManager::podcastsProviderEnabled(), news = VNKMediaProviderManager::newsProviderEnabled();
        ~Flags() {
            VNKMediaProviderManager::setPodcastsProviderEnabled(podcasts);
            VNKMediaProviderManager::setNewsProviderEnabled(news);
        }
    } restore;
    VNKMediaProviderManager::setPodcastsProviderEnabled(true);
    VNKMediaProviderManager::setNewsProviderEnabled(false);
    accounts_->script("/media/providers",
                      ScriptedAnswer(200,
                                     "<MediaContainer size=\"2\">"
                                     "<MediaProvider identifier=\"tv.vorn.provider.news\" title=\"News\" protocols=\"stream\"/>"
                                     "<MediaProvider identifier=\"tv.vorn.provider.podcasts\" title=\"Podcasts\" protocols=\"stream\"/>"
                                     "</MediaContainer>"));
    auto cloud = makeCloud(true);
    std::atomic<int> changes{0};
    auto observation = cloud->addObserverForKeyPath("mediaProviderContentSources", 0, [&](const auto&...) { ++changes; });
    ASSERT_TRUE(pumpUntil([&] { return cloud->mediaProviderContentSources().size() == 1; }));
    auto podcasts = std::dynamic_pointer_cast<VNKMediaProviderContentSource>(cloud->mediaProviderContentSources().front());
    ASSERT_NE(podcasts, nullptr);
    EXPECT_EQ(podcasts->name(), "Podcasts");
    EXPECT_EQ(podcasts->server(), cloud->server());
    EXPECT_GE(changes.load(), 1);
    auto requests = accounts_->requests();
    auto listed = std::find_if(requests.begin(), requests.end(), [](const RecordedRequest& r) { return r.path == "/media/providers"; });
    ASSERT_NE(listed, requests.end());
    EXPECT_EQ(listed->header("X-Vorn-Token"), "cloud-token-12345678901234567890");
    EXPECT_TRUE(cloud->server()->supportsMediaProviders());
    EXPECT_FALSE(cloud->server()->supportsActivities());
    EXPECT_EQ(cloud->server()->activityManager(), nullptr);

    // A provider of the list can be chosen on the cloud.
    cloud->selectContentSource(podcasts, nullptr);
    EXPECT_EQ(cloud->selectedContentSource(), podcasts);

    // New features, or another account, load the list again, from whoever posts the news.
    auto listings = [&] {
        auto all = accounts_->requests();
        return std::count_if(all.begin(), all.end(), [](const RecordedRequest& r) { return r.path == "/media/providers"; });
    };
    VNKMediaProviderManager::setNewsProviderEnabled(true);
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKRemoteFeatureManagerDidChangeNotification, nullptr, {});
    ASSERT_TRUE(pumpUntil([&] { return cloud->mediaProviderContentSources().size() == 2; }));
    const auto before = listings();
    platform::foundation::NotificationCenter::defaultCenter()->post(VNKAccountManagerDidChangeAccount, nullptr, {});
    EXPECT_TRUE(pumpUntil([&] { return listings() == before + 1; }));
}

#include "kit/metrics/VNKMetricsEvent.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/model/VNKModel.h"
#include "kit/servermanager/VNKSelectionMonitors.h"
#include "platform/base/Clock.h"
#include "platform/runtime/Idioms.h"
#include "tests/kit/servers/ServerTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace vorn::test;

namespace {

std::string nameOf(const VNKDeviceManager::DevicePtr& device) { return device ? device->deviceIdentifier().value_or("?") : "-"; }

struct MonitorLog : VNKDeviceSelectionMonitorDelegate, VNKContentSourceSelectionMonitorDelegate {
    void deviceSelectionMonitorSelectedDeviceDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& from, const DevicePtr& to) override {
        lines.push_back("select " + nameOf(from) + ">" + nameOf(to));
    }
    void deviceSelectionMonitorSelectedDeviceStateDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& device,
                                                            VNKDeviceState state) override {
        lines.push_back("state " + nameOf(device) + " " + std::to_string(int(state)));
    }
    void deviceSelectionMonitorSelectedDeviceRouteDidChange(VNKDeviceSelectionMonitor&, const DevicePtr& device,
                                                            VNKConnectionRoute route) override {
        lines.push_back("route " + nameOf(device) + " " + std::to_string(int(route)));
    }
    static std::string sourceName(const ContentSourcePtr& source) { return source ? nameOf(source->serverDevice()) : "-"; }
    void contentSourceSelectionMonitorSelectedContentSourceDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr& from,
                                                                     const ContentSourcePtr& to) override {
        lines.push_back("source " + sourceName(from) + ">" + sourceName(to));
    }
    void contentSourceSelectionMonitorSelectedContentSourceStateDidChange(VNKContentSourceSelectionMonitor&, const ContentSourcePtr& source,
                                                                          const std::shared_ptr<VNKServerDevice>&,
                                                                          VNKDeviceState state) override {
        lines.push_back("source state " + sourceName(source) + " " + std::to_string(int(state)));
    }
    size_t count(const std::string& prefix) const {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
    }
    std::vector<std::string> lines;
};

// A server that, like the cloud, keeps the media provider chosen last and shows it.
class ChoosingServer : public VNKServerDevice {
public:
    VN_CLASS(ChoosingServer, VNKServerDevice)
    using VNKServerDevice::VNKServerDevice;
    void start(const std::shared_ptr<VNKDeviceComponentFactory>& components) {
        setComponentProviders(components, {nullptr, components, components, nullptr, nullptr});
        init();
    }
    std::shared_ptr<VNKServerContentSource> selectedContentSource() override { return chosen_ ? chosen_ : defaultContentSource(); }
    void selectContentSource(const std::shared_ptr<VNKServerContentSource>& source, std::function<void()> completion) override {
        willChangeValueForKey("selectedContentSource");
        chosen_ = source;
        if (completion) completion();
        didChangeValueForKey("selectedContentSource");
    }

private:
    std::shared_ptr<VNKServerContentSource> chosen_;
};

class SelectionMonitorTest : public ServerTest {
protected:
    ~SelectionMonitorTest() override {
        if (manager_) manager_->saveScheduler()->scheduleSync([] {});
    }
    void makeManager() {
        manager_ = vn::make<VNKServerManager>(
            "Server", VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center),
            std::vector<std::shared_ptr<VNKResourceController>>{}, components_, nullptr, nullptr, nullptr);
    }
    VNKDeviceManager::DevicePtr add(const FakeService& service, const std::string& identifier) {
        auto descriptor = std::make_shared<VNKDeviceDescriptor>(identifier, identifier, VNKDeviceKind::Server, VNKDeviceType::Standard);
        manager_->addConnectionDescriptorForDeviceWithDescriptor(vornDescriptor("127.0.0.1", service.port(), service.secure()), descriptor);
        return manager_->deviceWithIdentifier(identifier);
    }
    void select(const VNKDeviceManager::DevicePtr& device) {
        bool done = false;
        manager_->selectDevice(device, VNKDeviceSelectionReason::Picker, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        settle();
    }
    void advance(double seconds) {
        clock_->advance(seconds);
        settle();
    }
    // Steps the manual clock until the log holds `line` `times` times; bounded at 10 seconds.
    bool advanceUntil(const std::string& line, long times = 1) {
        for (int i = 0; i < 100; ++i) {
            if (std::count(log_->lines.begin(), log_->lines.end(), line) >= times) return true;
            advance(0.1);
        }
        return false;
    }
    void revalidate(const VNKDeviceManager::DevicePtr& device) {
        bool done = false;
        device->connectionManager()->revalidateConnectionWithCompletionHandler([&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    static void settle() { platform::dispatch::RunLoop::main().runFor(std::chrono::milliseconds(30)); }

    std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped_{clock_};
    std::shared_ptr<MonitorLog> log_ = std::make_shared<MonitorLog>();
    std::shared_ptr<VNKServerManager> manager_;
};

}  // namespace

// The selection is reported first, the state at once when online, the route a second later;
// through an outage the server stays selected, the offline state is reported and the return
// to the same route is no news.
TEST_F(SelectionMonitorTest, TheSelectedServerSurvivesAnOutageAndItsStateAndRouteAreReportedOnce) {
    FakeMediaServer den(std::nullopt, "den");
    makeManager();
    auto monitor = vn::make<VNKDeviceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    auto device = add(den, "den");
    ASSERT_TRUE(pumpUntil([&] { return log_->count("select") == 1; }));
    EXPECT_EQ(log_->lines[0], "select ->den");
    ASSERT_TRUE(advanceUntil("state den 3"));
    EXPECT_EQ(log_->count("route"), 0u) << "the route settles for a second first";
    ASSERT_TRUE(advanceUntil("route den 1"));

    den.script("/", ScriptedAnswer(500, ""));
    revalidate(device);
    ASSERT_TRUE(advanceUntil("state den 1"));
    EXPECT_EQ(manager_->selectedDevice(), device);

    den.script("/", ScriptedAnswer(200, "<MediaContainer size=\"0\" machineIdentifier=\"den\" version=\"1.40.0.0\"/>"));
    // The next use of the server tests its connections again.
    bool reconnected = false;
    device->whenActivationComplete([&](const platform::ErrorPtr& error) { reconnected = !error; });
    ASSERT_TRUE(pumpUntil([&] { return reconnected; }));
    ASSERT_TRUE(advanceUntil("state den 3", 2));
    EXPECT_EQ(manager_->selectedDevice(), device);
    advance(2);
    EXPECT_EQ(log_->count("route"), 1u);
    EXPECT_EQ(log_->count("select"), 1u);
    EXPECT_EQ(monitor->lastNotifiedState(), VNKDeviceState::Online);
}

// Changes between servers are reported at once; a change to nothing waits a quarter second, as
// something else is usually selected right after.
TEST_F(SelectionMonitorTest, AChangeToNothingIsDebouncedAndChangesBetweenServersAreNot) {
    FakeMediaServer den(std::nullopt, "den"), attic(std::nullopt, "attic");
    makeManager();
    auto first = add(den, "den");
    auto second = add(attic, "attic");
    ASSERT_TRUE(pumpUntil([&] { return manager_->selectedDevice() == first; }));
    auto monitor = vn::make<VNKContentSourceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    ASSERT_TRUE(pumpUntil([&] { return log_->count("source") == 1; }));
    select(second);
    select(first);
    EXPECT_EQ(log_->lines, (std::vector<std::string>{"source ->den", "source den>attic", "source attic>den"}));

    select(nullptr);
    advance(0.2);
    EXPECT_EQ(log_->count("source"), 3u);
    advance(0.1);
    EXPECT_EQ(log_->lines.back(), "source den>-");
    EXPECT_EQ(monitor->selectedContentSource(), nullptr);
}

// A manager that ends its wait for the preferred device with nothing to select: the empty
// selection is reported a quarter second after the wait, not before it ends.
TEST_F(SelectionMonitorTest, AWaitThatEndsWithNothingSelectedIsReported) {
    makeManager();
    auto monitor = vn::make<VNKDeviceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    ASSERT_TRUE(pumpUntil([&] { return manager_->waitingForPreferredDevice(); }));
    advance(9.9);
    EXPECT_TRUE(log_->lines.empty());
    ASSERT_TRUE(advanceUntil("select ->-"));
    EXPECT_FALSE(manager_->waitingForPreferredDevice());
    advance(1);
    EXPECT_EQ(log_->lines, std::vector<std::string>{"select ->-"});
}

// Choosing a media provider hands it to its server and selects that server, which then shows
// the provider; another provider while the server stays selected is a new content source for the
// monitor, the same one again is not, and a media server's own source is its default one.
TEST_F(SelectionMonitorTest, AServerThatKeepsAChoiceShowsTheChosenProviderAndTheMonitorFollowsIt) {
    FakeMediaServer den(std::nullopt, "den");
    makeManager();
    auto plain = add(den, "den");
    ASSERT_TRUE(pumpUntil([&] { return manager_->selectedDevice() == plain; }));
    auto monitor = vn::make<VNKContentSourceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    ASSERT_TRUE(pumpUntil([&] { return log_->count("source") == 1; }));

    auto descriptor = std::make_shared<VNKDeviceDescriptor>("hub", "hub", VNKDeviceKind::Server, VNKDeviceType::Standard);
    auto hub = std::make_shared<ChoosingServer>(
        nullptr, descriptor, std::static_pointer_cast<VNKServerInfo>(components_->infoForDeviceWithDescriptor(descriptor)));
    hub->start(components_);
    auto provider = [&](const std::string& identifier) {
        return vn::make<VNKMediaProviderContentSource>(
            VNKModel::modelWithXMLString<VNKMediaProviderModel>("<MediaProvider identifier=\"" + identifier + "\" title=\"" + identifier +
                                                                "\" protocols=\"content\"/>"),
            hub);
    };
    auto podcasts = provider("podcasts"), news = provider("news");
    auto choose = [&](const std::shared_ptr<VNKServerContentSource>& source) {
        bool done = false;
        manager_->selectContentSource(source, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        settle();
    };
    choose(podcasts);
    EXPECT_EQ(manager_->selectedDevice(), hub);
    ASSERT_TRUE(manager_->selectedContentSource());
    EXPECT_EQ(manager_->selectedContentSource()->type(), VNKContentSourceTypeMediaProvider);
    EXPECT_TRUE(manager_->selectedContentSource()->isEqual(*podcasts));
    choose(news);
    choose(news);
    choose(std::static_pointer_cast<VNKServerDevice>(plain)->defaultContentSource());
    EXPECT_EQ(manager_->selectedDevice(), plain);
    EXPECT_EQ(manager_->selectedContentSource()->type(), VNKContentSourceTypeServer);

    std::vector<std::string> sources;
    for (const auto& line : log_->lines)
        if (line.rfind("source", 0) == 0) sources.push_back(line);
    // The log names a source by its server; both providers live on the hub.
    EXPECT_EQ(sources, (std::vector<std::string>{"source ->den", "source den>hub", "source hub>hub", "source hub>den"}));
    hub->stopActivity();
}

// Switching between two providers of one server is a new selection: its server's state is told
// again, which is what makes the app build the newly chosen provider's home screen.
TEST_F(SelectionMonitorTest, AnotherProviderOfTheSelectedServerIsToldWithTheServersState) {
    FakeMediaServer den(std::nullopt, "den"), hubService(std::nullopt, "hub");
    makeManager();
    auto plain = add(den, "den");
    ASSERT_TRUE(pumpUntil([&] { return manager_->selectedDevice() == plain; }));
    auto descriptor = std::make_shared<VNKDeviceDescriptor>("hub", "hub", VNKDeviceKind::Server, VNKDeviceType::Standard);
    auto hub = std::make_shared<ChoosingServer>(
        nullptr, descriptor, std::static_pointer_cast<VNKServerInfo>(components_->infoForDeviceWithDescriptor(descriptor)));
    hub->start(components_);
    hub->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", hubService.port(), hubService.secure()));
    ASSERT_FALSE(activate(hub));
    ASSERT_TRUE(pumpUntil([&] {
        advance(0.1);
        return hub->state() == VNKDeviceState::Online;
    }));
    auto monitor = vn::make<VNKContentSourceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    ASSERT_TRUE(pumpUntil([&] { return log_->count("source den") + log_->count("source ->den") == 1; }));

    auto provider = [&](const std::string& identifier) {
        return vn::make<VNKMediaProviderContentSource>(
            VNKModel::modelWithXMLString<VNKMediaProviderModel>("<MediaProvider identifier=\"" + identifier + "\" title=\"" + identifier +
                                                                "\" protocols=\"content\"/>"),
            hub);
    };
    auto choose = [&](const std::shared_ptr<VNKServerContentSource>& source) {
        bool done = false;
        manager_->selectContentSource(source, [&] { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        settle();
    };
    choose(provider("podcasts"));
    EXPECT_TRUE(advanceUntil("source state hub 3")) << ::testing::PrintToString(log_->lines);
    choose(provider("news"));
    EXPECT_TRUE(advanceUntil("source state hub 3", 2)) << ::testing::PrintToString(log_->lines);
    hub->stopActivity();
}

// A server left for nothing and then, within the quarter second, for another server is no longer
// watched: the content-source monitor lets it go instead of keeping it, and its watch, for good.
TEST_F(SelectionMonitorTest, AServerLeftThroughAShortEmptySelectionIsLetGo) {
    FakeMediaServer den(std::nullopt, "den");
    makeManager();
    auto plain = add(den, "den");
    ASSERT_TRUE(pumpUntil([&] { return manager_->selectedDevice() == plain; }));
    auto monitor = vn::make<VNKContentSourceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    ASSERT_TRUE(pumpUntil([&] { return log_->count("source") == 1; }));

    auto descriptor = std::make_shared<VNKDeviceDescriptor>("hub", "hub", VNKDeviceKind::Server, VNKDeviceType::Standard);
    auto hub = std::make_shared<ChoosingServer>(
        nullptr, descriptor, std::static_pointer_cast<VNKServerInfo>(components_->infoForDeviceWithDescriptor(descriptor)));
    hub->start(components_);
    std::weak_ptr<ChoosingServer> weakHub = hub;
    select(hub);
    select(nullptr);
    select(plain);
    EXPECT_EQ(log_->lines, (std::vector<std::string>{"source ->den", "source den>hub", "source hub>den"}));
    hub->stopActivity();
    hub.reset();
    settle();
    EXPECT_TRUE(weakHub.expired());
}

// Another server chosen just as an empty selection falls due: the server's announcement reaches
// the monitor before the debounced report of nothing, which then must not undo it.
TEST_F(SelectionMonitorTest, AnEmptySelectionFallingDueAsAServerIsChosenIsNotReportedAfterIt) {
    FakeMediaServer den(std::nullopt, "den"), attic(std::nullopt, "attic");
    makeManager();
    auto first = add(den, "den");
    auto second = add(attic, "attic");
    ASSERT_TRUE(pumpUntil([&] { return manager_->selectedDevice() == first; }));
    auto monitor = vn::make<VNKDeviceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    ASSERT_TRUE(pumpUntil([&] { return log_->count("select") == 1; }));
    select(nullptr);
    ASSERT_TRUE(monitor->deviceStateDebouncer()->hasBlockPending());

    // Neither step runs the main queue: the announcement of the new server waits there first,
    // then the report of nothing, handed over once its quarter second is up.
    manager_->selectDevice(second, VNKDeviceSelectionReason::Picker, nullptr);
    manager_->scheduler()->scheduleSync([] {});
    clock_->advance(0.25);
    for (int i = 0; i < 100000 && monitor->deviceStateDebouncer()->hasBlockPending(); ++i) std::this_thread::yield();
    ASSERT_FALSE(monitor->deviceStateDebouncer()->hasBlockPending());
    settle();

    EXPECT_EQ(manager_->selectedDevice(), second);
    std::vector<std::string> selections;
    for (const auto& line : log_->lines)
        if (line.rfind("select", 0) == 0) selections.push_back(line);
    EXPECT_EQ(selections, (std::vector<std::string>{"select ->den", "select ->attic"}));
}

// A monitor made while the manager's announcement of a new server still waits on the main queue
// hears of that server through the announcement and then through its own first look: the two
// are one selection, reported once, and its state once.
TEST_F(SelectionMonitorTest, AMonitorMadeAsAServerIsChosenReportsItOnce) {
    FakeMediaServer den(std::nullopt, "den"), attic(std::nullopt, "attic");
    makeManager();
    auto first = add(den, "den");
    auto second = add(attic, "attic");
    ASSERT_TRUE(pumpUntil([&] { return manager_->selectedDevice() == first; }));
    // The main queue does not run between the choice and the monitor's making.
    manager_->selectDevice(second, VNKDeviceSelectionReason::Picker, nullptr);
    manager_->scheduler()->scheduleSync([] {});
    auto monitor = vn::make<VNKDeviceSelectionMonitor>(manager_);
    monitor->setDelegate(log_);
    ASSERT_TRUE(advanceUntil("state attic 3"));
    advance(2);

    // Whether the test of its connection is seen as "connecting" first depends on timing.
    EXPECT_EQ(log_->lines.front(), "select ->attic");
    EXPECT_EQ(log_->count("select"), 1u);
    EXPECT_EQ(std::count(log_->lines.begin(), log_->lines.end(), "state attic 3"), 1);
    EXPECT_EQ(log_->count("route"), 1u);
}

// The side menu's model over a real server's media providers: the live-TV section, arming the way
// back by a provider tap, the provider layout with its way back, and leaving it again.

#include "app/menu/VNNavigationMenuViewModel.h"
#include "app/shell/VNAppAssemblies.h"
#include "kit/content/VNKContentSection.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/model/VNKModel.h"
#include "tests/app/services/LoopbackDevices.h"
#include "tests/app/services/ServicesSandbox.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

using vorn::test::FakeMediaServer;

namespace {

// The selection as the test chooses it; a choice tells the monitor's delegate at once.
class ChosenSourceMonitor : public VNKContentSourceSelectionMonitor {
public:
    // The base gets a null argument because both the selection and its changes are handled by the
    // overrides below.
    ChosenSourceMonitor() : VNKContentSourceSelectionMonitor(nullptr) {}
    std::shared_ptr<VNKServerContentSource> selectedContentSource() const override { return chosen; }
    void selectContentSource(const std::shared_ptr<VNKServerContentSource>& source, VNKDeviceManager::Completion completion) override {
        auto from = chosen;
        chosen = source;
        // The new source is stored first, so a delegate that asks for selectedContentSource()
        // during this call already gets it, while the old one arrives as an argument.
        if (auto d = delegate()) d->contentSourceSelectionMonitorSelectedContentSourceDidChange(*this, from, source);
        if (completion) completion();
    }
    std::shared_ptr<VNKServerContentSource> chosen;
};

// Records each request as text and acts on none of them. A tap on a provider therefore selects
// nothing by itself; the test has to make the selection through the monitor.
class Taps : public VNNavigationMenuViewModelDelegate {
public:
    void navigationMenuViewModelWantsToPerformRecordingScheduleAction(VNNavigationMenuViewModel&) override { heard.push_back("schedule"); }
    void navigationMenuViewModelWantsToPerformActionForContentSource(VNNavigationMenuViewModel&,
                                                                     const std::shared_ptr<VNKServerContentSource>& source) override {
        heard.push_back("source:" + source->identifier());
    }
    void navigationMenuViewModelWantsToPerformActionForContentSection(VNNavigationMenuViewModel&,
                                                                      const std::shared_ptr<VNKContentSection>& section) override {
        heard.push_back("section:" + section->title().value_or(""));
    }
    std::vector<std::string> heard;
};

class NavigationMenuSourcesTest : public ServicesSandbox {
protected:
    // The arguments are pasted into the XML unescaped, so they must already be valid there. The
    // identifier doubles as the title, which is why the expected menu rows read like identifiers.
    // The server member is passed along, so a test checks it before calling this.
    std::shared_ptr<VNKMediaProviderContentSource> provider(const std::string& identifier, const std::string& protocols,
                                                            const std::string& features = "") {
        return vn::make<VNKMediaProviderContentSource>(
            VNKModel::modelWithXMLString<VNKMediaProviderModel>("<MediaProvider identifier=\"" + identifier + "\" title=\"" + identifier +
                                                                "\" protocols=\"" + protocols + "\">" + features + "</MediaProvider>"),
            server);
    }
    std::vector<std::vector<std::string>> titles() const {
        std::vector<std::vector<std::string>> all;
        for (const auto& section : model->sectionViewModels()) {
            // A section without items still gets an empty list, so positions here match the
            // section numbers that itemAtIndexPath() takes.
            all.emplace_back();
            for (const auto& item : section->itemViewModels()) all.back().push_back(item->title());
        }
        return all;
    }

    FakeMediaServer media{std::nullopt, "server-1"};
    vorn::test::LoopbackDevices devices{
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center), root};
    // Declared after the service and the devices because its initializer uses both, and it waits
    // for the connection test while the fixture is being built.
    std::shared_ptr<VNKServerDevice> server = devices.server(media, "Den");
    std::shared_ptr<platform::di::Container> container = platform::di::Container::create({std::make_shared<VNViewModelAssembly>()});
    std::shared_ptr<ChosenSourceMonitor> monitor = std::make_shared<ChosenSourceMonitor>();
    // Left empty until the test has chosen a source and set the providers; titles() must not be
    // called before then.
    std::shared_ptr<VNNavigationMenuViewModel> model;
    std::shared_ptr<Taps> taps = std::make_shared<Taps>();
};

}  // namespace

TEST_F(NavigationMenuSourcesTest, ATappedProviderArmsTheWayBackWhichTheProviderLayoutOffersFirst) {
    ASSERT_TRUE(server);
    auto guide = provider("tv.guide", "livetv", R"(<Feature type="content"><Directory key="/tv/guide" title="On Now"/></Feature>)");
    auto secondGuide = provider("tv.guide.2", "livetv");
    auto podcasts = provider("podcasts", "content", R"(<Feature type="content"><Directory key="/podcasts/top" title="Top"/></Feature>)");
    // The order matters: both guides speak the livetv protocol, and tv.guide is the one expected
    // in the menu because it comes first.
    server->mediaProviderManager()->setMediaProviderContentSources({guide, secondGuide, podcasts});
    // Assigned directly, without telling a delegate, since the model does not exist yet and is
    // built with this source already selected.
    monitor->chosen = server->defaultContentSource();
    auto c = container;
    model = vn::make<VNNavigationMenuViewModel>(
        monitor, nullptr, nullptr, nullptr, nullptr,
        [c](const std::string& key, const platform::di::Arguments& a) {
            // A key the container does not define yields an empty instance, so the container is
            // never asked to build something unregistered.
            return c->hasDefinition(key) ? c->instance(key, a) : platform::di::Instance();
        },
        nullptr);
    model->setDelegate(taps);

    // Server layout: the live-TV section lists the schedule and only the first guide; the other
    // providers follow the libraries.
    ASSERT_TRUE(vorn::test::pumpUntil([&] { return model->isContentSourceReachable(); }));
    model->setLibraries(std::make_shared<VNNavigationMenuViewModel::Libraries>());
    auto sections = titles();
    // This has to stop the test on a mismatch, as the lines below index sections up to 3.
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[1], (std::vector<std::string>{"Recording Schedule", "tv.guide"}));
    EXPECT_EQ(sections[2].at(1), "Playlists") << "the server is reachable";
    EXPECT_EQ(sections[3], (std::vector<std::string>{"podcasts"}));
    // The first number is the section and the second the row: (1, 0) is Recording Schedule, (1, 1)
    // is tv.guide and, further down, (3, 0) is podcasts.
    model->itemAtIndexPath(1, 0)->performSelectAction();
    model->itemAtIndexPath(1, 1)->performSelectAction();
    EXPECT_FALSE(model->shouldKeepSelectedServerContentSource()) << "a live-TV source does not arm the way back";
    model->itemAtIndexPath(3, 0)->performSelectAction();
    EXPECT_TRUE(model->shouldKeepSelectedServerContentSource());
    EXPECT_EQ(taps->heard, (std::vector<std::string>{"schedule", "source:tv.guide", "source:podcasts"}));

    // The provider is selected: go back, manage, and the provider's own browsable sections.
    auto serverSource = monitor->chosen;
    // This stands in for the selection that would follow the podcasts tap above; the monitor's
    // delegate call is what makes the model switch layouts.
    monitor->selectContentSource(podcasts, nullptr);
    EXPECT_TRUE(model->isMediaProvider());
    EXPECT_FALSE(model->isLoadingLibraries());
    EXPECT_EQ(model->previousSelectedContentSource(), serverSource);
    // Home is not in the provider's XML, which lists only Top, so Top sits at row 1 of the last
    // section and is tapped as (2, 1).
    EXPECT_EQ(titles(), (std::vector<std::vector<std::string>>{{"Go back to your content"}, {"Sync", "Settings"}, {"Home", "Top"}}));
    model->itemAtIndexPath(2, 1)->performSelectAction();
    EXPECT_EQ(taps->heard.back(), "section:Top");

    // Going back selects the server's source again and the way back is gone.
    model->itemAtIndexPath(0, 0)->performSelectAction();
    // The recorder never selects anything, so this change shows that the model went through the
    // monitor itself.
    EXPECT_EQ(monitor->chosen, serverSource);
    EXPECT_FALSE(model->isMediaProvider());
    EXPECT_FALSE(model->previousSelectedContentSource());
    EXPECT_EQ(titles().front(), (std::vector<std::string>{"Sync", "Settings"}));

    // A provider selected without the menu's tap offers no way back.
    monitor->selectContentSource(podcasts, nullptr);
    EXPECT_EQ(titles().front(), (std::vector<std::string>{"Sync", "Settings"}));
}

// The announcements as the user meets them, with the kit's manager talking to a loopback account
// service that keeps the read state: the list screen marks what it shows, the toast marks what is
// dismissed, the counter follows, and the service's copy is what a refetch brings back.

#include "app/services/VNAnnouncementToast.h"
#include "app/services/VNAnnouncementsBarButtonItem.h"
#include "app/services/VNAnnouncementsViewModel.h"
#include "app/shell/VNAnnouncementsViewController.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/model/VNKAccountModels.h"
#include "kit/servers/VNKCloudDevice.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableView.h"
#include "tests/app/services/LoopbackDevices.h"
#include "tests/app/services/ServicesSandbox.h"
#include "tests/support/PlatformTestSupport.h"
#include "tests/support/services/FakeService.h"

#include <gtest/gtest.h>

using vorn::test::FakeAccountService;
using vorn::test::pumpUntil;
using vorn::test::ScriptedAnswer;

namespace {

class ToastCatcher : public VNAnnouncementToastViewPresenterDelegate {
public:
    void announcementToastViewProviderPresentAnnouncementToastView(VNAnnouncementToastViewPresenter&,
                                                                   const std::shared_ptr<VNAnnouncementToastView>& view) override {
        views.push_back(view);
    }
    std::vector<std::shared_ptr<VNAnnouncementToastView>> views;
};

class AnnouncementsServiceTest : public ServicesSandbox {
protected:
    AnnouncementsServiceTest() {
        devices.accountService->serveAnnouncements({
            {"a1", "Live TV is here", "Watch now", "priority", "https://127.0.0.1/news", "", false},
            {"a2", "Old news", "Read before", "", "", "", true},
            {"a3", "Tips", "Swipe left", "", "", "", false},
        });
        cloud = devices.cloud();
        announcements = VNKAnnouncementsManager::create(cloud, VNKAnnouncementsManager::ActiveMemberSource());
        // The bar item follows the manager as the navigation stack wires it.
        item = vn::make<VNAnnouncementsBarButtonItem>();
        counterToken_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
            VNKAnnouncementsManagerDidUpdateNumberOfUnreadAnnouncementsNotification, announcements.get(),
            [this](const platform::foundation::Notification&) {
                item->setNumberOfUnreadAnnouncements(announcements->numberOfUnreadAnnouncements());
            });
    }
    ~AnnouncementsServiceTest() override {
        counterToken_.invalidate();
        announcements.reset();
        cloud.reset();
    }

    std::shared_ptr<VNAnnouncementViewModel> viewModelFor(const VNKAnnouncementPtr& announcement) {
        return vn::make<VNAnnouncementViewModel>(announcements, announcement, cloud);
    }
    std::shared_ptr<VNAnnouncementsViewModel> listModel() {
        return vn::make<VNAnnouncementsViewModel>(announcements, [this](const VNKAnnouncementPtr& a) { return viewModelFor(a); });
    }
    size_t requestsOf(const std::string& method, const std::string& path) const {
        size_t n = 0;
        for (const auto& request : service->requests()) n += request.method == method && request.path == path;
        return n;
    }
    bool readAtService(const std::string& iden) const {
        for (const auto& a : service->announcements()) {
            if (a.iden == iden) return a.read;
        }
        return false;
    }
    // Fetches again at once, as an account change does, and waits for the list.
    bool refetch() {
        const size_t before = requestsOf("GET", "/api/announcements");
        platform::foundation::NotificationCenter::defaultCenter()->post(VNKAccountManagerDidChangeAccount);
        return pumpUntil([&] { return requestsOf("GET", "/api/announcements") > before && !announcements->isFetchingAnnouncements(); });
    }
    vorn::test::LoopbackDevices devices{
        VNKStorageController::initWithStorageProvider(factory, std::nullopt, VNKStorageScopeCurrentUser, center), root};
    std::unique_ptr<FakeAccountService>& service = devices.accountService;
    std::shared_ptr<VNKCloudDevice> cloud;
    std::shared_ptr<VNKAnnouncementsManager> announcements;
    std::shared_ptr<VNAnnouncementsBarButtonItem> item;
    platform::foundation::NotificationToken counterToken_;
};

}  // namespace

// The screen fetches when it loads; every unread row it shows is marked read at the service with
// "read" = 1, the counter falls to the bell, and a refetch brings the service's flags back.
TEST_F(AnnouncementsServiceTest, TheScreenMarksTheRowsItShowsReadAtTheService) {
    auto list = listModel();
    auto screen = vn::make<VNAnnouncementsViewController>(list);
    screen->view()->setFrame({0, 0, 320, 162});  // room for the first row only
    ASSERT_TRUE(pumpUntil([&] { return list->numberOfAnnouncements() == 3; })) << "loading the screen fetches";
    auto table = screen->tableView();
    ASSERT_TRUE(table);
    table->setFrame({0, 2, 320, 160});
    table->reloadData();
    ASSERT_TRUE(pumpUntil([&] { return readAtService("a1"); }));
    EXPECT_FALSE(readAtService("a3")) << "a row never shown stays unread";
    EXPECT_TRUE(pumpUntil([&] { return item->numberOfUnreadAnnouncements() == 1; }));

    table->setFrame({0, 2, 320, 160 * 3});
    table->reloadData();
    ASSERT_TRUE(pumpUntil([&] { return readAtService("a3"); }));
    EXPECT_EQ(requestsOf("PUT", "/api/announcements/a2"), 0u) << "a read row is not marked again";
    EXPECT_EQ(requestsOf("PUT", "/api/announcements/a1"), 1u) << "shown again, already read";
    EXPECT_TRUE(pumpUntil([&] { return item->numberOfUnreadAnnouncements() == 0; }));
    EXPECT_FALSE(item->itemView()->notificationsButton->isHidden()) << "the bell is back";

    ASSERT_TRUE(refetch());
    ASSERT_EQ(list->numberOfAnnouncements(), 3u);
    EXPECT_EQ(announcements->numberOfUnreadAnnouncements(), 0u) << "the service kept what was marked";
}

// The toast offers the unread priority announcement; dismissing it marks it read at the service,
// so the next fetch's new objects offer no toast again.
TEST_F(AnnouncementsServiceTest, ADismissedToastIsReadAtTheServiceAndNotOfferedAgain) {
    auto catcher = std::make_shared<ToastCatcher>();
    auto presenter = vn::make<VNAnnouncementToastViewPresenter>(
        vn::make<VNAnnouncementToastController>(announcements), [this](const VNKAnnouncementPtr& a) { return viewModelFor(a); }, catcher);
    ASSERT_TRUE(pumpUntil([&] { return catcher->views.size() == 1; })) << "the presenter asks for a fetch";
    auto toast = catcher->views[0];
    EXPECT_EQ(toast->titleLabel->text(), "Live TV is here");
    bool removed = false;
    toast->dismissBlock = [&] { removed = true; };
    toast->dismissButton->sendActionsForControlEvents(platform::ui::ControlEventTouchUpInside);
    EXPECT_TRUE(removed);
    ASSERT_TRUE(pumpUntil([&] { return readAtService("a1"); }));
    EXPECT_TRUE(pumpUntil([&] { return item->numberOfUnreadAnnouncements() == 1; })) << "a3 is still unread";

    ASSERT_TRUE(refetch());
    EXPECT_EQ(catcher->views.size(), 1u);
    EXPECT_EQ(requestsOf("PUT", "/api/announcements/a3"), 0u) << "only the toast was seen";
}

// A refused mark leaves the row read on the device until the next fetch brings the service's
// flag back; an account change empties the screen even when the new account's fetch fails.
TEST_F(AnnouncementsServiceTest, ARefusedMarkLastsUntilTheNextFetchAndAnAccountChangeEmptiesTheScreen) {
    auto list = listModel();
    list->updateAnnouncementsIfNeeded();
    ASSERT_TRUE(pumpUntil([&] { return list->numberOfAnnouncements() == 3; }));

    service->scriptAnnouncementsAnswer(ScriptedAnswer(500, "", "text/plain"), true);
    auto tips = list->viewModelForAnnouncement(list->announcementAtIndex(2));
    ASSERT_TRUE(tips);
    tips->markAsRead();
    EXPECT_TRUE(tips->isRead()) << "the device marks at once";
    ASSERT_TRUE(pumpUntil([&] { return log.count("Could not mark announcement a3 as read") == 1; }));
    EXPECT_TRUE(tips->isRead());
    EXPECT_FALSE(readAtService("a3"));

    ASSERT_TRUE(refetch());
    ASSERT_EQ(list->numberOfAnnouncements(), 3u);
    EXPECT_FALSE(list->announcementAtIndex(2)->isRead()) << "the service's flag came back";
    EXPECT_EQ(item->numberOfUnreadAnnouncements(), 2u);

    service->scriptAnnouncementsAnswer(ScriptedAnswer(503, "", "text/plain"), false);
    ASSERT_TRUE(refetch());
    EXPECT_EQ(log.count("Could not fetch announcements"), 1u);
    EXPECT_EQ(list->numberOfAnnouncements(), 0u) << "the screen shows the previous account's list";
    EXPECT_EQ(item->numberOfUnreadAnnouncements(), 0u);
    EXPECT_EQ(list->announcementAtIndex(0), nullptr) << "past the end, no entry";
}

// A library section of the real program browsed through the library browse controller: the sort
// comes from the server's own list, and what the kit shows is compared with the server's answer
// to the same plain request.

#include "kit/content/VNKLibraryBrowseController.h"
#include "kit/content/VNKLibraryManager.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/storage/VNKStorageController.h"
#include "tests/kit/content/ContentTestSupport.h"
#include "tests/kit/e2e/LibraryEndToEndSupport.h"
#include "tests/support/LibraryServer.h"

#include <gtest/gtest.h>

namespace vorn::test {
namespace {

class LibraryBrowseEndToEnd : public ServerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.waitUntilStarted());
        const std::string identifier = raw("/", "/MediaContainer/@machineIdentifier").at(0);
        sources_->tokens[identifier] = "server-token-1";
        auto device = components_->deviceWithDescriptor(
            std::make_shared<VNKDeviceDescriptor>(identifier, "Den", VNKDeviceKind::Server, VNKDeviceType::Standard));
        device_ = std::dynamic_pointer_cast<VNKServerDevice>(device);
        ASSERT_TRUE(device_);
        device_->connectionManager()->addConnectionWithDescriptor(vornDescriptor("127.0.0.1", port, false));
        servers_.push_back(device_);
        source_ = device_->defaultContentSource();
        storage_ = VNKStorageController::initWithStorageProvider(factory, std::string("Library Controller Configuration"),
                                                                 VNKStorageScopeCurrentUser, center);
    }
    void TearDown() override {
        controller_.reset();
        source_.reset();
        device_.reset();
        servers_.clear();
    }
    std::vector<std::string> raw(const std::string& target, const std::string& xpath) {
        return XmlAnswer(server.get(target).body).values(xpath);
    }
    std::shared_ptr<VNKLibrary> films() {
        bool done = false;
        manager_->refreshLibrariesForContentSource(source_, [&](auto&&, auto&&) { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return manager_->libraryWithKeyFromContentSource(std::to_string(LibraryContent::kFilms), *source_);
    }
    // Waits for a full list: every placeholder loaded.
    std::vector<std::string> shownKeys() {
        EXPECT_TRUE(pumpUntil([&] { return controller_->container() && !controller_->isLoadingContent(); }));
        auto container = controller_->container();
        if (!container) return {};
        controller_->loadMetadataForPlaceholdersInSectionRange(0, {0, container->numberOfChildren()});
        std::vector<std::string> keys;
        EXPECT_TRUE(pumpUntil([&] {
            keys.clear();
            for (auto& child : controller_->container()->allChildren()) {
                auto item = std::dynamic_pointer_cast<VNKMetadata>(child);
                keys.push_back(!item || item->isPlaceholder() ? "_" : item->ratingKey.value_or(""));
            }
            return !controller_->isLoadingContent() && std::find(keys.begin(), keys.end(), "_") == keys.end();
        }));
        return keys;
    }

    int port = freeLoopbackPort();
    LibraryServer server{VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port};
    std::shared_ptr<VNKServerDevice> device_;
    std::shared_ptr<VNKServerContentSource> source_;
    std::shared_ptr<VNKStorageController> storage_;
    std::shared_ptr<VNKLibraryManager> manager_ = vn::make<VNKLibraryManager>();
    std::shared_ptr<VNKLibraryBrowseController> controller_;
    std::shared_ptr<RecordingContentDelegate> delegate_ = std::make_shared<RecordingContentDelegate>();
};

TEST_F(LibraryBrowseEndToEnd, ASortFromTheServersListComesBackInTheServersOrderAndTheIndexAddsUp) {
    auto library = films();
    ASSERT_TRUE(library);
    controller_ = vn::make<VNKLibraryBrowseController>(library, storage_, nullptr);
    controller_->setDelegate(delegate_);
    bool loaded = false;
    controller_->loadFiltersAndSortsWithCompletionHandler([&] { loaded = true; });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    std::shared_ptr<VNKSort> other;
    for (auto& entry : controller_->sorts())
        if (auto sort = std::dynamic_pointer_cast<VNKSort>(entry); sort && sort->key() != "titleSort" && !other) other = sort;
    ASSERT_TRUE(other) << "the server offers more than the title sort";

    const std::string base = "/library/sections/" + std::to_string(LibraryContent::kFilms);
    // The server's default direction decides which of the two keys goes first.
    auto sortText = [&] {
        return other->direction() == VNKSortDirection::Descending ? other->descKey().value_or("") : other->key().value_or("");
    };
    controller_->setCurrentSort(other);
    auto expected = raw(base + "/all?type=1&sourceType=1&sort=" + sortText(), "/MediaContainer/*/@ratingKey");
    ASSERT_GE(expected.size(), 2u);
    EXPECT_EQ(shownKeys(), expected);

    other->setDirection(other->direction() == VNKSortDirection::Descending ? VNKSortDirection::Ascending : VNKSortDirection::Descending);
    auto flipped = raw(base + "/all?type=1&sourceType=1&sort=" + sortText(), "/MediaContainer/*/@ratingKey");
    EXPECT_NE(flipped, expected);
    EXPECT_EQ(shownKeys(), flipped) << "flipping the sort reloads";

    const auto sizes = raw(base + "/firstCharacter?type=1", "/MediaContainer/Directory/@size");
    auto sections = controller_->sectionIndexes();
    ASSERT_TRUE(sections);
    ASSERT_EQ(sections->size(), sizes.size());
    int64_t offset = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ((*sections)[i]->offset, offset) << i;
        offset += std::stoll(sizes[i]);
    }
}

}  // namespace
}  // namespace vorn::test

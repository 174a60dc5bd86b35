#include "kit/camera-upload/VNKCameraRollAssetsProcessor.h"
#include "platform/foundation/SandboxPaths.h"
#include "tests/support/CameraRollFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <limits>
#include <map>

using namespace platform::photos;
using vorn::test::CameraRollFixture;
using vorn::test::kMarch2nd2016;
namespace fs = std::filesystem;

namespace {

// The processor's work belongs off the main thread, where waiting is allowed.
template <class F>
auto offMain(F&& work) {
    auto future = std::async(std::launch::async, std::forward<F>(work));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
}

struct RecordingDelegate : VNKCameraRollAssetsProcessorDelegate {
    std::mutex m;
    std::vector<std::optional<FetchResultChangeDetails>> updates;
    void cameraRollAssetsProcessorPhotoLibraryDidUpdateWithDetails(VNKCameraRollAssetsProcessor&,
                                                                   const std::optional<FetchResultChangeDetails>& details) override {
        std::lock_guard lock(m);
        updates.push_back(details);
    }
};

class VNKCameraRollAssetsProcessorTest : public ::testing::Test {
protected:
    VNKCameraRollAssetsProcessorTest() : roll(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        platform::foundation::SandboxPaths::setRoot((roll.dir / "sandbox").string());
        roll.writeJPEG("IMG.JPG", 64, 48);
        roll.writeBytes("CLIP.MOV", 5000);
        // Ten photos P0..P9 a minute apart, two videos between them.
        std::vector<vorn::test::RollItem> items;
        for (int i = 0; i < 10; ++i) items.push_back({"P" + std::to_string(i), 1, kMarch2nd2016 + 60 * i, "IMG.JPG", "public.jpeg"});
        items.push_back({"V0", 2, kMarch2nd2016 + 30, "CLIP.MOV", "com.apple.quicktime-movie"});
        items.push_back({"V1", 2, kMarch2nd2016 + 630, "CLIP.MOV", "com.apple.quicktime-movie"});
        library = roll.write(items);
        PhotoLibrary::setShared(library);
        VNKAssetController::start();
        VNKAssetController::dirScheduler()->sync([] {});
    }
    ~VNKCameraRollAssetsProcessorTest() override {
        PhotoLibrary::setShared(nullptr);
        platform::foundation::SandboxPaths::setRoot(std::nullopt);
    }
    // A roll of count photos a second apart, the one picture each, as the shared library.
    void shareLargeRoll(uint64_t count, const std::function<std::string(uint64_t)>& identifier) {
        auto large = PhotoLibrary::createEmpty(roll.dir.string());
        for (uint64_t i = 0; i < count; ++i) {
            Asset asset;
            asset.localIdentifier = identifier(i);
            asset.mediaType = MediaType::Image;
            asset.creationDate = kMarch2nd2016 + double(i);
            asset.resources.push_back({"IMG.JPG", "public.jpeg", (roll.dir / "IMG.JPG").string()});
            large->addAsset(std::move(asset));
        }
        PhotoLibrary::setShared(large);
    }
    std::shared_ptr<VNKCameraRollAssetsProcessor> make(int64_t type, std::shared_ptr<VNKPhotosAuthorizationHelper> helper = nullptr) {
        return VNKCameraRollAssetsProcessor::create(type, nullptr, nullptr,
                                                    helper ? helper : std::make_shared<VNKPhotosAuthorizationHelper>());
    }
    static std::optional<std::vector<std::string>> idsInRange(const std::shared_ptr<VNKCameraRollAssetsProcessor>& p,
                                                              VNKCameraRollRange range,
                                                              VNKCameraRollAssetsProcessor::StopCheck stop = nullptr) {
        return offMain([&] {
            std::promise<std::optional<std::vector<std::string>>> done;
            p->processAssetsInRange(
                range,
                [&](std::optional<VNKCameraRollAssetsProcessor::Assets> assets) {
                    if (!assets) return done.set_value(std::nullopt);
                    std::vector<std::string> ids;
                    for (const auto& a : *assets) ids.push_back(a->uniqueID());
                    done.set_value(ids);
                },
                stop);
            return done.get_future().get();
        });
    }

    CameraRollFixture roll;
    std::shared_ptr<PhotoLibrary> library;
};

TEST_F(VNKCameraRollAssetsProcessorTest, RangesAreClampedAndAStopDropsTheWholeAnswer) {
    auto photos = make(VNKCameraRollAssetsProcessorAssetTypePhoto);
    ASSERT_EQ(photos->assetCount(), 10u);
    using Ids = std::vector<std::string>;
    EXPECT_EQ(idsInRange(photos, {8, 5}), (Ids{"P8", "P9"}));
    EXPECT_EQ(idsInRange(photos, {12, 5}), Ids{});
    EXPECT_EQ(idsInRange(photos, {0, 2}), (Ids{"P0", "P1"}));

    int asked = 0;
    EXPECT_EQ(idsInRange(photos, {0, 5}, [&](bool* stop) { *stop = ++asked == 3; }), std::nullopt);
    EXPECT_EQ(asked, 3);

    // Without the legacy library every asset is named by its creation date.
    auto assets = offMain([&] { return photos->assetWithUniqueID("P0"); });
    ASSERT_TRUE(assets);
    EXPECT_EQ(assets->filename(), "2016-03-02 14.05.09.JPG");
}

TEST_F(VNKCameraRollAssetsProcessorTest, TypeOrderAndPhotosOnlyFilter) {
    auto photos = make(VNKCameraRollAssetsProcessorAssetTypePhoto);
    EXPECT_FALSE(offMain([&] { return photos->systemAssetWithUniqueID("V0"); }));
    EXPECT_TRUE(offMain([&] { return photos->systemAssetWithUniqueID("P3"); }));

    photos->setAssetType(VNKCameraRollAssetsProcessorAssetTypePhoto | VNKCameraRollAssetsProcessorAssetTypeVideo);
    EXPECT_EQ(photos->assetCount(), 12u);
    EXPECT_TRUE(offMain([&] { return photos->systemAssetWithUniqueID("V0"); }));
    EXPECT_EQ(photos->fetchResults()->objectAtIndex(1)->localIdentifier, "V0");

    photos->setOrder(VNKCameraRollAssetsProcessorOrderNewestFirst);
    EXPECT_EQ(photos->fetchResults()->firstObject()->localIdentifier, "V1");
    EXPECT_EQ(photos->systemAssetCollectionSubtype(), 209);
    photos->setScope(VNKCameraRollAssetsProcessorScopeAnySmartAlbum);
    EXPECT_EQ(photos->systemAssetCollectionSubtype(), std::numeric_limits<int64_t>::max());
}

TEST_F(VNKCameraRollAssetsProcessorTest, ServiceCodesFollowTheScriptedAuthorization) {
    struct Case {
        const char* name;
        AuthorizationStatus status;
        std::optional<AuthorizationStatus> answer;
        bool empty;
        int64_t code;
        int prompts;
    } cases[] = {
        {"granted", AuthorizationStatus::NotDetermined, AuthorizationStatus::Authorized, false, 2000, 1},
        {"granted, empty roll", AuthorizationStatus::NotDetermined, AuthorizationStatus::Authorized, true, 2001, 1},
        {"refused at the prompt", AuthorizationStatus::NotDetermined, AuthorizationStatus::Denied, false, 2002, 1},
        {"denied earlier", AuthorizationStatus::Denied, AuthorizationStatus::Authorized, false, 2002, 0},
        {"restricted", AuthorizationStatus::Restricted, AuthorizationStatus::Authorized, false, 2003, 0},
        {"never answered", AuthorizationStatus::NotDetermined, std::nullopt, false, 2002, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto lib = c.empty ? PhotoLibrary::createEmpty(roll.dir.string()) : PhotoLibrary::openFolder(roll.dir.string());
        lib->setAuthorizationStatus(c.status);
        lib->setScriptedPromptAnswer(c.answer);
        PhotoLibrary::setShared(lib);
        auto helper = std::make_shared<VNKPhotosAuthorizationHelper>();
        helper->setAuthorizationWaitBound(std::chrono::milliseconds(50));
        auto processor = make(VNKCameraRollAssetsProcessorAssetTypePhoto, helper);
        EXPECT_FALSE(processor->fetchResults());
        EXPECT_EQ(offMain([&] { return processor->serviceCodeForCurrentEnvironment(); }), c.code);
        EXPECT_EQ(lib->promptCount(), c.prompts);
        // A grant makes the helper's delegate, the processor, fetch the roll.
        EXPECT_EQ(static_cast<bool>(processor->fetchResults()), c.code == 2000 || c.code == 2001);
    }

    // The main thread never waits for the user: it hears "not authorized" at once.
    auto lib = PhotoLibrary::openFolder(roll.dir.string());
    lib->setAuthorizationStatus(AuthorizationStatus::NotDetermined);
    lib->setScriptedPromptAnswer(std::nullopt);
    PhotoLibrary::setShared(lib);
    auto helper = std::make_shared<VNKPhotosAuthorizationHelper>();
    EXPECT_FALSE(helper->requestAuthorizationIfNecessary());
    EXPECT_EQ(make(VNKCameraRollAssetsProcessorAssetTypePhoto, helper)->totalNumberOfAssets(), 0u);
}

// The helper tells one delegate of a grant, the processor made last, and every request of the
// local web server makes a processor of its own. The upload's processor, made at launch, must
// still see the whole roll and follow its changes once access is granted.
TEST_F(VNKCameraRollAssetsProcessorTest, AProcessorThatIsNotTheHelpersDelegateStillSeesTheRollOnceGranted) {
    for (bool laterOneAsks : {false, true}) {
        SCOPED_TRACE(laterOneAsks ? "the later processor asked" : "the first processor asked");
        auto lib = PhotoLibrary::openFolder(roll.dir.string());
        lib->setAuthorizationStatus(AuthorizationStatus::NotDetermined);
        lib->setScriptedPromptAnswer(AuthorizationStatus::Authorized);
        PhotoLibrary::setShared(lib);
        auto helper = std::make_shared<VNKPhotosAuthorizationHelper>();
        auto upload = make(VNKCameraRollAssetsProcessorAssetTypePhoto, helper);
        auto delegate = std::make_shared<RecordingDelegate>();
        upload->setDelegate(delegate);
        {
            auto request = make(VNKCameraRollAssetsProcessorAssetTypePhoto, helper);
            if (laterOneAsks) {
                EXPECT_EQ(offMain([&] { return request->totalNumberOfAssets(); }), 10u);
            }
        }
        EXPECT_EQ(offMain([&] { return upload->serviceCodeForCurrentEnvironment(); }), VNKCameraRollServiceCodeReady);
        EXPECT_EQ(offMain([&] { return upload->totalNumberOfAssets(); }), 10u);
        EXPECT_EQ(idsInRange(upload, {9, 1}), std::vector<std::string>{"P9"});
        EXPECT_EQ(lib->promptCount(), 1);

        lib->deleteAsset("P9");
        EXPECT_EQ(upload->assetCount(), 9u);
        std::lock_guard lock(delegate->m);
        EXPECT_EQ(delegate->updates.size(), 1u);
    }
}

// Photos of one second share their creation-date name, and the server knows an upload by its name:
// the later ones of a second are named by their rank in it. Every way of making the asset (the walk
// in either order, with videos or without, a lookup, a stored asset read back, a copy) must name it
// alike, or a later run or launch takes it for another photo and sends it again.
TEST_F(VNKCameraRollAssetsProcessorTest, PhotosOfOneSecondAreNamedByTheirRankInItWhicheverWayTheyAreMade) {
    const double second = kMarch2nd2016;  // 14:05:09
    library = roll.write({{"B2", 1, second + 0.9, "IMG.JPG", "public.jpeg"},
                          {"B0", 1, second + 0.2, "IMG.JPG", "public.jpeg"},
                          {"V", 2, second + 0.3, "CLIP.MOV", "com.apple.quicktime-movie"},
                          {"B1", 1, second + 0.5, "IMG.JPG", "public.jpeg"},
                          {"E0", 1, second + 60, "IMG.JPG", "public.jpeg"},
                          {"E1", 1, second + 60, "IMG.JPG", "public.jpeg"},
                          {"N", 1, second + 61, "IMG.JPG", "public.jpeg"}});
    PhotoLibrary::setShared(library);
    const std::map<std::string, std::string> expected{{"B0", "2016-03-02 14.05.09.JPG"},   {"B1", "2016-03-02 14.05.09-1.JPG"},
                                                      {"B2", "2016-03-02 14.05.09-2.JPG"}, {"V", "2016-03-02 14.05.09.MOV"},
                                                      {"E0", "2016-03-02 14.06.09.JPG"},   {"E1", "2016-03-02 14.06.09-1.JPG"},
                                                      {"N", "2016-03-02 14.06.10.JPG"}};
    const int64_t both = VNKCameraRollAssetsProcessorAssetTypePhoto | VNKCameraRollAssetsProcessorAssetTypeVideo;
    struct Case {
        const char* name;
        int64_t type;
        int64_t order;
    } cases[] = {{"photos, oldest first", VNKCameraRollAssetsProcessorAssetTypePhoto, VNKCameraRollAssetsProcessorOrderOldestFirst},
                 {"both, oldest first", both, VNKCameraRollAssetsProcessorOrderOldestFirst},
                 {"both, newest first", both, VNKCameraRollAssetsProcessorOrderNewestFirst}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto processor = make(c.type);
        processor->setOrder(c.order);
        auto walked = offMain([&] {
            std::promise<VNKCameraRollAssetsProcessor::Assets> done;
            processor->processAssetsInRange({0, 10},
                                            [&](auto assets) { done.set_value(assets.value_or(VNKCameraRollAssetsProcessor::Assets())); });
            return done.get_future().get();
        });
        EXPECT_EQ(walked.size(), c.type == both ? 7u : 6u);
        for (const auto& asset : walked) {
            const auto& id = asset->uniqueID();
            EXPECT_EQ(asset->filename(), expected.at(id)) << id;
            EXPECT_EQ(offMain([&] { return processor->assetWithUniqueID(id); })->filename(), expected.at(id)) << id;
            EXPECT_EQ(VNKAsset::decode(asset->encode(), *library)->filename(), expected.at(id)) << id;
            EXPECT_EQ(asset->copy()->filename(), expected.at(id)) << id;
        }
    }
}

TEST_F(VNKCameraRollAssetsProcessorTest, ADeletedItemIsNotFoundAndTheDelegateHearsOfIt) {
    auto processor = make(VNKCameraRollAssetsProcessorAssetTypePhoto);
    auto delegate = std::make_shared<RecordingDelegate>();
    processor->setDelegate(delegate);
    auto asset = offMain([&] { return processor->assetWithUniqueID("P3"); });
    ASSERT_TRUE(asset);
    EXPECT_EQ(offMain([&] { return processor->indexOfAsset(*asset); }), 3u);

    library->deleteAsset("P3");
    // Not found is the largest signed integer, as the upload engine expects of its camera roll.
    const uint64_t notFound = uint64_t(std::numeric_limits<int64_t>::max());
    EXPECT_EQ(offMain([&] { return processor->indexOfAsset(*asset); }), notFound);
    EXPECT_EQ(offMain([&] { return processor->indexOfAsset(VNKAsset()); }), notFound);
    EXPECT_EQ(processor->assetCount(), 9u);
    ASSERT_EQ(delegate->updates.size(), 1u);
    ASSERT_TRUE(delegate->updates[0]);
    EXPECT_EQ(delegate->updates[0]->removedIdentifiers, std::vector<std::string>{"P3"});
}

// The kinds of item fetched change (videos switched off for camera upload) while a library change
// is being taken in, on another thread: the fetch that change made before must not replace the one
// made for the new kinds, or the switched-off videos stay in the roll and are uploaded.
TEST_F(VNKCameraRollAssetsProcessorTest, KindsChangedWhileALibraryChangeIsTakenInAreKept) {
    struct SwitchesVideosOff : VNKCameraRollAssetsProcessorDelegate {
        void cameraRollAssetsProcessorPhotoLibraryDidUpdateWithDetails(VNKCameraRollAssetsProcessor& processor,
                                                                       const std::optional<FetchResultChangeDetails>&) override {
            processor.setAssetType(VNKCameraRollAssetsProcessorAssetTypePhoto);
        }
    };
    auto processor = make(VNKCameraRollAssetsProcessorAssetTypePhoto | VNKCameraRollAssetsProcessorAssetTypeVideo);
    auto delegate = std::make_shared<SwitchesVideosOff>();
    processor->setDelegate(delegate);
    ASSERT_EQ(processor->assetCount(), 12u);

    library->deleteAsset("P9");
    EXPECT_EQ(processor->assetType(), VNKCameraRollAssetsProcessorAssetTypePhoto);
    EXPECT_EQ(processor->assetCount(), 9u);
    EXPECT_EQ(idsInRange(processor, {0, 12}), (std::vector<std::string>{"P0", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"}));
}

// The upload walks the roll one asset at a time and asks for the roll's state and one item at
// every step; on a large roll each answer must not cost a pass over the whole roll.
TEST_F(VNKCameraRollAssetsProcessorTest, AWalkOverALargeRollAsksEveryStepWithoutCopyingTheRoll) {
    constexpr uint64_t kAssets = 50000;
    shareLargeRoll(kAssets, [](uint64_t i) { return "L" + std::to_string(i); });
    auto processor = make(VNKCameraRollAssetsProcessorAssetTypePhoto);
    auto walked = std::async(std::launch::async, [&] {
        uint64_t answered = 0;
        for (uint64_t i = 0; i < kAssets; ++i) {
            if (processor->serviceCodeForCurrentEnvironment() != VNKCameraRollServiceCodeReady) break;
            if (processor->totalNumberOfAssets() != kAssets) break;
            ++answered;
        }
        return answered;
    });
    EXPECT_EQ(walked.get(), kAssets);
    for (uint64_t i : {uint64_t(0), kAssets / 2, kAssets - 1})
        EXPECT_EQ(idsInRange(processor, {i, 1}), std::vector<std::string>{"L" + std::to_string(i)});
}

// The upload's walk over the roll asks at every step for the item it uploaded last and its place,
// to go on with the next: a library-sized roll is walked whole.
TEST_F(VNKCameraRollAssetsProcessorTest, AWalkOverALargeRollFindsEveryItemAndItsPlace) {
    constexpr uint64_t kAssets = 50000;
    auto identifier = [](uint64_t i) { return "9F2C4B7E-51A3-4D0C-8E6B-" + std::to_string(100000000000 + i) + "/L0/001"; };
    shareLargeRoll(kAssets, identifier);
    auto processor = make(VNKCameraRollAssetsProcessorAssetTypePhoto);
    const auto placed = offMain([&] {
        uint64_t steps = 0;
        for (uint64_t i = 0; i < kAssets; ++i) {
            auto asset = processor->assetWithUniqueID(identifier(i));
            if (!asset || processor->indexOfAsset(*asset) != i) break;
            ++steps;
        }
        return steps;
    });
    EXPECT_EQ(placed, kAssets);
}

TEST_F(VNKCameraRollAssetsProcessorTest, RequestsGoThroughOneControllerEachAndFinish) {
    auto processor = make(VNKCameraRollAssetsProcessorAssetTypePhoto | VNKCameraRollAssetsProcessorAssetTypeVideo);
    auto asset = offMain([&] { return processor->assetWithUniqueID("P1"); });
    ASSERT_TRUE(asset);
    offMain([&] {
        std::promise<void> done;
        processor->loadFullDataForAsset(asset, nullptr, [&] { done.set_value(); });
        done.get_future().wait();
    });
    auto folder = fs::path(VNKAssetController::temporaryStoragePath());
    EXPECT_EQ(vorn::test::readFile(folder / "P1"), vorn::test::readFile(roll.dir / "IMG.JPG"));
    EXPECT_EQ(asset->fileSize(), fs::file_size(roll.dir / "IMG.JPG"));

    auto fromOffset = offMain([&] {
        std::promise<std::optional<std::string>> done;
        processor->retrieveFileURLForAssetFromByteOffset(asset, 1000, [&](std::optional<std::string> url) { done.set_value(url); });
        return done.get_future().get();
    });
    EXPECT_EQ(fromOffset, (folder / "P1_1000").string());
    EXPECT_EQ(processor->loadingAssetCount(), 0u);

    auto [url, mime] = offMain([&] {
        std::pair<std::optional<std::string>, std::optional<std::string>> answer;
        processor->retrieveVideoAssetURLWithUniqueID("V0", [&](auto u, auto m) { answer = {u, m}; });
        return answer;
    });
    EXPECT_EQ(url, "file://" + (roll.dir / "CLIP.MOV").string());
    EXPECT_EQ(mime, "video/quicktime");
    auto missing = offMain([&] {
        bool called = false, empty = false;
        processor->retrieveVideoAssetURLWithUniqueID("nope", [&](auto u, auto m) { called = true, empty = !u && !m; });
        return called && empty;
    });
    EXPECT_TRUE(missing);
}

}  // namespace

#include "kit/Foundation/VNKContentSource.h"
#include "kit/images/VNKImageCache.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"
#include "tests/kit/images/StubContentSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::shared_ptr<VNKImage> filledImage(uint8_t value, int width = 4, int height = 2) {
    return VNKImage::imageWithPixels(width, height, std::vector<uint8_t>(size_t(width) * height * 4, value),
                                     VNKImageAlphaInfo::NoneSkipFirst, 2);
}

class ImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("vorn-image-cache-" + std::to_string(std::random_device{}()));
        imageCache_.setImageCache(std::make_shared<VNKMemoryDiskCache>("Vorn", root_));
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    VNKImageCache imageCache_;
};

TEST_F(ImageCacheTest, TheFirstImageStoredUnderAKeyStaysInMemoryAndOnDisk) {
    auto first = filledImage(1), second = filledImage(2);
    imageCache_.cacheImageForKeyDiskCache(first, "k", true);
    imageCache_.cacheImageForKeyDiskCache(second, "k", true);
    imageCache_.cacheImageForKeyDiskCache(nullptr, "empty", true);

    EXPECT_EQ(imageCache_.memCachedImageForKey("k"), first);
    EXPECT_EQ(imageCache_.imageCache()->memoryTotalCost(), 4u * 4 * 2);
    auto fromDisk = imageCache_.diskCachedImageForKey("k");
    ASSERT_TRUE(fromDisk);
    EXPECT_EQ(fromDisk->pixels(), first->pixels());
    EXPECT_EQ(fromDisk->scale(), 2);
    EXPECT_FALSE(imageCache_.imageCache()->diskHasFileForKey("empty"));
    EXPECT_FALSE(imageCache_.memCachedImageForKey("empty"));

    // The memory store alone leaves the disk part untouched.
    imageCache_.cacheImageForKeyDiskCache(first, "memory only", false);
    EXPECT_TRUE(imageCache_.memCachedImageForKey("memory only"));
    EXPECT_FALSE(imageCache_.diskCachedImageForKey("memory only"));
}

TEST_F(ImageCacheTest, ANewCacheOverTheSameDirectoryFindsTheDiskEntryOnly) {
    imageCache_.cacheImageForKeyDiskCache(filledImage(7), "k", true);

    VNKImageCache relaunched;
    relaunched.setImageCache(std::make_shared<VNKMemoryDiskCache>("Vorn", root_));
    EXPECT_FALSE(relaunched.memCachedImageForKey("k"));
    auto image = relaunched.diskCachedImageForKey("k");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels(), filledImage(7)->pixels());
    EXPECT_EQ(relaunched.imageCache()->diskByteCount(), imageCache_.imageCache()->diskByteCount());
}

// A cache file that went missing or was cut short, or its folder, must not keep the image off the
// disk for good.
TEST_F(ImageCacheTest, AnUnreadableDiskEntryIsDroppedSoTheNextStoreWritesItAgain) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"removed", [](const fs::path& file) { fs::remove(file); }},
        {"cut short", [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); }},
        // A cleaner of cache folders took the whole folder while the app runs.
        {"folder removed", [](const fs::path& file) { fs::remove_all(file.parent_path()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cache = std::make_shared<VNKMemoryDiskCache>(std::string("Spoilt ") + c.name, root_);
        VNKImageCache imageCache;
        imageCache.setImageCache(cache);
        imageCache.diskCacheImageForKey(filledImage(1), "k");
        ASSERT_TRUE(fs::exists(cache->diskFileURLForKey("k")));
        c.spoil(cache->diskFileURLForKey("k"));

        EXPECT_FALSE(imageCache.diskCachedImageForKey("k"));
        imageCache.diskCacheImageForKey(filledImage(2), "k");
        auto image = imageCache.diskCachedImageForKey("k");
        ASSERT_TRUE(image);
        EXPECT_EQ(image->pixels(), filledImage(2)->pixels());
        EXPECT_EQ(cache->diskByteCount(), fs::file_size(cache->diskFileURLForKey("k")));
    }
}

// A reader that looks up a key while another thread stores it must never take the fresh file for
// an unreadable one: the image would be gone from the disk until it is downloaded again.
TEST_F(ImageCacheTest, AReadMissingAKeyKeepsTheFileAWriteOfItJustStored) {
    auto cache = imageCache_.imageCache();
    const auto archive = filledImage(3)->archive();
    constexpr int kKeys = 300;
    int lost = 0;
    for (int i = 0; i < kKeys; ++i) {
        const std::string key = "k" + std::to_string(i);
        std::atomic<bool> reading{false}, written{false};
        std::thread reader([&] {
            // Bounded: the writer ends after one store.
            for (int round = 0; round < 1'000'000 && !written.load(); ++round) {
                imageCache_.diskCachedImageForKey(key);
                reading = true;
            }
        });
        while (!reading.load()) std::this_thread::yield();
        cache->addDiskDataForKey(archive, key);
        written = true;
        reader.join();
        if (!cache->diskHasFileForKey(key)) ++lost;
    }
    EXPECT_EQ(lost, 0) << "of " << kKeys << " keys stored while being read";
}

// A write cut off by the end of the process leaves its half file outside every count.
TEST_F(ImageCacheTest, HalfWrittenFilesOfAFormerRunAreRemoved) {
    auto cache = imageCache_.imageCache();
    ASSERT_TRUE(cache->addDiskDataForKey(std::vector<uint8_t>(10, 'x'), "kept"));
    const auto directory = cache->diskDirectory();
    auto halfWritten = cache->diskFileURLForKey("cut off");
    halfWritten += ".partial";
    std::ofstream(halfWritten) << "half";
    std::ofstream(directory / "notes.partial") << "not the cache's";

    VNKMemoryDiskCache relaunched("Vorn", root_);
    EXPECT_FALSE(fs::exists(halfWritten));
    EXPECT_TRUE(fs::exists(directory / "notes.partial"));
    EXPECT_TRUE(relaunched.diskHasFileForKey("kept"));
    EXPECT_EQ(relaunched.diskByteCount(), 10u);
}

TEST_F(ImageCacheTest, TheDiskPartDropsTheOldestFilesAboveItsByteLimit) {
    auto cache = imageCache_.imageCache();
    const std::vector<uint8_t> hundred(100, 'x');
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(cache->addDiskDataForKey(hundred, key));
    EXPECT_FALSE(cache->addDiskDataForKey({'y'}, "a"));
    cache->setDiskByteLimit(250);
    EXPECT_FALSE(cache->diskHasFileForKey("a"));
    EXPECT_TRUE(cache->diskHasFileForKey("b"));
    EXPECT_FALSE(fs::exists(cache->diskFileURLForKey("a")));

    ASSERT_TRUE(cache->addDiskDataForKey(hundred, "d"));
    EXPECT_FALSE(cache->diskHasFileForKey("b"));
    EXPECT_TRUE(cache->diskHasFileForKey("c"));
    EXPECT_TRUE(cache->diskHasFileForKey("d"));
    EXPECT_EQ(cache->diskByteCount(), 200u);
    // A file larger than the whole limit is not kept.
    cache->addDiskDataForKey(std::vector<uint8_t>(300, 'z'), "big");
    EXPECT_FALSE(cache->diskHasFileForKey("big"));
    EXPECT_EQ(cache->diskByteCount(), 200u);
    EXPECT_EQ(VNKImageDiskCacheByteLimit(), 0xFA00000u);
}

// Browsing a large library must not keep every decoded image and response in memory for good.
TEST_F(ImageCacheTest, TheMemoryPartDropsWhatWasUsedLeastAboveItsBudgets) {
    auto cache = imageCache_.imageCache();
    const uint64_t third = VNKMemoryDiskCache::memoryCostBudget / 3;
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(cache->addMemoryObjectForKey(filledImage(1), key, third));
    // Reading "a" makes "b" the least recently used.
    ASSERT_TRUE(cache->memoryObjectForKey("a"));
    ASSERT_TRUE(cache->addMemoryObjectForKey(filledImage(2), "d", third));
    EXPECT_TRUE(cache->memoryObjectForKey("a"));
    EXPECT_FALSE(cache->memoryObjectForKey("b"));
    EXPECT_TRUE(cache->memoryObjectForKey("d"));
    EXPECT_LE(cache->memoryTotalCost(), VNKMemoryDiskCache::memoryCostBudget);
    // An object that alone is over the budget is kept until the next one comes.
    ASSERT_TRUE(cache->addMemoryObjectForKey(filledImage(3), "huge", 2 * VNKMemoryDiskCache::memoryCostBudget));
    EXPECT_TRUE(cache->memoryObjectForKey("huge"));
    EXPECT_FALSE(cache->memoryObjectForKey("a"));

    // Responses cost nothing; their number is bounded.
    cache->removeAllMemoryObjects();
    for (size_t i = 0; i <= VNKMemoryDiskCache::memoryCountBudget; ++i) cache->setObjectForKey(filledImage(4), "r" + std::to_string(i));
    EXPECT_FALSE(cache->objectForKey("r0"));
    EXPECT_TRUE(cache->objectForKey("r1"));
    EXPECT_TRUE(cache->objectForKey("r" + std::to_string(VNKMemoryDiskCache::memoryCountBudget)));
    EXPECT_EQ(cache->memoryTotalCost(), 0u);
}

TEST_F(ImageCacheTest, WithoutAnObjectCacheNothingIsFoundOrStored) {
    VNKImageCache bare;
    VNKServerDevice::setSharedCache(nullptr);
    bare.cacheImageForKeyDiskCache(filledImage(1), "k", true);
    EXPECT_FALSE(bare.memCachedImageForKey("k"));
    EXPECT_FALSE(bare.diskCachedImageForKey("k"));

    // The servers' shared cache is the image cache's storage as soon as the app hands it over.
    auto shared = std::make_shared<VNKMemoryDiskCache>("Shared", root_);
    VNKServerDevice::setSharedCache(shared);
    EXPECT_EQ(bare.imageCache(), shared);
    VNKServerDevice::setSharedCache(nullptr);
}

TEST_F(ImageCacheTest, KeysNeedAURLStringAContentSourceAndAServer) {
    auto sink = std::make_shared<platform::log::MemorySink>();
    platform::log::LogFacility::shared().addSink(sink);
    auto serverless = std::make_shared<vorn::test::StubContentSource>("serverless");
    EXPECT_FALSE(VNKImageCache::imageCacheKeyForURLString(std::nullopt, "", serverless, false));
    EXPECT_FALSE(VNKImageCache::imageCacheKeyForURLString("/photo", "", nullptr, false));
    EXPECT_FALSE(VNKImageCache::imageCacheKeyForURLString("/photo", "", serverless, false));
    imageCache_.cacheImageForURLString(filledImage(1), "/photo", "", serverless, true, false);
    EXPECT_FALSE(imageCache_.memCachedImageForURLString("/photo", "", serverless, false));
    EXPECT_FALSE(imageCache_.diskCachedImageForURLString(std::nullopt, "", serverless, false));
    platform::log::LogFacility::shared().flush();
    platform::log::LogFacility::shared().removeSink(sink);
    EXPECT_EQ(sink->countContaining("Cannot generate image cache key without URLString"), 2u);
    EXPECT_EQ(sink->countContaining("Cannot generate image cache key without contentSource"), 1u);
    EXPECT_EQ(imageCache_.imageCache()->diskByteCount(), 0u);
}

TEST(VNKImageCacheKey, OptionsAndPostProcessingMakeSeparateEntries) {
    struct Case {
        const char* suffix;
        bool postProcessed;
        const char* key;
    };
    const Case cases[] = {
        {"", false, "abc"},
        {"", true, "abc_postprocessed"},
        {"_blur-80_size-320x180", false, "abc_blur-80_size-320x180"},
        {"_blur-80_size-320x180", true, "abc_blur-80_size-320x180_postprocessed"},
    };
    for (const auto& c : cases) EXPECT_EQ(VNKImageCache::imageCacheKeyWithServerKey("abc", c.suffix, c.postProcessed), c.key);
}

}  // namespace

/*
 * Turns an image request into a string key and uses it to look up and store images in both tiers
 * of one object cache, decoded objects in memory and archives on disk. The methods that take a URL
 * string build the key and hand over to those that take a key. These get the cache in use from
 * imageCache() and do nothing when there is none. Disk lookups must run off the main thread.
 */
#include "kit/images/VNKImageCache.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/servers/VNKServerDevice.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

uint64_t VNKImageDiskCacheByteLimit() { return 262'144'000; }

std::shared_ptr<VNKImageCache> VNKImageCache::sharedImageCache() {
    static const auto shared = std::make_shared<VNKImageCache>();
    return shared;
}

// The fallback is looked up afresh on each call and not stored, so a cache given to the servers
// later is picked up at once, and setting null here returns to it. The inner block ends the lock
// before the servers are asked, so mutex_ is not held during that call.
std::shared_ptr<VNKMemoryDiskCache> VNKImageCache::imageCache() const {
    {
        std::lock_guard g(mutex_);
        if (imageCache_) return imageCache_;
    }
    return std::dynamic_pointer_cast<VNKMemoryDiskCache>(VNKServerDevice::sharedCache());
}

void VNKImageCache::setImageCache(std::shared_ptr<VNKMemoryDiskCache> cache) {
    std::lock_guard g(mutex_);
    imageCache_ = std::move(cache);
}

std::shared_ptr<VNKImage> VNKImageCache::memCachedImageForKey(const std::string& key) const {
    auto cache = imageCache();
    // An object under the key that is not an image casts to null and counts as a miss.
    return cache ? std::dynamic_pointer_cast<VNKImage>(cache->memoryObjectForKey(key)) : nullptr;
}

std::shared_ptr<VNKImage> VNKImageCache::diskCachedImageForKey(const std::string& key) const {
    VNK_PARAMETER_ASSERT_TEXT(!platform::runtime::Runtime::isMainThread(), "![NSThread isMainThread]");
    auto cache = imageCache();
    if (!cache) return nullptr;
    // Stays zero unless the cache reports an entry, which tells a plain miss from an entry that
    // exists but gives no image. Only the latter is dropped below.
    uint64_t entry = 0;
    auto data = cache->diskDataForKey(key, &entry);
    auto image = data ? VNKImage::imageWithArchive(*data) : nullptr;
    // An entry whose file went missing or was cut short would otherwise refuse every later
    // store of the key, and the image would be downloaded again on every launch. Only the entry
    // read is dropped: a store of the key that lands meanwhile wrote a good file.
    if (!image && entry != 0) {
        VN_LOG_WARNING("Dropping unreadable image cache file for key " + key);
        cache->removeDiskDataForKeyEntry(key, entry);
    }
    return image;
}

void VNKImageCache::cacheImageForKeyDiskCache(const std::shared_ptr<VNKImage>& image, const std::string& key, bool diskCache) {
    if (diskCache) diskCacheImageForKey(image, key);
    memoryCacheImageForKey(image, key);
}

void VNKImageCache::diskCacheImageForKey(const std::shared_ptr<VNKImage>& image, const std::string& key) {
    auto cache = imageCache();
    // Checking for the file first saves building an archive of all the pixels that would go
    // unused.
    if (!image || !cache || cache->diskHasFileForKey(key)) return;
    cache->addDiskDataForKey(image->archive(), key);
}

void VNKImageCache::memoryCacheImageForKey(const std::shared_ptr<VNKImage>& image, const std::string& key) {
    auto cache = imageCache();
    if (!image || !cache) return;
    // The cost is the pixel bytes: an image of 1000 × 500 pixels counts as 1000 × 4 × 500 =
    // 2,000,000.
    cache->addMemoryObjectForKey(image, key, image->cost());
}

std::shared_ptr<VNKImage> VNKImageCache::memCachedImageForURLString(const std::optional<std::string>& URLString,
                                                                    const std::string& optionsSuffix,
                                                                    const std::shared_ptr<VNKContentSource>& contentSource,
                                                                    bool postProcessed) const {
    auto key = imageCacheKeyForURLString(URLString, optionsSuffix, contentSource, postProcessed);
    return key ? memCachedImageForKey(*key) : nullptr;
}

std::shared_ptr<VNKImage> VNKImageCache::diskCachedImageForURLString(const std::optional<std::string>& URLString,
                                                                     const std::string& optionsSuffix,
                                                                     const std::shared_ptr<VNKContentSource>& contentSource,
                                                                     bool postProcessed) const {
    auto key = imageCacheKeyForURLString(URLString, optionsSuffix, contentSource, postProcessed);
    return key ? diskCachedImageForKey(*key) : nullptr;
}

void VNKImageCache::cacheImageForURLString(const std::shared_ptr<VNKImage>& image, const std::optional<std::string>& URLString,
                                           const std::string& optionsSuffix, const std::shared_ptr<VNKContentSource>& contentSource,
                                           bool diskCache, bool postProcessed) {
    auto key = imageCacheKeyForURLString(URLString, optionsSuffix, contentSource, postProcessed);
    if (key) cacheImageForKeyDiskCache(image, *key, diskCache);
}

std::optional<std::string> VNKImageCache::imageCacheKeyForURLString(const std::optional<std::string>& URLString,
                                                                    const std::string& optionsSuffix,
                                                                    const std::shared_ptr<VNKContentSource>& contentSource,
                                                                    bool postProcessed) {
    if (!URLString) {
        VN_LOG_WARNING("Cannot generate image cache key without URLString");
        return std::nullopt;
    }
    if (!contentSource) {
        VN_LOG_WARNING("Cannot generate image cache key without contentSource");
        return std::nullopt;
    }
    // A server of another type, or none, ends here with no key and no log line, unlike the two
    // missing arguments above.
    auto server = std::dynamic_pointer_cast<VNKServerDevice>(contentSource->server());
    if (!server) return std::nullopt;
    auto serverKey = server->cacheKeyForURLString(*URLString);
    if (!serverKey) return std::nullopt;
    return imageCacheKeyWithServerKey(*serverKey, optionsSuffix, postProcessed);
}

std::string VNKImageCache::imageCacheKeyWithServerKey(const std::string& serverKey, const std::string& optionsSuffix, bool postProcessed) {
    // Server key "k" with suffix "s" gives "ks", or "ks_postprocessed" for the post-processed
    // image, so the two are kept apart. A lookup must pass the same suffix and flag as the store
    // did to find the image.
    return serverKey + optionsSuffix + (postProcessed ? "_postprocessed" : "");
}

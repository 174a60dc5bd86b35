#pragma once
// The process-wide cache of server images: decoded images in the memory part of the app's object
// cache for immediate display and archived in its disk part across launches. Keys name the
// server and image independently of the connection in use, then the transcode options and
// whether the image was post-processed. The first image stored under a key stays.

#include "kit/images/VNKImage.h"
#include "kit/images/VNKMemoryDiskCache.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class VNKContentSource;

// 250 MiB.
uint64_t VNKImageDiskCacheByteLimit();

class VNKImageCache {
public:
    static std::shared_ptr<VNKImageCache> sharedImageCache();

    // The object cache set here, else the servers' shared cache when it is a memory and disk
    // cache (the app hands that one to the servers at launch). Until either exists every lookup
    // finds nothing and every store does nothing.
    std::shared_ptr<VNKMemoryDiskCache> imageCache() const;
    void setImageCache(std::shared_ptr<VNKMemoryDiskCache> cache);

    std::shared_ptr<VNKImage> memCachedImageForKey(const std::string& key) const;
    // A synchronous file read, meant for image loading threads.
    std::shared_ptr<VNKImage> diskCachedImageForKey(const std::string& key) const;
    void cacheImageForKeyDiskCache(const std::shared_ptr<VNKImage>& image, const std::string& key, bool diskCache);
    void diskCacheImageForKey(const std::shared_ptr<VNKImage>& image, const std::string& key);
    void memoryCacheImageForKey(const std::shared_ptr<VNKImage>& image, const std::string& key);

    // `optionsSuffix` is the options' request parameter string (empty for default options).
    std::shared_ptr<VNKImage> memCachedImageForURLString(const std::optional<std::string>& URLString, const std::string& optionsSuffix,
                                                         const std::shared_ptr<VNKContentSource>& contentSource, bool postProcessed) const;
    std::shared_ptr<VNKImage> diskCachedImageForURLString(const std::optional<std::string>& URLString, const std::string& optionsSuffix,
                                                          const std::shared_ptr<VNKContentSource>& contentSource, bool postProcessed) const;
    void cacheImageForURLString(const std::shared_ptr<VNKImage>& image, const std::optional<std::string>& URLString,
                                const std::string& optionsSuffix, const std::shared_ptr<VNKContentSource>& contentSource, bool diskCache,
                                bool postProcessed);
    // Nothing without a URL string, a content source, or a server that can key the URL.
    static std::optional<std::string> imageCacheKeyForURLString(const std::optional<std::string>& URLString,
                                                                const std::string& optionsSuffix,
                                                                const std::shared_ptr<VNKContentSource>& contentSource, bool postProcessed);
    // The key of an image the server keys as `serverKey`.
    static std::string imageCacheKeyWithServerKey(const std::string& serverKey, const std::string& optionsSuffix, bool postProcessed);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<VNKMemoryDiskCache> imageCache_;
};

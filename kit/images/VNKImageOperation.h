#pragma once
// Loads one image: from the disk part of the image cache, else from its content source
// (transcoded by its options), post-processed when asked, decoded into a bitmap off the main
// thread, stored in memory at once and on disk later, and reported on the main thread.
// Operations share one queue of six; disk writes go one at a time through a second queue that
// stays suspended while any operation reads the disk.

#include "kit/images/VNKContentSourceImages.h"
#include "kit/images/VNKImage.h"
#include "kit/images/VNKImageRequest.h"
#include "kit/network/VNKNetworkTask.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/ApplicationLifecycle.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class VNKContentSource;
class VNKImageOperation;

// The platform's low-memory signal; it cancels the waiting disk writes.
inline const std::string& VNKApplicationDidReceiveMemoryWarningNotification =
    platform::foundation::ApplicationDidReceiveMemoryWarningNotification;

class VNKImageOperationDelegate {
public:
    virtual ~VNKImageOperationDelegate() = default;
    virtual void imageOperationDidFinishDownloadingImageWithError(VNKImageOperation& operation, const std::shared_ptr<VNKImage>& image,
                                                                  const platform::ErrorPtr& error) = 0;
};

class VNKImageOperation : public platform::dispatch::Operation {
    VN_CLASS(VNKImageOperation, Operation)

    using PostProcessImageBlock = std::function<std::shared_ptr<VNKImage>(const std::shared_ptr<VNKImage>& image)>;
    using ImageCompletionBlock = std::function<void(const std::shared_ptr<VNKImage>& image, const platform::ErrorPtr& error)>;

    VNKImageOperation(std::shared_ptr<VNKContentSource> contentSource, std::string URLString, VNKImageRequestOptionsPtr options,
                      PostProcessImageBlock postProcessImageBlock, ImageCompletionBlock imageCompletionBlock = nullptr);

    std::shared_ptr<VNKImageOperationDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VNKImageOperationDelegate> delegate);
    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::string& URLString() const { return URLString_; }
    const VNKImageRequestOptionsPtr& options() const { return options_; }
    bool postProcessed() const { return bool(postProcessImageBlock_); }
    VNKNetworkTaskPtr task() const;
    std::shared_ptr<VNKImage> image() const;
    platform::ErrorPtr error() const;

    void main() override;
    // Also ends the running download; an operation that has not started reports at once. It
    // reports once, however often it is cancelled.
    void cancel() override;
    std::string description() const override;

    static std::shared_ptr<platform::dispatch::OperationQueue> sharedImageOperationQueue();
    static std::shared_ptr<platform::dispatch::OperationQueue> sharedImageDiskCacheOperationQueue();
    static void queueImageOperation(const std::shared_ptr<VNKImageOperation>& operation);
    static void queueImageCacheOperation(const std::shared_ptr<platform::dispatch::Operation>& operation);
    // Waiting in or run by the shared image operation queue.
    static bool isImageOperationQueued(const std::shared_ptr<VNKImageOperation>& operation);
    // Readers of the disk part hold the disk-cache queue suspended; writes resume when the last leaves.
    static void lockImageDiskCacheOperationQueue();
    static void unlockImageDiskCacheOperationQueue();

private:
    std::shared_ptr<VNKImageOperation> self() { return std::static_pointer_cast<VNKImageOperation>(shared_from_this()); }
    void requestImage();
    bool downloadImage(std::shared_ptr<VNKImage>& image, platform::ErrorPtr& error);
    void decompressAndCacheImageWithDiskCache(bool diskCache);
    void cacheImageInMemoryAndDiskCache(bool diskCache);
    void finishOperation();
    std::string optionsSuffix() const;

    const std::shared_ptr<VNKContentSource> contentSource_;
    const std::string URLString_;
    const VNKImageRequestOptionsPtr options_;
    const PostProcessImageBlock postProcessImageBlock_;
    const ImageCompletionBlock imageCompletionBlock_;

    // An operation ends once: a second cancel, a cancel after the end, or a cancel racing the
    // queue's start would otherwise report again.
    std::atomic<bool> reported_{false};
    mutable std::mutex mutex_;
    std::weak_ptr<VNKImageOperationDelegate> delegate_;
    VNKNetworkTaskPtr task_;
    std::shared_ptr<VNKImage> image_;
    platform::ErrorPtr error_;
};

using VNKImageOperationPtr = std::shared_ptr<VNKImageOperation>;

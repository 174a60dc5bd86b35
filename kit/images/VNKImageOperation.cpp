/*
 * Loads one image as a queued operation: it tries the disk cache, else downloads and
 * post-processes, then decodes, stores and reports on the main queue. Each stage calls the next
 * directly on the operation's thread, and a cancelled load leaves at one of the checks between
 * them. mutex_ guards the delegate, task, image and error, which other threads may read or set
 * meanwhile. Disk writes go to a second queue, which is suspended while any load reads the disk.
 */
#include "kit/images/VNKImageOperation.h"

#include "kit/images/VNKImageCache.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>

using platform::ErrorPtr;
using platform::dispatch::OperationQueue;

namespace {

std::mutex& diskCacheLockMutex() {
    static std::mutex mutex;
    return mutex;
}
// Number of loads now reading the disk cache, guarded by diskCacheLockMutex(). The write queue may
// run only while it is zero.
int64_t sImageDiskCacheLockCounter = 0;

}  // namespace

VNKImageOperation::VNKImageOperation(std::shared_ptr<VNKContentSource> contentSource, std::string URLString,
                                     VNKImageRequestOptionsPtr options, PostProcessImageBlock postProcessImageBlock,
                                     ImageCompletionBlock imageCompletionBlock)
    : contentSource_(std::move(contentSource)),
      URLString_(std::move(URLString)),
      options_(std::move(options)),
      postProcessImageBlock_(std::move(postProcessImageBlock)),
      imageCompletionBlock_(std::move(imageCompletionBlock)) {}

std::shared_ptr<VNKImageOperationDelegate> VNKImageOperation::delegate() const {
    std::lock_guard g(mutex_);
    return delegate_.lock();
}
void VNKImageOperation::setDelegate(std::weak_ptr<VNKImageOperationDelegate> delegate) {
    std::lock_guard g(mutex_);
    delegate_ = std::move(delegate);
}
VNKNetworkTaskPtr VNKImageOperation::task() const {
    std::lock_guard g(mutex_);
    return task_;
}
std::shared_ptr<VNKImage> VNKImageOperation::image() const {
    std::lock_guard g(mutex_);
    return image_;
}
ErrorPtr VNKImageOperation::error() const {
    std::lock_guard g(mutex_);
    return error_;
}

// Missing options and options without a parameter string both give the empty suffix, so they share
// one cache key.
std::string VNKImageOperation::optionsSuffix() const { return options_ ? options_->requestParametersString().value_or("") : std::string(); }

void VNKImageOperation::main() {
    if (isCancelled()) return finishOperation();
    // Holds back queued disk writes during the read. No return may come between this call and the
    // unlock, or the count would never fall back and the writes would stay suspended.
    lockImageDiskCacheOperationQueue();
    auto cached =
        VNKImageCache::sharedImageCache()->diskCachedImageForURLString(URLString_, optionsSuffix(), contentSource_, postProcessed());
    unlockImageDiskCacheOperationQueue();
    {
        std::lock_guard g(mutex_);
        image_ = cached;
    }
    if (isCancelled()) return finishOperation();
    // What the disk holds was post-processed before it was stored, and is already on disk.
    if (cached) return decompressAndCacheImageWithDiskCache(false);
    requestImage();
}

void VNKImageOperation::requestImage() {
    std::shared_ptr<VNKImage> image;
    ErrorPtr error;
    downloadImage(image, error);
    if (isCancelled()) return finishOperation();
    // Called even without a downloaded image: the block may supply one.
    if (postProcessImageBlock_) image = postProcessImageBlock_(image);
    {
        std::lock_guard g(mutex_);
        image_ = image;
        error_ = error;
    }
    decompressAndCacheImageWithDiskCache(true);
}

bool VNKImageOperation::downloadImage(std::shared_ptr<VNKImage>& image, ErrorPtr& error) {
    image = nullptr;
    error = nullptr;
    // Without a source there is neither an image nor an error, yet the post-processing block still
    // gets its turn.
    if (!contentSource_) {
        VN_LOG_WARNING("Tried to load image '" + URLString_ + "' without content source");
        return true;
    }
    struct Answer {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::shared_ptr<VNKImage> image;
        ErrorPtr error;
    };
    // Shared with the completion handler, which may run on another thread, so the handler owns
    // what it writes to.
    auto answer = std::make_shared<Answer>();
    auto task = VNKContentSourceImageWithURLString(
        contentSource_, URLString_, options_,
        [answer](const VNKNetworkTaskPtr&, const std::shared_ptr<VNKImage>& image, const ErrorPtr& error) {
            std::lock_guard g(answer->m);
            answer->image = image;
            answer->error = error;
            answer->done = true;
            answer->cv.notify_all();
        });
    bool cancelledMeanwhile = false;
    {
        std::lock_guard g(mutex_);
        task_ = task;
        // Tested under the same mutex_ that cancel() takes to read task_, after it has set the
        // cancelled flag. Whichever comes second sees the other: cancel() finds the task, or this
        // line finds the flag.
        cancelledMeanwhile = isCancelled();
    }
    // A cancel that came before the task was kept could not reach it.
    if (cancelledMeanwhile && task) task->cancel();
    // The task's own time-outs and retries bound the wait.
    std::unique_lock lock(answer->m);
    // Blocks the operation's thread until the handler has run, for a cancelled task too. If it ran
    // before this line, done is already true and the wait returns at once.
    answer->cv.wait(lock, [&] { return answer->done; });
    image = answer->image;
    error = answer->error;
    return !error;
}

void VNKImageOperation::decompressAndCacheImageWithDiskCache(bool diskCache) {
    {
        std::lock_guard g(mutex_);
        // Replaces the image with its decoded copy, so the caches and the completion all get
        // pixels ready for drawing.
        if (image_) image_ = image_->decodedImage();
    }
    cacheImageInMemoryAndDiskCache(diskCache);
}

void VNKImageOperation::cacheImageInMemoryAndDiskCache(bool diskCache) {
    auto image = this->image();
    auto cache = VNKImageCache::sharedImageCache();
    const std::string suffix = optionsSuffix();
    // Stored in memory right away, so lookups need not wait for the disk write queued below.
    cache->cacheImageForURLString(image, URLString_, suffix, contentSource_, false, postProcessed());
    if (diskCache) {
        // The write holds the image weakly: one nothing keeps alive by then is not worth writing.
        auto write = std::make_shared<std::weak_ptr<platform::dispatch::BlockOperation>>();
        auto operation =
            platform::dispatch::BlockOperation::create([write, weakImage = std::weak_ptr<VNKImage>(image), URLString = URLString_, suffix,
                                                        contentSource = contentSource_, postProcessed = postProcessed()] {
                auto image = weakImage.lock();
                auto self = write->lock();
                if (!image || !self || self->isCancelled()) return;
                VNKImageCache::sharedImageCache()->cacheImageForURLString(image, URLString, suffix, contentSource, true, postProcessed);
            });
        *write = operation;
        queueImageCacheOperation(operation);
    }
    finishOperation();
}

void VNKImageOperation::finishOperation() {
    // Both cancel() and the running load may end up here. exchange returns the old value, so the
    // first caller gets false and reports, and later ones return.
    if (reported_.exchange(true)) return;
    // Image and error are read when the report runs, so a later cancel's error is the one seen.
    platform::dispatch::DispatchQueue::main()->async([self = self()] {
        if (self->imageCompletionBlock_) self->imageCompletionBlock_(self->image(), self->error());
        if (auto delegate = self->delegate())
            delegate->imageOperationDidFinishDownloadingImageWithError(*self, self->image(), self->error());
    });
}

void VNKImageOperation::cancel() {
    // The flag must be set before mutex_ is taken, since downloadImage relies on that order.
    Operation::cancel();
    VNKNetworkTaskPtr task;
    {
        std::lock_guard g(mutex_);
        error_ = platform::Error::make(platform::net::URLErrorDomain, platform::net::URLErrorCancelled);
        task = task_;
    }
    if (task) task->cancel();
    // An operation still waiting in the queue reports now instead of when its turn comes. A
    // running one reports itself at its next cancel check.
    if (!isExecuting()) finishOperation();
}

std::string VNKImageOperation::description() const {
    char text[64];
    std::snprintf(text, sizeof text, "%p", static_cast<const void*>(this));
    return std::string("<VNKImageOperation:") + text + " URLString: " + URLString_ + ", isExecuting:" + (isExecuting() ? "1" : "0") +
           " isCancelled:" + (isCancelled() ? "1" : "0") + " isFinished:" + (isFinished() ? "1" : "0") + ">";
}

std::shared_ptr<OperationQueue> VNKImageOperation::sharedImageOperationQueue() {
    static const auto queue = OperationQueue::create("VNKImageOperation", 6);
    return queue;
}

std::shared_ptr<OperationQueue> VNKImageOperation::sharedImageDiskCacheOperationQueue() {
    struct DiskQueue {
        std::shared_ptr<OperationQueue> queue = OperationQueue::create("VNKImageOperation disk cache", 1);
        platform::foundation::NotificationToken memoryWarning;
        DiskQueue() {
            memoryWarning = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
                VNKApplicationDidReceiveMemoryWarningNotification, nullptr,
                [weakQueue = std::weak_ptr<OperationQueue>(queue)](const platform::foundation::Notification&) {
                    // A memory warning drops the pending writes. Their blocks test isCancelled, so
                    // a cancelled one stores nothing.
                    if (auto queue = weakQueue.lock()) queue->cancelAllOperations();
                });
        }
    };
    static DiskQueue diskQueue;
    return diskQueue.queue;
}

void VNKImageOperation::queueImageOperation(const std::shared_ptr<VNKImageOperation>& operation) {
    sharedImageOperationQueue()->addOperation(operation);
}

void VNKImageOperation::queueImageCacheOperation(const std::shared_ptr<platform::dispatch::Operation>& operation) {
    sharedImageDiskCacheOperationQueue()->addOperation(operation);
}

bool VNKImageOperation::isImageOperationQueued(const std::shared_ptr<VNKImageOperation>& operation) {
    if (!operation) return false;
    auto operations = sharedImageOperationQueue()->operations();
    // Compares pointers, so another operation for the same URL does not count.
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

void VNKImageOperation::lockImageDiskCacheOperationQueue() {
    std::lock_guard g(diskCacheLockMutex());
    ++sImageDiskCacheLockCounter;
    sharedImageDiskCacheOperationQueue()->setSuspended(true);
}

void VNKImageOperation::unlockImageDiskCacheOperationQueue() {
    std::lock_guard g(diskCacheLockMutex());
    // An unmatched unlock is logged and clamped, so the queue cannot stay suspended for good.
    VNK_PARAMETER_ASSERT_TEXT(sImageDiskCacheLockCounter > 0, "sImageDiskCacheLockCounter >= 0");
    // With two loads reading, the first unlock takes the count from 2 to 1 and writes stay
    // suspended; the second takes it to 0 and they resume.
    sImageDiskCacheLockCounter = std::max<int64_t>(sImageDiskCacheLockCounter - 1, 0);
    sharedImageDiskCacheOperationQueue()->setSuspended(sImageDiskCacheLockCounter > 0);
}

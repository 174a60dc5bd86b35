/*
 * A start looks in the memory cache and, on a miss, queues an image operation whose report comes
 * back through the delegate method. A loaded image goes to the view and to the stored completion
 * block. A failure is dropped, handed to the retry controller, or parked until the server's
 * "state" key changes. Both waiting routes end by asking the presenter's delegate to present
 * again, and retryPresenting then reuses the stored block. init must run once a shared pointer
 * owns the presenter, because it hands out weak references to it.
 */
#include "kit/images/VNKImagePresenter.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/images/VNKImageCache.h"
#include "kit/network/VNKHTTPResponseSerializer.h"
#include "kit/servers/VNKDeviceBase.h"
#include "kit/servers/VNKServer.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLSession.h"

using platform::ErrorPtr;

namespace {

// Two null sources match, a null and a real one do not. Servers are compared by pointer, so equal
// identifiers on two server objects are different sources.
bool sameImageContentSource(const std::shared_ptr<VNKContentSource>& a, const std::shared_ptr<VNKContentSource>& b) {
    if (a == b) return true;
    return a && b && a->identifier() == b->identifier() && a->server() == b->server();
}

// Held as an integer because the state may also arrive as a plain number through the "state" key.
constexpr int64_t kDeviceStateOnline = static_cast<int64_t>(VNKDeviceState::Online);

}  // namespace

int64_t VNKImagePresenterDeviceState(const VNKServer& device) {
    if (auto connected = dynamic_cast<const VNKDeviceBase*>(&device)) return static_cast<int64_t>(connected->state());
    return device.valueForKey("state").intValue();
}

// postProcessed_ tests the member, not the parameter, which has been moved from by then. This
// relies on postProcessImageBlock_ being declared before postProcessed_, as members are
// initialised in declaration order. The retry delegate is left to init, since shared_from_this
// does not work inside a constructor.
VNKImagePresenter::VNKImagePresenter(const std::shared_ptr<platform::ui::ImageView>& imageView, std::shared_ptr<VNKImage> placeholderImage,
                                     std::shared_ptr<VNKContentSource> contentSource, std::string URLString,
                                     VNKImageRequestOptionsPtr options, bool disableAnimations, PostProcessImageBlock postProcessImageBlock)
    : imageView_(imageView),
      placeholderImage_(std::move(placeholderImage)),
      contentSource_(std::move(contentSource)),
      URLString_(std::move(URLString)),
      options_(std::move(options)),
      disableAnimations_(disableAnimations),
      postProcessImageBlock_(std::move(postProcessImageBlock)),
      postProcessed_(bool(postProcessImageBlock_)) {
    retryController_ = std::make_shared<VNKRetryController>(std::string(className()) + " - " + URLString_);
    retryController_->setBaseDelayBetweenAttempts(5);
    retryController_->setMaximumNumberOfAttempts(5);
}

void VNKImagePresenter::init() {
    retryController_->setDelegate(std::static_pointer_cast<VNKRetryControllerDelegate>(self()));
    createImageOperationIfNeeded();
}

// The operation holds its delegate weakly, so whatever it reports after this cancel can no longer
// reach the presenter.
VNKImagePresenter::~VNKImagePresenter() {
    retryController_->reset();
    if (imageOperation_) imageOperation_->cancel();
}

std::shared_ptr<VNKServer> VNKImagePresenter::device() const { return contentSource_ ? contentSource_->server() : nullptr; }

std::string VNKImagePresenter::optionsSuffix() const { return options_ ? options_->requestParametersString().value_or("") : std::string(); }

void VNKImagePresenter::startPresentingWithCompletionBlock(CompletionBlock completionBlock) {
    retryController_->reset();
    actuallyStartPresentingWithCompletionBlock(std::move(completionBlock));
}

// The block is copied into the by-value parameter, so storing it over completionBlock_ again loses
// nothing.
void VNKImagePresenter::retryPresenting() { actuallyStartPresentingWithCompletionBlock(completionBlock_); }

// The cancelled operation stays in imageOperation_ until the next start replaces it. Its report
// takes the cancelled branch of the delegate method, so the completion block is not called.
void VNKImagePresenter::cancelPresenting() {
    retryController_->reset();
    if (imageOperation_) imageOperation_->cancel();
}

bool VNKImagePresenter::isPresenting() const {
    // A cancelled load may still sit in the queue; it will not show anything, so it does not count.
    return imageOperation_ && !imageOperation_->isCancelled() && VNKImageOperation::isImageOperationQueued(imageOperation_);
}

// Without a server the answer is false, and a device that is still connecting does not count
// either.
bool VNKImagePresenter::isDeviceConnected() const {
    auto server = device();
    return server && VNKImagePresenterDeviceState(*server) == kDeviceStateOnline;
}

// Keeps an operation that is waiting or running and replaces one that has finished or was
// cancelled, since an operation runs only once. After a replacement, the pointer comparison in the
// delegate method filters out the old one's report.
void VNKImagePresenter::createImageOperationIfNeeded() {
    if (imageOperation_ && !imageOperation_->isFinished() && !imageOperation_->isCancelled()) return;
    imageOperation_ = std::make_shared<VNKImageOperation>(contentSource_, URLString_, options_, postProcessImageBlock_);
    imageOperation_->setDelegate(std::static_pointer_cast<VNKImageOperationDelegate>(self()));
}

void VNKImagePresenter::actuallyStartPresentingWithCompletionBlock(CompletionBlock completionBlock) {
    // Stored before the lookup because both the cached path and a later report read it from the
    // member.
    completionBlock_ = std::move(completionBlock);
    auto cached =
        VNKImageCache::sharedImageCache()->memCachedImageForURLString(URLString_, optionsSuffix(), contentSource_, postProcessed_);
    if (cached) {
        retryController_->handleSuccess();
        if (auto view = imageView()) view->setImage(cached);
        // A copy runs: a block that presents again replaces completionBlock_ while it runs.
        if (auto completion = completionBlock_) completion(cached);
        return;
    }
    // A load under way is left alone, but the block stored above now belongs to it: of two quick
    // starts on a cache miss, only the second block is called.
    if (isPresenting()) return;
    if (auto view = imageView()) view->setImage(placeholderImage_);
    createImageOperationIfNeeded();
    // An operation already queued once cannot be queued again; it reports, and a retry makes a new one.
    if (!VNKImageOperation::isImageOperationQueued(imageOperation_) && !imageOperation_->isExecuting()) {
        VNKImageOperation::queueImageOperation(imageOperation_);
    }
}

void VNKImagePresenter::imageOperationDidFinishDownloadingImageWithError(VNKImageOperation& operation,
                                                                         const std::shared_ptr<VNKImage>& image, const ErrorPtr& error) {
    // Reports of a replaced operation come too late to matter.
    if (&operation != imageOperation_.get()) return;
    // Checked before the error, so that a cancelled load is not taken for a failed one and
    // retried.
    if (operation.isCancelled()) {
        retryController_->reset();
        return;
    }
    // An image that comes with an error counts as a failure too.
    if (!image || error) {
        scheduleRetryAfterServerConnectionIfNeededForError(error);
        return;
    }
    retryController_->handleSuccess();
    // If the view is gone, the image is not shown, but the completion block below still runs.
    if (auto view = imageView()) {
        if (disableAnimations_) {
            view->setImage(image);
        } else {
            view->transitionWithCrossDissolve(kCrossDissolveDuration, [&] { view->setImage(image); });
        }
    }
    if (auto completion = completionBlock_) completion(image);
}

// Sorts failures into three outcomes. HTTP errors from 400 up, such as 404 or 500, and cancelled
// transfers end here. Other failures, including a missing image without an error, use up an
// attempt if the server is online, else wait for its state to change. While a wait is on, further
// failures add nothing to it.
void VNKImagePresenter::scheduleRetryAfterServerConnectionIfNeededForError(const ErrorPtr& error) {
    if (observingDeviceState_) return;
    if (error && error->domain() == VNKHTTPResponseErrorDomain && error->code() >= 400) return;
    if (error && error->domain() == platform::net::URLErrorDomain && error->code() == platform::net::URLErrorCancelled) return;
    if (isDeviceConnected()) {
        retryController_->handleFailure();
        return;
    }
    // Waiting for the server uses up no attempt. Without a server this waits for good.
    observingDeviceState_ = true;
    auto server = device();
    if (!server) return;
    // The presenter owns the observation token, so the block refers back weakly and a long wait
    // does not keep the presenter alive.
    std::weak_ptr<VNKImagePresenter> weakSelf = self();
    deviceStateObservation_ = server->addObserverForKeyPath("state", platform::runtime::KeyValueObservingOptionNew,
                                                            [weakSelf](const auto&, const auto&, const auto&) {
                                                                // Moves the work to the main thread, where the
                                                                // presenter's state belongs, and lets the
                                                                // observation be ended outside its own callback.
                                                                platform::dispatch::DispatchQueue::main()->async([weakSelf] {
                                                                    if (auto presenter = weakSelf.lock()) presenter->deviceStateDidChange();
                                                                });
                                                            });
}

void VNKImagePresenter::deviceStateDidChange() {
    // Several changes can be queued before the first block runs. Going from 1 to 2 stops here
    // because 2 is not online; 3 passes, and blocks that run after it find the flag cleared.
    if (!observingDeviceState_ || !isDeviceConnected()) return;
    deviceStateObservation_.invalidate();
    // Cleared before the delegate is asked, so that a failure of the new load can start another
    // wait.
    observingDeviceState_ = false;
    if (auto delegate = this->delegate()) delegate->imagePresenterWantsToPresentImageAgain(*this);
}

// Only asks the delegate; nothing is loaded until it calls back, and it should use retryPresenting
// to keep the attempt count.
void VNKImagePresenter::retryControllerAttemptNumber(VNKRetryController&, uint64_t) {
    if (auto delegate = this->delegate()) delegate->imagePresenterWantsToPresentImageAgain(*this);
}

// The placeholder stays.
void VNKImagePresenter::retryControllerDidReachMaximumNumberOfAttempts(VNKRetryController&) {}

// The view, placeholder, animation flag and post-processing block are left out, so presenters for
// two different views can be equal.
bool VNKImagePresenter::isEqual(const platform::runtime::Object& other) const {
    if (this == &other) return true;
    auto presenter = dynamic_cast<const VNKImagePresenter*>(&other);
    return presenter && sameImageContentSource(contentSource_, presenter->contentSource_) && URLString_ == presenter->URLString_ &&
           VNKImageRequestOptionsEqual(options_.get(), presenter->options_.get());
}

// The server is compared by isEqual but not hashed. Equal presenters still hash alike; the same
// identifier on two servers merely collides.
size_t VNKImagePresenter::hash() const {
    size_t sourceHash = contentSource_ ? std::hash<std::string>()(contentSource_->identifier()) : 0;
    return sourceHash ^ std::hash<std::string>()(URLString_) ^ (options_ ? options_->hash() : 0);
}

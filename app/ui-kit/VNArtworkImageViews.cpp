/*
 * Loads and lays out artwork, from a single image to a cross-fade between two. Images given to the
 * standard artwork view pass through its setImage, which also picks the content mode, while
 * entering or leaving a window starts or cancels its presenter. The circular view wraps that view
 * in two rings and hands images and progress on to them. In the cross-fading view a changed model,
 * position or blur type leads to updateImages, which requests the current and next item's images
 * and sets the front view's opacity. The model reports new items through the delegate that
 * setViewModel installs.
 */
#include "app/ui-kit/VNArtworkImageViews.h"

#include "app/ui-kit/VNColors.h"
#include "app/ui-kit/VNViewAnimations.h"
#include "app/ui-kit/VNViewCategories.h"
#include "kit/images/VNKImageViewAdditions.h"
#include "platform/runtime/Idioms.h"

#include <algorithm>
#include <cmath>

using namespace platform::ui;

// --- Artwork view ---

void VNVornImageView::init() {
    ImageView::init();
    vornImageView_commonInit();
}

// The same placeholder is kept for loading and shown now, so didMoveToWindow can later put it back
// through vnk_loadingPlaceholderImage.
void VNVornImageView::vornImageView_commonInit() {
    vnk_setRequiresWindowToPresentImage(*this, true);
    setBackgroundColor(VNColorBorder());
    vnk_setLoadingPlaceholderImage(*this, VNImageChevronPlaceholder());
    setImage(VNImageChevronPlaceholder());
    // Setting the loading placeholder may already have shown it, so the mode is set here too.
    setContentMode(contentModeForImage(VNImageChevronPlaceholder()));
}

// Two different objects count as equal only when both are VNKImage with equal content; the old
// object then stays in place. Clearing a shown image with null still goes through the mode choice
// and the base class.
void VNVornImageView::setImage(platform::runtime::ObjectPtr image) {
    auto current = this->image();
    if (image == current) return;
    auto currentImage = std::dynamic_pointer_cast<VNKImage>(current);
    auto next = std::dynamic_pointer_cast<VNKImage>(image);
    if (currentImage && next && vn_imagesEqual(currentImage, next)) return;
    auto mode = contentModeForImage(next);
    if (mode != contentMode()) setContentMode(mode);
    ImageView::setImage(std::move(image));
}

void VNVornImageView::didMoveToWindow() {
    ImageView::didMoveToWindow();
    bool inWindow = window() != nullptr;
    setInWindow(inWindow);
    // Without a presenter there is nothing to start or cancel, yet the placeholder is still put
    // back on leaving the window.
    auto presenter = vnk_imagePresenter(*this);
    if (inWindow) {
        if (presenter && !presenter->isPresenting()) presenter->startPresentingWithCompletionBlock(vnk_completionBlock(*this));
        return;
    }
    setImage(vnk_loadingPlaceholderImage(*this));
    if (presenter) presenter->cancelPresenting();
}

// --- Round view ---

void VNRoundedImageView::layoutSubviews() {
    ImageView::layoutSubviews();
    setClipsToBounds(true);
    // Half the width makes a full circle only of a square view: 80 by 80 gets a radius of 40.
    // Setting it at each layout keeps it in step with the size.
    layer()->cornerRadius = vn_frameWidth(*this) / 2;
}

// --- Circular artwork ---

void VNVornCircularImageView::init() {
    View::init();
    commonInit();
}

void VNVornCircularImageView::commonInit() {
    auto parent = superview();
    setBackgroundColor(parent && parent->backgroundColor() ? parent->backgroundColor() : Color::clearColor());

    outerCircleView_ = vn::make<VNCircularProgressView>();
    outerCircleView_->setStrokeColor(VNColorTextSecondary());
    outerCircleView_->setStrokeWidth(1);
    // The outer ring is filled at once as a plain border; setProgressAnimatedCompletion changes
    // only the inner ring.
    outerCircleView_->setProgressWithDurationCompletion(1, 0, nullptr);

    innerCircleView_ = vn::make<VNCircularProgressView>();
    innerCircleView_->setStrokeWidth(4);
    innerCircleView_->setProgressWithDurationCompletion(0, 0, nullptr);

    imageView_ = vn::make<VNVornImageView>();
    imageView_->setClipsToBounds(true);

    auto self = std::static_pointer_cast<View>(shared_from_this());
    // Later subviews lie over earlier ones, so the image ends up on top. These insets must match
    // the ones in layoutSubviews, which sets the actual frames.
    const std::pair<ViewPtr, double> insets[] = {{outerCircleView_, 0}, {innerCircleView_, 4}, {imageView_, 12}};
    for (const auto& [view, inset] : insets) {
        view->setTranslatesAutoresizingMaskIntoConstraints(false);
        addSubview(view);
        // Bottom and right take negative constants because an inset there moves the edge back
        // towards the top left.
        const std::pair<LayoutAttribute, double> edges[] = {{LayoutAttribute::Top, inset},
                                                            {LayoutAttribute::Left, inset},
                                                            {LayoutAttribute::Bottom, -inset},
                                                            {LayoutAttribute::Right, -inset}};
        for (const auto& [attribute, constant] : edges) {
            LayoutConstraint::constraintWithItem(view, attribute, LayoutRelation::Equal, self, attribute, 1, constant)->setActive(true);
        }
    }
}

platform::runtime::ObjectPtr VNVornCircularImageView::image() const { return imageView_ ? imageView_->image() : nullptr; }

void VNVornCircularImageView::setImage(platform::runtime::ObjectPtr image) {
    if (imageView_) imageView_->setImage(std::move(image));
}

void VNVornCircularImageView::setProgressAnimatedCompletion(double progress, bool animated, Completion completion) {
    if (progress == innerCircleView_->progress()) {
        if (completion) completion();
        return;
    }
    // An earlier full ring was faded to 0, so it must be made visible before it shows new
    // progress. Asking for 1 twice in a row returns above and leaves it faded.
    innerCircleView_->setAlpha(1);
    double duration = animated ? 0.15 : 0;
    // The ring belongs to this view, so a strong reference in its completion would keep the view
    // alive while the fill runs.
    std::weak_ptr<VNVornCircularImageView> weak = vn::weakSelf(this);
    innerCircleView_->setProgressWithDurationCompletion(progress, duration, [weak, progress, duration, completion](bool) {
        auto self = weak.lock();
        // A fill that a newer progress interrupted ends here too: the ring then shows that progress.
        if (progress != 1 || (self && self->innerCircleView_->progress() != 1)) {
            if (completion) completion();
            return;
        }
        if (!self) return;
        auto ring = self->innerCircleView_;
        vn_animateWithDurationAnimationsCompletion(
            duration, [ring] { ring->setAlpha(0); },
            [completion] {
                if (completion) completion();
            });
    });
}

void VNVornCircularImageView::layoutSubviews() {
    View::layoutSubviews();
    // Frames follow the pinned insets (nothing solves constraints here).
    Size size = bounds().size;
    // A view 100 wide gets rings 100 and 92 wide and an image 76 wide with a radius of 38. Below
    // 24 the image's width stops at 0 instead of going negative.
    auto inset = [&](double by) { return RectMake(by, by, std::max(size.width - 2 * by, 0.0), std::max(size.height - 2 * by, 0.0)); };
    outerCircleView_->setFrame(inset(0));
    innerCircleView_->setFrame(inset(4));
    imageView_->setFrame(inset(12));
    imageView_->layer()->cornerRadius = vn_frameWidth(*imageView_) / 2;
}

// --- Cross-fading view ---

void VNFadeTransitionImageView::init() {
    View::init();
    commonInit();
}

void VNFadeTransitionImageView::commonInit() {
    setBackgroundColor(Color::clearColor());
    blurType_ = 1;
    // The back view is added first so that the front one covers it; lowering the front's alpha
    // then reveals the back.
    backImageView_ = createImageView();
    frontImageView_ = createImageView();
}

std::shared_ptr<ImageView> VNFadeTransitionImageView::createImageView() {
    auto view = vn::make<ImageView>();
    view->setContentMode(ViewContentMode::ScaleAspectFill);
    view->setClipsToBounds(true);
    view->setBackgroundColor(VNColorBackgroundSecondary());
    addSubview(view);
    vn_pinToSuperview(view);
    return view;
}

void VNFadeTransitionImageView::layoutSubviews() {
    View::layoutSubviews();
    // Both images fill the view, as pinned (nothing solves the constraints here).
    Rect filled{{0, 0}, bounds().size};
    frontImageView_->setFrame(filled);
    backImageView_->setFrame(filled);
}

// The old model loses its delegate first, so it stops reporting to this view. A null model leaves
// the last images on screen, since updateImages then finds no items.
void VNFadeTransitionImageView::setViewModel(const std::shared_ptr<VNFadeTransitionImageViewModel>& viewModel) {
    if (viewModel == viewModel_) return;
    if (viewModel_) viewModel_->setDelegate(nullptr);
    viewModel_ = viewModel;
    if (viewModel_) viewModel_->setDelegate(std::dynamic_pointer_cast<VNFadeTransitionImageViewModelDelegate>(shared_from_this()));
    updateImages();
}

void VNFadeTransitionImageView::setPosition(double position) {
    if (position == position_) return;
    position_ = position;
    updateImages();
}

void VNFadeTransitionImageView::setBlurType(int64_t blurType) {
    if (blurType == blurType_) return;
    blurType_ = blurType;
    updateImages();
}

std::vector<std::shared_ptr<VNFadeTransitionImageItemViewModel>> VNFadeTransitionImageView::itemViewModels() const {
    return viewModel_ ? viewModel_->itemViewModels() : std::vector<std::shared_ptr<VNFadeTransitionImageItemViewModel>>{};
}

uint64_t VNFadeTransitionImageView::currentPage() const {
    size_t n = itemViewModels().size();
    if (n == 0) return 0;
    // Rounding to float absorbs small double errors: item 29 of 100 gives position 0.29, and 0.29
    // * 100 is just under 29 in double but exactly 29 as a float, so the page is 29 and not 28.
    float product = std::floor(float(double(n) * position_));
    uint64_t page = product < 0 ? 0 : uint64_t(product);
    // Position 1 gives n, one past the end, so the page is capped: with 4 items it is 3.
    return std::min<uint64_t>(n - 1, page);
}

void VNFadeTransitionImageView::vn_setDeviceImageTranscodedSize(int64_t size) {
    setVn_deviceImageTranscodedSize(*frontImageView_, size);
    setVn_deviceImageTranscodedSize(*backImageView_, size);
}

// The leading :: reaches the free function, which this method's own name would otherwise hide.
// Reading the front view is enough because the setter writes both.
int64_t VNFadeTransitionImageView::vn_deviceImageTranscodedSize() const { return ::vn_deviceImageTranscodedSize(*frontImageView_); }

void VNFadeTransitionImageView::updateImages() {
    auto items = itemViewModels();
    size_t n = items.size();
    if (n == 0) {
        // What is shown stays, but loads started for items that are gone must not land over it.
        cancelImageDownload(*frontImageView_);
        cancelImageDownload(*backImageView_);
        return;
    }
    ++imageUpdates_;
    uint64_t c = currentPage();
    const auto& current = items[c];
    // The last item is its own next, so the fade at the end runs between two copies of one image.
    const auto& next = c + 1 < n ? items[c + 1] : items[c];
    auto options = [this]() -> VNKImageRequestOptionsPtr {
        if (blurType_ == 2) return VNKImageRequestOptions::lightBlurOptions();
        if (blurType_ == 1) return VNKImageRequestOptions::defaultBlurOptions();
        return nullptr;
    };
    setImageWithRequest(frontImageView_, current ? current->imageRequest() : nullptr, options());
    setImageWithRequest(backImageView_, next ? next->imageRequest() : nullptr, options());
    // Each item covers 1/n of the way. With 4 items at position 0.3, t is 0.25 and the page is 1,
    // so the front alpha is 1 - 0.05 / 0.25 = 0.8. A position below 0 keeps the front opaque.
    double t = 1.0 / double(n);
    frontImageView_->setAlpha(1 - std::clamp((position_ - t * double(c)) / t, 0.0, 1.0));
}

void VNFadeTransitionImageView::fadeTransitionImageViewModelDidUpdateItems(VNFadeTransitionImageViewModel& viewModel) {
    // The new items are shown at the old position first. With automatic updates on, the position
    // then fades to the model's index: index 2 of 4 gives 0.5, where item 2 is fully in front.
    updateImages();
    if (!shouldUpdateAutomatically_) return;
    size_t n = viewModel.itemViewModels().size();
    if (n == 0) return;
    double position = double(viewModel.currentItemIndex()) / double(n);
    vn_animateWithFadeTransition(*this, [this, position] { setPosition(position); });
}

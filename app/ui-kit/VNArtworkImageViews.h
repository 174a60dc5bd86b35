#pragma once
// Image views for artwork from media servers: the standard artwork view, which loads only while
// it is in a window; a view that keeps itself round; circular artwork inside a thin ring with a
// progress ring between; and two stacked views that cross-fade between the images of a list of
// items as a position moves from 0 to 1 (the blurred backgrounds of the players and the gallery).

#include "app/ui-kit/VNImageViews.h"
#include "app/ui-kit/VNProgressViews.h"
#include "kit/images/VNKImageRequest.h"
#include "platform/ui/ImageView.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class VNVornImageView : public platform::ui::ImageView {
    VN_CLASS(VNVornImageView, ImageView)

    void init() override;
    void vornImageView_commonInit();
    // An equal image changes nothing; otherwise the content mode follows the image.
    void setImage(platform::runtime::ObjectPtr image) override;
    // Joining a window starts the presenter when it is not presenting; leaving one shows the
    // loading placeholder again and cancels the presenter.
    void didMoveToWindow() override;
};

class VNRoundedImageView : public platform::ui::ImageView {
    VN_CLASS(VNRoundedImageView, ImageView)
    void layoutSubviews() override;
};

class VNVornCircularImageView : public platform::ui::View {
    VN_CLASS(VNVornCircularImageView, View)
    using Completion = std::function<void()>;

    void init() override;
    void commonInit();
    platform::runtime::ObjectPtr image() const;
    void setImage(platform::runtime::ObjectPtr image);
    std::shared_ptr<VNVornImageView> imageView() const { return imageView_; }
    std::shared_ptr<VNCircularProgressView> innerCircleView() const { return innerCircleView_; }
    std::shared_ptr<VNCircularProgressView> outerCircleView() const { return outerCircleView_; }

    void setProgressAnimated(double progress, bool animated) { setProgressAnimatedCompletion(progress, animated, nullptr); }
    // The current progress again only calls the completion. A full ring fades out before the
    // completion runs.
    void setProgressAnimatedCompletion(double progress, bool animated, Completion completion);
    void layoutSubviews() override;

private:
    std::shared_ptr<VNVornImageView> imageView_;
    std::shared_ptr<VNCircularProgressView> innerCircleView_;
    std::shared_ptr<VNCircularProgressView> outerCircleView_;
};

class VNFadeTransitionImageItemViewModel {
public:
    virtual ~VNFadeTransitionImageItemViewModel() = default;
    virtual std::shared_ptr<VNKImageRequest> imageRequest() const = 0;
};

class VNFadeTransitionImageViewModel;

class VNFadeTransitionImageViewModelDelegate {
public:
    virtual ~VNFadeTransitionImageViewModelDelegate() = default;
    virtual void fadeTransitionImageViewModelDidUpdateItems(VNFadeTransitionImageViewModel& viewModel) = 0;
};

// Tells its delegate when its items or current index change.
class VNFadeTransitionImageViewModel {
public:
    virtual ~VNFadeTransitionImageViewModel() = default;
    virtual std::shared_ptr<VNFadeTransitionImageViewModelDelegate> delegate() const = 0;
    virtual void setDelegate(const std::shared_ptr<VNFadeTransitionImageViewModelDelegate>& delegate) = 0;
    virtual std::vector<std::shared_ptr<VNFadeTransitionImageItemViewModel>> itemViewModels() const = 0;
    virtual uint64_t currentItemIndex() const = 0;
};

enum class VNFadeTransitionBlurType : int64_t { None = 0, Default = 1, Light = 2 };

class VNFadeTransitionImageView : public platform::ui::View, public VNFadeTransitionImageViewModelDelegate {
    VN_CLASS(VNFadeTransitionImageView, View)

    void init() override;
    void commonInit();

    std::shared_ptr<VNFadeTransitionImageViewModel> viewModel() const { return viewModel_; }
    void setViewModel(const std::shared_ptr<VNFadeTransitionImageViewModel>& viewModel);
    double position() const { return position_; }
    void setPosition(double position);
    int64_t blurType() const { return blurType_; }
    void setBlurType(int64_t blurType);
    bool shouldUpdateAutomatically() const { return shouldUpdateAutomatically_; }
    void setShouldUpdateAutomatically(bool update) { shouldUpdateAutomatically_ = update; }
    std::shared_ptr<platform::ui::ImageView> frontImageView() const { return frontImageView_; }
    std::shared_ptr<platform::ui::ImageView> backImageView() const { return backImageView_; }

    std::vector<std::shared_ptr<VNFadeTransitionImageItemViewModel>> itemViewModels() const;
    uint64_t currentPage() const;

    void vn_setDeviceImageTranscodedSize(int64_t size);
    int64_t vn_deviceImageTranscodedSize() const;

    void fadeTransitionImageViewModelDidUpdateItems(VNFadeTransitionImageViewModel& viewModel) override;
    // How often the images were set up (each time both views get their requests).
    uint64_t imageUpdateCount() const { return imageUpdates_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<platform::ui::ImageView> createImageView();
    void updateImages();

    std::shared_ptr<VNFadeTransitionImageViewModel> viewModel_;
    double position_ = 0;
    int64_t blurType_ = 1;
    bool shouldUpdateAutomatically_ = false;
    std::shared_ptr<platform::ui::ImageView> frontImageView_;
    std::shared_ptr<platform::ui::ImageView> backImageView_;
    uint64_t imageUpdates_ = 0;
};

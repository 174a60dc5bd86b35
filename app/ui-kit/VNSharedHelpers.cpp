#include "app/ui-kit/VNSharedHelpers.h"

#include "app/ui-kit/VNViewControllerAdditions.h"
#include "kit/Foundation/ObjectObserving.h"
#include "kit/core/VNKAppDelegate.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKMedia.h"
#include "kit/model/VNKMetadata.h"
#include "platform/foundation/Application.h"
#include "platform/ui/SystemServices.h"

#include <algorithm>
#include <cmath>

std::shared_ptr<platform::ui::ViewController> VNTopMostViewController() { return vn_topMostController(); }

std::shared_ptr<VNKAppController> VNAppController() {
    auto application = platform::foundation::Application::sharedApplication();
    auto delegate = std::dynamic_pointer_cast<VNKAppDelegate>(application ? application->delegate() : nullptr);
    return delegate ? delegate->appController() : nullptr;
}

void VNResignFirstResponder() { platform::ui::sendActionToFirstResponder(platform::ui::ResponderAction::ResignFirstResponder); }

namespace {

// Observes a geometry key and hands the handler the old value, then the new one, decoded.
template <class Geometry>
void observeGeometry(platform::runtime::Object& observer, const platform::runtime::ObjectPtr& object, const std::string& keyPath,
                     Geometry (*decode)(const platform::foundation::Value&), std::function<void(Geometry, Geometry)> handler) {
    using namespace platform::runtime;
    if (!object || !handler) return;
    vnk_observeKeyPathObjectOptionsBlock(
        observer, keyPath, object, KeyValueObservingOptionNew | KeyValueObservingOptionOld,
        [decode, handler = std::move(handler)](const ObjectPtr&, const platform::foundation::Dictionary& change) {
            handler(decode(change.objectForKey(KeyValueChangeOldKey)), decode(change.objectForKey(KeyValueChangeNewKey)));
        });
}

}  // namespace

void vn_observeContentSizeOfScrollView(platform::runtime::Object& observer, const std::shared_ptr<platform::ui::ScrollView>& scrollView,
                                       std::function<void(platform::ui::Size, platform::ui::Size)> handler) {
    observeGeometry<platform::ui::Size>(observer, scrollView, "contentSize", &platform::ui::sizeFromValue, std::move(handler));
}

void vn_observeFrameOfView(platform::runtime::Object& observer, const std::shared_ptr<platform::ui::View>& view,
                           std::function<void(platform::ui::Rect, platform::ui::Rect)> handler) {
    observeGeometry<platform::ui::Rect>(observer, view, "frame", &platform::ui::rectFromValue, std::move(handler));
}

std::shared_ptr<platform::runtime::Object> vn_associatedObjectForKey(const platform::runtime::Object& receiver, const void* key) {
    return std::static_pointer_cast<platform::runtime::Object>(receiver.associatedValue(key));
}

void vn_setAssociatedObjectForKey(platform::runtime::Object& receiver, std::shared_ptr<platform::runtime::Object> object, const void* key) {
    receiver.setAssociatedValue(key, std::move(object));
}

bool VNIsMovieInVideoHub(const VNKMetadata& item, const std::shared_ptr<VNKHub>& hub) {
    if (!hub || !hub->hubIdentifier) return false;
    const std::string& identifier = *hub->hubIdentifier;
    bool videoHub = identifier.find("video.") != std::string::npos || identifier == "home.videos.recent";
    return videoHub && item.type() == VNKMetadataType::Movie;
}

double VNWatchProgressForMetadata(const VNKMetadata& item) {
    double duration = item.duration;
    if (duration == 0) return 0;
    double offset = item.viewOffset;
    if (offset == 0 && item.isSubscribable()) {
        auto airing = item.firstAiringMedia();
        if (airing && airing->endsAt) offset = duration - airing->endsAt->timeIntervalSinceDate(platform::foundation::Date::now());
    }
    double progress = offset / duration;
    // A duration or offset that is not a number shows no progress; bars cannot draw one.
    if (std::isnan(progress)) return 0;
    return std::clamp(progress, 0.0, 1.0);
}

double VNRandomDoubleInRange(double minimum, double maximum) {
    static std::mt19937 generator{std::random_device{}()};
    uint32_t r = generator() & 0x7FFFFFFFu;
    return minimum + (maximum - minimum) * (double(r) / 2147483647.0);
}

uint64_t VNAnimationOptionsForCurve(int64_t curve) { return curve >= 0 && curve <= 3 ? uint64_t(curve) << 16 : 0; }

namespace {
std::vector<uint32_t>& playedSounds() {
    static std::vector<uint32_t> sounds;
    return sounds;
}
}  // namespace

void VNVibrate() { playedSounds().push_back(VNVibrateSystemSoundID); }
const std::vector<uint32_t>& VNPlayedSystemSounds() { return playedSounds(); }

std::vector<size_t> VNEvenlyReducedIndexes(size_t count, int64_t target) {
    std::vector<size_t> indexes;
    if (count < 2 || int64_t(count) <= target) {
        for (size_t i = 0; i < count; ++i) indexes.push_back(i);
        return indexes;
    }
    indexes.push_back(0);
    // Any target of two or less keeps only the ends; the lowest one must not run past the range.
    int64_t middle = int64_t(count) - 2, wanted = std::max<int64_t>(target, 2) - 2, picked = 0;
    // The (p+1)-th middle element is the first index i past the last pick where it has caught up
    // with the p-th even step, with half a step of leeway: wanted * i > middle * (p + 1/2), kept in
    // whole numbers by doubling, so an odd number of middle elements is split evenly too.
    for (int64_t i = 1; i <= middle; ++i) {
        if (2 * (middle * (picked + 1) - wanted * i) < middle) {
            indexes.push_back(size_t(i));
            ++picked;
        }
    }
    indexes.push_back(count - 1);
    return indexes;
}

bool vn_interfaceShouldAutorotate() { return true; }
uint64_t vn_supportedInterfaceOrientations() { return VNKIsPad() ? 30 : 2; }

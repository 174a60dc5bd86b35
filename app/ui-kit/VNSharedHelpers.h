#pragma once
// Small helpers many screens share: the top-most screen and the kit's application controller,
// the watch progress of an item, whether a movie sits in a video hub, random numbers, keyboard
// animation curves, ending text editing app-wide, watching a scroll view's content size and a
// view's frame, associated objects, even reductions of lists and the rotation policy. Main
// thread only; no state of their own.

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

#include <functional>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

class VNKMetadata;
class VNKHub;
class VNKAppController;

std::shared_ptr<platform::ui::ViewController> VNTopMostViewController();
// The application controller of the kit's application delegate; null before the kit's launch
// or when the application's delegate is not the kit's.
std::shared_ptr<VNKAppController> VNAppController();
// Ends text editing wherever it happens: the first responder, if any, resigns.
void VNResignFirstResponder();
bool VNIsMovieInVideoHub(const VNKMetadata& item, const std::shared_ptr<VNKHub>& hub);
// Between 0 and 1; a live airing without an offset shows how much of it has passed.
double VNWatchProgressForMetadata(const VNKMetadata& item);
double VNRandomDoubleInRange(double minimum, double maximum);
// Keyboard curves 0 to 3 as view-animation curve options; any other curve gives 0.
uint64_t VNAnimationOptionsForCurve(int64_t curve);

// The system sound that vibrates the phone; the stand-in records what was played.
constexpr uint32_t VNVibrateSystemSoundID = 4095;
void VNVibrate();
const std::vector<uint32_t>& VNPlayedSystemSounds();

template <class T>
std::vector<T> vn_arrayWithElementCount(const T& element, size_t count) {
    return std::vector<T>(count, element);
}

// The indexes `vn_evenlyReduceArrayTo` keeps of `count` elements: the first, the last and middle
// ones picked evenly; every index when no reduction is needed.
std::vector<size_t> VNEvenlyReducedIndexes(size_t count, int64_t target);

template <class T>
std::vector<T> vn_evenlyReduceArrayTo(const std::vector<T>& array, int64_t target) {
    std::vector<T> out;
    for (size_t index : VNEvenlyReducedIndexes(array.size(), target)) out.push_back(array[index]);
    return out;
}

// The observer watches for as long as the kit's observation of it lasts (at most its own life);
// the handler gets the old value, then the new one.
void vn_observeContentSizeOfScrollView(platform::runtime::Object& observer, const std::shared_ptr<platform::ui::ScrollView>& scrollView,
                                       std::function<void(platform::ui::Size oldSize, platform::ui::Size newSize)> handler);
void vn_observeFrameOfView(platform::runtime::Object& observer, const std::shared_ptr<platform::ui::View>& view,
                           std::function<void(platform::ui::Rect oldFrame, platform::ui::Rect newFrame)> handler);

// Objects kept with an object under an opaque key; null removes the association.
std::shared_ptr<platform::runtime::Object> vn_associatedObjectForKey(const platform::runtime::Object& receiver, const void* key);
void vn_setAssociatedObjectForKey(platform::runtime::Object& receiver, std::shared_ptr<platform::runtime::Object> object, const void* key);

inline bool vn_isEqualToIndexPath(const platform::ui::IndexPath& receiver, const platform::ui::IndexPath& other) {
    return receiver == other;
}

bool vn_interfaceShouldAutorotate();
// All four orientations (30) on an iPad, portrait (2) elsewhere.
uint64_t vn_supportedInterfaceOrientations();

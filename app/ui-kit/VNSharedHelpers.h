#pragma once
// Small helpers many screens share: the top-most screen, the watch progress of an item, whether a
// movie sits in a video hub, random numbers, keyboard animation curves, even reductions of lists
// and the rotation policy. Main thread only; no state of their own.

#include "platform/ui/ViewController.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

class VNKMetadata;
class VNKHub;

std::shared_ptr<platform::ui::ViewController> VNTopMostViewController();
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

bool vn_interfaceShouldAutorotate();
// All four orientations (30) on an iPad, portrait (2) elsewhere.
uint64_t vn_supportedInterfaceOrientations();

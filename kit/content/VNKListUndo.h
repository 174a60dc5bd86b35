#pragma once
// Undoing one refused edit of a list the user may have edited again meanwhile: what the edit took
// away comes back near where it stood, and what other edits changed stays.

#include <algorithm>
#include <cstddef>
#include <vector>

template <class T>
bool VNKListHolds(const std::vector<T>& list, const T& entry) {
    return std::find(list.begin(), list.end(), entry) != list.end();
}

// Puts kept[index] back into current after the nearest entry that stood before it in kept and is
// still in current (first when none is); nothing when current already holds it.
template <class T>
void VNKListPutBack(const std::vector<T>& kept, size_t index, std::vector<T>& current) {
    if (index >= kept.size() || VNKListHolds(current, kept[index])) return;
    size_t position = 0;
    for (size_t before = index; before > 0;) {
        auto listed = std::find(current.begin(), current.end(), kept[--before]);
        if (listed == current.end()) continue;
        position = size_t(listed - current.begin()) + 1;
        break;
    }
    current.insert(current.begin() + ptrdiff_t(position), kept[index]);
}

#pragma once
// Undoing one refused edit of a list the user may have edited again meanwhile: what the edit took
// away comes back near where it stood, and what other edits changed stays.

#include <algorithm>
#include <cstddef>
#include <memory>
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

// The list as it stood before the first of its edits still waiting for an answer. An edit made
// while another waits sees a list without what that one took away: undone by its own snapshot, it
// would put its entries back ahead of those, or hide them again when they came back first.
template <class T, class List>
class VNKListEditOrder {
public:
    // Before an edit changes `list`, shown as `shown`, ahead of its answer.
    void begin(const std::shared_ptr<List>& list, const std::vector<T>& shown) {
        if (waiting_ == 0 || list_.lock() != list) {
            order_ = shown;
            list_ = list;
        }
        ++waiting_;
    }
    // At the edit's answer, once any undo is done.
    void end() {
        if (waiting_ > 0 && --waiting_ == 0) order_.clear();
    }
    // The order an undo of `list` puts back by; none when the edits waiting are another list's.
    const std::vector<T>* of(const std::shared_ptr<List>& list) const { return list_.lock() == list ? &order_ : nullptr; }

private:
    std::vector<T> order_;
    std::weak_ptr<List> list_;
    size_t waiting_ = 0;
};

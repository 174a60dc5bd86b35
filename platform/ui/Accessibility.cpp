/*
 * Records each post in one process-wide list and keeps a view's modal flag on the view itself.
 * Both posting functions go through record(), and the log's readers take the same mutex.
 */
#include "platform/ui/Accessibility.h"

#include "platform/ui/View.h"

#include <algorithm>
#include <mutex>

namespace platform::ui {

namespace {

struct PostState {
    std::mutex m;
    std::vector<AccessibilityPost> posts;
};

// Allocated once and never deleted, so a post made during static destruction still finds a live
// mutex and list.
PostState& postState() {
    static PostState* state = new PostState;
    return *state;
}

// Only the address matters, as the key of the associated value.
const char kModalKey = 0;

void record(AccessibilityPost post) {
    auto& state = postState();
    std::lock_guard g(state.m);
    state.posts.push_back(std::move(post));
}

}  // namespace

void accessibilityPostNotification(AccessibilityNotification notification, runtime::ObjectPtr argument) {
    record({notification, std::move(argument), {}});
}

void accessibilityPostAnnouncement(const std::string& text) { record({AccessibilityNotification::Announcement, nullptr, text}); }

// Returns a copy, so the caller can walk it while other threads post.
std::vector<AccessibilityPost> AccessibilityPostLog::posts() {
    auto& state = postState();
    std::lock_guard g(state.m);
    return state.posts;
}

size_t AccessibilityPostLog::countOf(AccessibilityNotification notification) {
    auto& state = postState();
    std::lock_guard g(state.m);
    return size_t(std::count_if(state.posts.begin(), state.posts.end(),
                                [&](const AccessibilityPost& post) { return post.notification == notification; }));
}

void AccessibilityPostLog::clear() {
    auto& state = postState();
    std::lock_guard g(state.m);
    state.posts.clear();
}

bool accessibilityViewIsModal(const View& view) {
    // The cast must match the shared_ptr<bool> the setter stores. No stored flag reads as false.
    auto flag = std::static_pointer_cast<bool>(view.associatedValue(&kModalKey));
    return flag && *flag;
}

void setAccessibilityViewIsModal(View& view, bool modal) { view.setAssociatedValue(&kModalKey, std::make_shared<bool>(modal)); }

}  // namespace platform::ui

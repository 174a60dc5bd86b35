/*
 * Keeps a process-wide table of nib builders, guarded by one mutex, and turns a name into live
 * objects. Loading copies the builder out of the table, runs it with the owner, then passes each
 * top-level view through awaken, which may swap views anywhere in the tree. The names being loaded
 * are tracked per thread, so views can ask isLoading while they wake.
 */
#include "platform/ui/NibRegistry.h"

#include "platform/ui/View.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace platform::ui {

namespace {

struct Registry {
    std::mutex m;
    std::map<std::string, NibRegistry::Builder> builders;
};

Registry& registry() {
    // Allocated once and not freed, so the table still exists for calls made while other statics
    // are being destroyed.
    static Registry* r = new Registry;
    return *r;
}

// Used as a stack, since a builder may load another nib: the outer name stays listed during the
// inner load.
thread_local std::vector<std::string> loading;

// Replaces each view of the tree by what it answers, children first, and wakes it.
ViewPtr awaken(const ViewPtr& view) {
    for (auto& child : view->subviews()) {
        auto replacement = awaken(child);
        if (replacement == child) continue;
        auto parent = child->superview();
        auto siblings = parent->subviews();
        // The position must be taken before the removal, because the child is no longer among its
        // siblings afterwards.
        size_t index = size_t(std::find(siblings.begin(), siblings.end(), child) - siblings.begin());
        child->removeFromSuperview();
        // A null replacement just drops the child from the tree.
        if (replacement) parent->insertSubviewAtIndex(replacement, index);
    }
    // The subviews are settled by now. A view that answers something else does not get
    // awakeFromNib here, nor does its replacement.
    auto replacement = view->awakeAfterUsingCoder();
    if (replacement == view) view->awakeFromNib();
    return replacement;
}

}  // namespace

void NibRegistry::registerNib(const std::string& name, Builder builder) {
    auto& r = registry();
    std::lock_guard g(r.m);
    r.builders[name] = std::move(builder);
}

void NibRegistry::unregisterNib(const std::string& name) {
    auto& r = registry();
    std::lock_guard g(r.m);
    r.builders.erase(name);
}

bool NibRegistry::hasNib(const std::string& name) {
    auto& r = registry();
    std::lock_guard g(r.m);
    return r.builders.count(name) > 0;
}

std::vector<runtime::ObjectPtr> NibRegistry::instantiate(const std::string& name, const runtime::ObjectPtr& owner) {
    Builder builder;
    {
        auto& r = registry();
        std::lock_guard g(r.m);
        auto it = r.builders.find(name);
        if (it == r.builders.end()) return {};
        // Copied so the builder runs without the lock: std::mutex is not recursive, and a builder
        // may itself load or register nibs.
        builder = it->second;
    }
    loading.push_back(name);
    auto objects = builder ? builder(owner) : std::vector<runtime::ObjectPtr>{};
    for (auto& object : objects)
        if (auto view = std::dynamic_pointer_cast<View>(object)) object = awaken(view);
    loading.pop_back();
    return objects;
}

bool NibRegistry::isLoading(const std::string& name) { return std::find(loading.begin(), loading.end(), name) != loading.end(); }

}  // namespace platform::ui

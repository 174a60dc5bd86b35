#pragma once
// Interface files without files: a nib is a builder function registered under the nib's name
// that makes the top-level objects (views with their subviews and outlets set). Loading a nib
// lets every view it made answer a replacement (awakeAfterUsingCoder), then calls awakeFromNib.

#include "platform/base/Object.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui {

class NibRegistry {
public:
    using Builder = std::function<std::vector<runtime::ObjectPtr>(const runtime::ObjectPtr& owner)>;

    // Replaces an earlier builder of the same name.
    static void registerNib(const std::string& name, Builder builder);
    static void unregisterNib(const std::string& name);
    static bool hasNib(const std::string& name);
    // The top-level objects, empty when no nib has that name.
    static std::vector<runtime::ObjectPtr> instantiate(const std::string& name, const runtime::ObjectPtr& owner);
    // Whether a nib of that name is being loaded on this thread now (a nib's own views are not
    // replaced by another load of the same nib).
    static bool isLoading(const std::string& name);
};

}  // namespace platform::ui

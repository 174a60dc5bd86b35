#pragma once
// Appearance proxies: app-wide settings per class, by class name, optionally only for views
// inside a container class. A view of the class (or a subclass) reads the setting when it is
// made or shown; a rule with a container wins over a plain one. A rule may set nil on purpose
// (the platform's own look), which is not the same as no rule.

#include "platform/base/Value.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

class View;

class Appearance {
public:
    static void setValue(const std::string& className, const std::string& key, foundation::Value value);
    static void setValueWhenContainedIn(const std::string& className, const std::string& containerClassName, const std::string& key,
                                        foundation::Value value);
    // The setting for an object of the class inside the containers (innermost first); none when
    // no rule speaks of it.
    static std::optional<foundation::Value> valueFor(const std::string& className, const std::vector<std::string>& containers,
                                                     const std::string& key);
    // The setting for a view: its class and superclasses, its superviews as containers, then
    // the extra containers (a presentation controller the view's screen sits in, say).
    static std::optional<foundation::Value> valueForView(const View& view, const std::string& key,
                                                         const std::vector<std::string>& extraContainers = {});
    static size_t ruleCount();
    // Forgets every rule (tests).
    static void reset();
};

}  // namespace platform::ui

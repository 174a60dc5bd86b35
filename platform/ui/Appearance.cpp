/*
 * Keeps appearance rules in one process-wide map and resolves a view's setting against them.
 * valueForView first collects the class and container names that rules mention and the view
 * matches, then tries container rules, then plain ones. The mutex is not recursive, so no caller
 * may hold it when calling valueFor, which locks it again.
 */
#include "platform/ui/Appearance.h"

#include "platform/ui/View.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace platform::ui {

namespace {

struct AppearanceRules {
    std::mutex m;
    // (class, container or "", key) -> value
    std::map<std::tuple<std::string, std::string, std::string>, foundation::Value> values;
};

AppearanceRules& appearanceRules() {
    static AppearanceRules* all = new AppearanceRules;
    return *all;
}

}  // namespace

// An empty container name marks a plain rule.
void Appearance::setValue(const std::string& className, const std::string& key, foundation::Value value) {
    setValueWhenContainedIn(className, "", key, std::move(value));
}

void Appearance::setValueWhenContainedIn(const std::string& className, const std::string& containerClassName, const std::string& key,
                                         foundation::Value value) {
    auto& all = appearanceRules();
    std::lock_guard g(all.m);
    all.values[{className, containerClassName, key}] = std::move(value);
}

// Matches exact names only; superclasses are the business of valueForView. An engaged optional may
// hold a nil value, which still counts as an answer.
std::optional<foundation::Value> Appearance::valueFor(const std::string& className, const std::vector<std::string>& containers,
                                                      const std::string& key) {
    auto& all = appearanceRules();
    std::lock_guard g(all.m);
    for (const auto& container : containers) {
        auto it = all.values.find({className, container, key});
        if (it != all.values.end()) return it->second;
    }
    auto it = all.values.find({className, "", key});
    if (it != all.values.end()) return it->second;
    return std::nullopt;
}

std::optional<foundation::Value> Appearance::valueForView(const View& view, const std::string& key,
                                                          const std::vector<std::string>& extraContainers) {
    // A class with several matching rules is listed more than once, which only repeats a lookup.
    std::vector<std::string> ruleClasses;
    {
        auto& all = appearanceRules();
        std::lock_guard g(all.m);
        for (const auto& [rule, value] : all.values)
            if (std::get<2>(rule) == key && view.isKindOfClassNamed(std::get<0>(rule))) ruleClasses.push_back(std::get<0>(rule));
    }
    std::vector<std::string> containers;
    // Walking outwards from the nearest superview puts inner containers first. Names are gathered
    // whatever the rule's key, since a pair without a rule is dropped below.
    for (auto parent = view.superview(); parent; parent = parent->superview()) {
        auto& all = appearanceRules();
        std::lock_guard g(all.m);
        for (const auto& [rule, value] : all.values)
            if (!std::get<1>(rule).empty() && parent->isKindOfClassNamed(std::get<1>(rule))) containers.push_back(std::get<1>(rule));
    }
    containers.insert(containers.end(), extraContainers.begin(), extraContainers.end());
    // The most specific class speaks first: the view's own class name, then any other that matched.
    std::stable_partition(ruleClasses.begin(), ruleClasses.end(), [&](const std::string& name) { return name == view.className(); });
    // Containers outrank classes: for a Label in a Cell in a Panel, a View rule for Cell beats a
    // Label rule for Panel.
    for (const auto& container : containers)
        for (const auto& name : ruleClasses)
            if (auto value = valueFor(name, {container}, key); value) {
                // valueFor falls back to the plain rule, so the exact key is checked here. Without
                // that, a plain rule would win before the outer containers had been tried.
                auto& all = appearanceRules();
                std::lock_guard g(all.m);
                if (all.values.count({name, container, key})) return value;
            }
    for (const auto& name : ruleClasses)
        if (auto value = valueFor(name, {}, key)) return value;
    return std::nullopt;
}

size_t Appearance::ruleCount() {
    auto& all = appearanceRules();
    std::lock_guard g(all.m);
    return all.values.size();
}

void Appearance::reset() {
    auto& all = appearanceRules();
    std::lock_guard g(all.m);
    all.values.clear();
}

}  // namespace platform::ui

#pragma once
// Where in the app an action happened, as the app core describes it: metrics name it by
// `metricsContext` (a static context's identifier, "nowplaying", a hub's identifier, or a word
// for an item's type). The app core implements it.

#include <optional>
#include <string>

class VNKAppContext {
public:
    virtual ~VNKAppContext() = default;
    virtual std::optional<std::string> metricsContext() const = 0;
};

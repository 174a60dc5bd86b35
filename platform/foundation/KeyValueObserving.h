#pragma once
// An observer's set of key-value observations. The retaining form keeps each observed object
// alive while it is observed; the non-retaining form lets it go (its observations then end
// with it). Every observation ends when the controller is destroyed.

#include "platform/base/Object.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::foundation {

class ObservationController {
public:
    using Block = std::function<void(const runtime::ObjectPtr& object, const Dictionary& change)>;

    explicit ObservationController(bool retainsObservedObjects) : retains_(retainsObservedObjects) {}
    ~ObservationController();
    ObservationController(const ObservationController&) = delete;
    ObservationController& operator=(const ObservationController&) = delete;

    bool retainsObservedObjects() const { return retains_; }

    void observe(const runtime::ObjectPtr& object, const std::vector<std::string>& keyPaths, uint32_t options, Block block);
    // Observes without holding the object even in the retaining form (an observer watching itself).
    void observeWithoutRetaining(const runtime::ObjectPtr& object, const std::vector<std::string>& keyPaths, uint32_t options, Block block);
    void unobserve(const runtime::Object* object, const std::string& keyPath);
    void unobserveAll(const runtime::Object* object);
    void unobserveAll();
    size_t observationCount() const;

private:
    struct Item {
        uint64_t id = 0;
        const runtime::Object* raw = nullptr;
        std::weak_ptr<runtime::Object> weak;
        runtime::ObjectPtr strong;
        std::string keyPath;
        runtime::ObservationToken token;
    };
    void add(const runtime::ObjectPtr& object, const std::vector<std::string>& keyPaths, uint32_t options, Block block, bool retain);
    template <class Pred>
    void removeIf(Pred pred);

    bool retains_;
    mutable std::mutex m_;
    std::vector<Item> items_;
    uint64_t nextId_ = 1;
};

}  // namespace platform::foundation

/*
 * Wraps plain functions as transformers and keeps a process-wide table of transformers by name. A
 * wrapped transformer answers nil for a direction it has no function for. Changes to the table
 * take its lock exclusively, while lookup and listing share it. A lookup hands out a shared
 * pointer, so conversions run outside the lock and a transformer that is replaced meanwhile lives
 * on for whoever still holds it.
 */
#include "platform/foundation/ValueTransformer.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace platform::foundation {

namespace {

class FunctionTransformer final : public ValueTransformer {
public:
    FunctionTransformer(std::string valueClass, Function forward, Function reverse, TextFunction forwardFromText)
        : valueClass_(std::move(valueClass)),
          forward_(std::move(forward)),
          reverse_(std::move(reverse)),
          forwardFromText_(std::move(forwardFromText)) {}

    std::string transformedValueClass() const override { return valueClass_; }
    bool allowsReverseTransformation() const override { return bool(reverse_); }
    Value transformedValue(const Value& value) const override { return forward_ ? forward_(value) : Value(); }
    Value reverseTransformedValue(const Value& value) const override { return reverse_ ? reverse_(value) : Value(); }
    Value transformedValueFromText(std::string_view text) const override {
        // Without a text function the base class copies the text into a string value and calls
        // transformedValue, so forward_ still does the work.
        if (forwardFromText_) return forwardFromText_(text);
        return ValueTransformer::transformedValueFromText(text);
    }

private:
    std::string valueClass_;
    Function forward_;
    Function reverse_;
    TextFunction forwardFromText_;
};

struct TransformerRegistry {
    std::shared_mutex mutex;
    std::unordered_map<std::string, ValueTransformerPtr> byName;
};

TransformerRegistry& transformerRegistry() {
    static TransformerRegistry* r = new TransformerRegistry;  // lives to the end of the process: transformers may run in static teardown
    return *r;
}

}  // namespace

ValueTransformerPtr ValueTransformer::makeWithFunctions(std::string transformedValueClass, Function forward, Function reverse,
                                                        TextFunction forwardFromText) {
    return std::make_shared<FunctionTransformer>(std::move(transformedValueClass), std::move(forward), std::move(reverse),
                                                 std::move(forwardFromText));
}

void ValueTransformer::setValueTransformerForName(ValueTransformerPtr transformer, const std::string& name) {
    auto& r = transformerRegistry();
    std::unique_lock lock(r.mutex);
    if (transformer) {
        // A name registered twice keeps the later transformer.
        r.byName[name] = std::move(transformer);
    } else {
        // A null transformer unregisters the name; an unknown name is no error.
        r.byName.erase(name);
    }
}

ValueTransformerPtr ValueTransformer::valueTransformerForName(const std::string& name) {
    auto& r = transformerRegistry();
    std::shared_lock lock(r.mutex);
    auto it = r.byName.find(name);
    // The pointer is copied before the lock is released, so a concurrent replacement cannot
    // destroy the transformer first.
    return it == r.byName.end() ? nullptr : it->second;
}

std::vector<std::string> ValueTransformer::valueTransformerNames() {
    auto& r = transformerRegistry();
    std::shared_lock lock(r.mutex);
    std::vector<std::string> names;
    names.reserve(r.byName.size());
    for (auto& [name, transformer] : r.byName) names.push_back(name);
    // Hash map order is unspecified; sorting makes the list depend on the names alone.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace platform::foundation

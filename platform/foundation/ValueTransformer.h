#pragma once
// Named, reversible value conversions. A transformer is registered once under a name and looked
// up by that name wherever a value is turned into wire text and back, so every reader and
// writer of a given attribute agrees on its form.

#include "platform/base/Value.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::foundation {

class ValueTransformer;
using ValueTransformerPtr = std::shared_ptr<const ValueTransformer>;

class ValueTransformer {
public:
    using Function = std::function<Value(const Value&)>;
    using TextFunction = std::function<Value(std::string_view)>;

    virtual ~ValueTransformer() = default;

    // What the forward direction yields ("number", "date", "string", "array", "dictionary" or a class name).
    virtual std::string transformedValueClass() const { return "object"; }
    virtual bool allowsReverseTransformation() const { return true; }
    // Forward: wire value (usually text) to value. Nil when there is none.
    virtual Value transformedValue(const Value& value) const = 0;
    // Reverse: value to wire value. Nil when there is none.
    virtual Value reverseTransformedValue(const Value& value) const = 0;
    // Forward from text, as transformedValue of a text value answers: a reader that holds the
    // text in a buffer of its own need not copy it into a value first.
    virtual Value transformedValueFromText(std::string_view text) const { return transformedValue(Value(std::string(text))); }

    // A transformer made from a pair of functions; an empty reverse function means one-way. A
    // forward function from text, when given, must agree with the forward one on text values.
    static ValueTransformerPtr makeWithFunctions(std::string transformedValueClass, Function forward, Function reverse,
                                                 TextFunction forwardFromText = {});

    // The named registry. Registration is expected once at load, before other threads look
    // names up, but both operations are safe from any thread.
    static void setValueTransformerForName(ValueTransformerPtr transformer, const std::string& name);
    // Null when nothing is registered under the name.
    static ValueTransformerPtr valueTransformerForName(const std::string& name);
    static std::vector<std::string> valueTransformerNames();
};

}  // namespace platform::foundation

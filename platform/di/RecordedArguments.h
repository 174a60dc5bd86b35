#pragma once
// The least form of a class whose owner has not built it yet: it keeps the arguments its
// definition gave its initializer, in order, so wiring can be checked today and the real class
// replaces the stub in place under the same name.

#include "platform/di/Container.h"

#include <memory>
#include <utility>
#include <vector>

namespace platform::di {

class RecordedArguments {
public:
    explicit RecordedArguments(std::vector<Instance> arguments) : arguments_(std::move(arguments)) {}
    virtual ~RecordedArguments() = default;

    const std::vector<Instance>& initializerArguments() const { return arguments_; }
    // The argument at `index` as T; null when it is missing, nil or of another class.
    template <class T>
    std::shared_ptr<T> initializerArgument(size_t index) const {
        return index < arguments_.size() ? arguments_[index].as<T>() : nullptr;
    }

private:
    std::vector<Instance> arguments_;
};

}  // namespace platform::di

// A stub class `Name` below `Base` (a platform class with a default constructor).
#define VN_RECORDING_STUB(Name, Base) \
    class Name : public Base, public platform::di::RecordedArguments { \
        VN_CLASS(Name, Base) \
        explicit Name(std::vector<platform::di::Instance> arguments) : platform::di::RecordedArguments(std::move(arguments)) {} \
    };

// A stub class `Name` below another stub class `Base`.
#define VN_RECORDING_STUB_SUBCLASS(Name, Base) \
    class Name : public Base { \
        VN_CLASS(Name, Base) \
        explicit Name(std::vector<platform::di::Instance> arguments) : Base(std::move(arguments)) {} \
    };

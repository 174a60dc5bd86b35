#include "kit/Foundation/VNKProxies.h"

#include "platform/runtime/Assert.h"
#include "platform/runtime/ClassRegistry.h"

#include <cstdio>

using platform::foundation::Array;
using platform::foundation::Value;
using platform::runtime::Object;

void VNKMessageFilteringProxy::filterMessagesWithSelectorUsingBlock(const std::string& selector, VNKMessageFilter filter) {
    VNK_PARAMETER_ASSERT_TEXT(proxiedObject_ && platform::runtime::respondsToSelector(*proxiedObject_, selector),
                              "[self.proxiedObject respondsToSelector:sel]");
    VNK_PARAMETER_ASSERT_TEXT(!messageFilters_.count(selector), "!self.messageFilters[key]");
    messageFilters_[selector] = std::move(filter);
}

Value VNKMessageFilteringProxy::forwardInvocation(const std::string& selector, const Array& arguments,
                                                  const std::function<Value()>& invoke) const {
    auto it = messageFilters_.find(selector);
    if (it != messageFilters_.end() && it->second && it->second(arguments)) return Value();
    return invoke ? invoke() : Value();
}

void VNKNilIgnoringDictionary::setObjectForKey(const Value& value, const std::string& key) {
    if (value.isNil()) return;
    dictionary_.setObjectForKey(value, key);
}

void vnk_ignoringNilValues(platform::foundation::Dictionary& dictionary, const std::function<void(VNKNilIgnoringDictionary&)>& block) {
    if (!block) return;
    VNKNilIgnoringDictionary filtered(dictionary);
    block(filtered);
}

std::string VNKWeakWrapperBase::description() const {
    char head[96];
    std::snprintf(head, sizeof head, "<%s:%p>", className(), static_cast<const void*>(this));
    auto object = wrappedObject();
    return std::string(head) + "(" + (object ? object->description() : std::string("(null)")) + ")";
}

bool VNKWeakWrapperBase::isEqual(const Object& other) const {
    if (&other == this) return true;
    auto object = wrappedObject();
    return object && object->isEqual(other);
}

bool VNKWeakWrapperBase::isKindOfClassNamed(std::string_view name) const {
    auto object = wrappedObject();
    if (object && object->isKindOfClassNamed(name)) return true;
    return ownKindOfClassNamed(name);
}

bool VNKWeakWrapperBase::respondsToSelector(const std::string& selector) const {
    if (platform::runtime::respondsToSelector(*this, selector)) return true;
    auto object = wrappedObject();
    return object && platform::runtime::respondsToSelector(*object, selector);
}

std::shared_ptr<VNKOptionalWrapper> VNKOptionalWrapper::initWithObject(const std::shared_ptr<Object>& object) {
    if (!object) return nullptr;
    return std::make_shared<VNKOptionalWrapper>(object);
}

VNKOptionalWrapper::VNKOptionalWrapper(const std::shared_ptr<Object>& object)
    : VNKWeakWrapperBase(object), wrappedObjectClass_(object ? object->className() : "") {}

namespace {
const char kOptionalWrapperKey = 0;
}

std::shared_ptr<VNKOptionalWrapper> vnk_optional(const std::shared_ptr<Object>& object) {
    if (!object) return nullptr;
    if (auto wrapper = std::dynamic_pointer_cast<VNKOptionalWrapper>(object)) return wrapper;
    return object->associatedValueOr<VNKOptionalWrapper>(&kOptionalWrapperKey, [&] { return VNKOptionalWrapper::initWithObject(object); });
}

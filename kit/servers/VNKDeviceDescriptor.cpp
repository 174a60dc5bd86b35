#include "kit/servers/VNKDeviceDescriptor.h"

#include "platform/runtime/Assert.h"

#include <mutex>

namespace {

const std::string kNilMarker = "(null)";

}  // namespace

std::optional<std::string> VNKStringFromDeviceKind(VNKDeviceKind kind) {
    switch (kind) {
        case VNKDeviceKind::Unknown: return "unknown";
        case VNKDeviceKind::Server: return "server";
        case VNKDeviceKind::Player: return "player";
    }
    return std::nullopt;
}

std::optional<std::string> VNKStringFromDeviceType(VNKDeviceType type) {
    switch (type) {
        case VNKDeviceType::Unknown: return "unknown";
        case VNKDeviceType::Standard: return "standard";
        case VNKDeviceType::Embedded: return "embedded";
        case VNKDeviceType::CloudService: return "cloud service";
        case VNKDeviceType::CloudSynced: return "cloud synced";
    }
    return std::nullopt;
}

std::string VNKStringFromDeviceAttributes(int64_t attributes) {
    std::string text;
    if (attributes & VNKDeviceAttributeRequiresSecureConnections) text = "requiresSecureConnections";
    if (attributes & VNKDeviceAttributeHasPresence) text += (text.empty() ? "" : ",") + std::string("hasPresence");
    return text;
}

VNKDeviceDescriptor::VNKDeviceDescriptor(std::optional<std::string> identifier, std::optional<std::string> name, VNKDeviceKind kind,
                                         VNKDeviceType type, int64_t attributes)
    : identifier_(std::move(identifier)), name_(std::move(name)), kind_(kind), type_(type), attributes_(attributes) {
    registerArchiving();
    if (kind == VNKDeviceKind::Player) {
        VNK_PARAMETER_ASSERT_TEXT(type == VNKDeviceType::Standard || type == VNKDeviceType::Embedded,
                                  "type == VNKDeviceTypeStandard || type == VNKDeviceTypeEmbedded");
    }
}

std::shared_ptr<VNKDeviceDescriptor> VNKDeviceDescriptor::descriptorWithCoder(platform::foundation::KeyedUnarchiver& coder) {
    return std::make_shared<VNKDeviceDescriptor>(coder.decodeStringForKey("identifier"), coder.decodeStringForKey("name"),
                                                 VNKDeviceKind(coder.decodeInt64ForKey("kind")),
                                                 VNKDeviceType(coder.decodeInt64ForKey("type")), coder.decodeInt64ForKey("attributes"));
}

void VNKDeviceDescriptor::encodeWithCoder(platform::foundation::KeyedArchiver& coder) const {
    if (identifier_) coder.encodeObjectForKey(platform::foundation::Value(*identifier_), "identifier");
    if (auto name = this->name()) coder.encodeObjectForKey(platform::foundation::Value(*name), "name");
    coder.encodeInt64ForKey(int64_t(kind_), "kind");
    coder.encodeInt64ForKey(int64_t(type_), "type");
    coder.encodeInt64ForKey(attributes(), "attributes");
}

void VNKDeviceDescriptor::registerArchiving() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::foundation::KeyedUnarchiver::registerClass(
            staticClassName(), [](platform::foundation::KeyedUnarchiver& coder) { return descriptorWithCoder(coder); });
    });
}

std::shared_ptr<VNKDeviceDescriptor> VNKDeviceDescriptor::copy() const {
    return std::make_shared<VNKDeviceDescriptor>(identifier_, name(), kind_, type_, attributes());
}

std::string VNKDeviceDescriptor::description() const {
    std::string text = VNKStringFromDeviceType(type_).value_or(kNilMarker) + " " + VNKStringFromDeviceKind(kind_).value_or(kNilMarker) +
                       " " + name().value_or(kNilMarker);
    if (const int64_t set = attributes(); set != 0) text += " (" + VNKStringFromDeviceAttributes(set) + ")";
    return text + " - " + identifier_.value_or(kNilMarker);
}

// Stored keyed archives fed arbitrary bytes, decoded as the kit's storage reads them back (every
// registered class allowed); nothing may crash, and what decodes must archive and read back the same.

#include "kit/Foundation/VNKVersion.h"
#include "kit/Settings/VNKMediaEncodingQuality.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/model/VNKSource.h"
#include "kit/network/VNKConnectionDescriptor.h"
#include "kit/servers/VNKDeviceDescriptor.h"
#include "kit/transfers/VNKDataTransferTask.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The value as text, with an object standing as its class name: an object's own description may
// hold its address or state that is not archived (a task's progress).
std::string shapeOf(const platform::foundation::Value& value) {
    using platform::foundation::Value;
    switch (value.type()) {
        case Value::Type::Object: return std::string("<") + value.object()->className() + ">";
        case Value::Type::Array: {
            std::string text = "(";
            for (const auto& item : *value.array()) text += shapeOf(item) + ",";
            return text + ")";
        }
        case Value::Type::Dictionary: {
            std::string text = "{";
            for (const auto& [key, item] : *value.dictionary()) text += key + "=" + shapeOf(item) + ";";
            return text + "}";
        }
        default: return value.description();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::foundation;
    // The classes a stored archive of the kit may name; the container reader brings the models.
    static const bool registered = [] {
        (void)&VNKContainerResponseSerializer::containerClassNameForPath;
        (void)&VNKMediaEncodingQuality::resolutionFromString;
        VNKFilter::registerArchiving();
        VNKSource::registerArchiving();
        VNKVersion::registerArchiving();
        VNKConnectionDescriptor::registerForArchiving();
        VNKDeviceDescriptor::registerArchiving();
        VNKDataTransferTask::registerForArchiving();
        return true;
    }();
    (void)registered;
    Value root = KeyedUnarchiver::unarchivedObjectFromData(Data(std::vector<uint8_t>(data, data + size)));
    if (root.isNil()) return 0;
    (void)root.description();
    auto again = KeyedArchiver::archivedDataWithRootObject(root);
    if (!again) return 0;
    Value reread = KeyedUnarchiver::unarchivedObjectFromData(*again);
    if (reread.isNil() || shapeOf(reread) != shapeOf(root)) std::abort();
    return 0;
}

// Property list files fed arbitrary bytes, read as the client reads stored lists back; nothing may
// crash, and a list that reads must write and read back to the same value.

#include "platform/foundation/PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace platform::foundation;
    Value value = PropertyListSerialization::propertyListWithData(Data(std::vector<uint8_t>(data, data + size)));
    if (value.isNil()) return 0;
    // Texts XML cannot carry are refused on writing, which is not the reader's fault.
    auto written = PropertyListSerialization::dataWithPropertyList(value);
    if (!written) return 0;
    Value reread = PropertyListSerialization::propertyListWithData(*written);
    if (reread.isNil() || reread.description() != value.description()) std::abort();
    return 0;
}

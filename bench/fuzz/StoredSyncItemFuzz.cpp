// A stored sync list entry fed arbitrary text, read back as the sync list does at start and used
// as the engine uses it; nothing may crash, and the text an item is written back as must hold.

#include "kit/sync/VNKSyncItem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto item = VNKModel::modelWithXMLString<VNKSyncItem>(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!item) return 0;
    (void)item->description();
    (void)item->isDirectoryItem();
    (void)item->isMetadataItem();
    (void)item->hash();
    (void)item->isNew();
    (void)item->parameters();
    // The list is written back as each item's text and read again at every start. Empty texts
    // are not written, so the first write may drop some; from then on the text must hold.
    const std::string text = item->XMLString();
    auto reread = VNKModel::modelWithXMLString<VNKSyncItem>(text);
    if (!reread || reread->XMLString() != text) std::abort();
    return 0;
}

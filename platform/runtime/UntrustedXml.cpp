/*
 * Looks into the hash tables libxml2 keeps for a document's internal subset, leaving the tree as
 * it is.
 */
#include "platform/runtime/UntrustedXml.h"

#include <libxml/hash.h>

namespace platform::runtime {

bool declaresEntities(xmlDocPtr document) {
    xmlDtdPtr subset = document ? document->intSubset : nullptr;
    if (!subset) return false;
    // A table that was not made counts as empty.
    auto count = [](void* table) { return table ? xmlHashSize(static_cast<xmlHashTablePtr>(table)) : 0; };
    return count(subset->entities) > 0 || count(subset->pentities) > 0;
}

}  // namespace platform::runtime

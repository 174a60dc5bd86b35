#pragma once
// The entity rule of every XML reader of the process (the server's documents and the platform's
// XML tree). References stay unexpanded in the tree, but reading an attribute or a text expands
// them with none of the parser's limits: nested entities under those limits still read back as a
// hundred times the document. Nothing either side reads declares entities of its own, so a
// document that does is refused.

#include <libxml/tree.h>

namespace platform::runtime {

// Whether the document's internal subset declares general or parameter entities.
bool declaresEntities(xmlDocPtr document);

}  // namespace platform::runtime

#pragma once
// The real media behind an indirect media version. Its documents are named by answers, so they
// are read only from this machine or from servers this one knows, over the web schemes only.
#include "server/remote/RemoteObjects.h"

namespace vorn::server {

// The container the chain of indirect media versions ends in; none (logged) when a document in
// the chain cannot be read or is refused.
VornContainerPtr resolveIndirectMedia(const VornItemPtr& item, const VornMediaPtr& media);

}  // namespace vorn::server

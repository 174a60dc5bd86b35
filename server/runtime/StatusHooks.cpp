/*
 * Empty definitions that let callers link and call unconditionally; arguments are unnamed because
 * nothing reads them, so null caches are accepted too.
 */
#include "server/runtime/StatusHooks.h"

namespace vorn::server {

void setStatusMessageHook(const std::string&) {}
void setProgressHook(uint32_t) {}
void notifyItemCreatedHook(int, int) {}
void notifyItemDeletedHook(int, int) {}
void notifyItemState2Hook(int) {}
void notifyItemState3Hook(int) {}
void notifyItemState5Hook(int) {}
void notifyItemStateHook(int) {}
void metadataCachesClearedHook(void*) {}

}  // namespace vorn::server

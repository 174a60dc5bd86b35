#pragma once
// Hooks through which server work could report to a host application. This host has none, so
// they do nothing.
#include <cstdint>
#include <string>

namespace vorn::server {

void setStatusMessageHook(const std::string& text);
void setProgressHook(uint32_t percent);
void notifyItemCreatedHook(int sectionId, int itemId);
void notifyItemDeletedHook(int sectionId, int itemId);
void notifyItemState2Hook(int itemId);
void notifyItemState3Hook(int itemId);
void notifyItemState5Hook(int itemId);
void notifyItemStateHook(int itemId);
void metadataCachesClearedHook(void* caches);

}  // namespace vorn::server

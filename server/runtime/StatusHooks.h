#pragma once
// Hooks through which server work could report to a host application. This host has none, so
// they do nothing unless a test installs an observer.
#include <cstdint>
#include <functional>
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

// Observers for tests; an empty function removes one.
void setStatusMessageObserverForTests(std::function<void(const std::string&)> observer);
void setProgressObserverForTests(std::function<void(uint32_t)> observer);

} // namespace vorn::server

#pragma once
// Hooks through which long start-up work could report to a host UI. This host has none.
#include <cstdint>
#include <string>

inline void setStatusMessageHook(const std::string&) {}
inline void setProgressHook(uint32_t) {}

#pragma once
// URLs as they may appear in logs: the values of query items that carry secrets (tokens, PINs,
// passwords) are replaced, whatever the log level.

#include <string>
#include <string_view>

std::string vnk_redactedURLString(std::string_view URLString);

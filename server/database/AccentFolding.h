#pragma once
#include <string>

namespace vorn::server {

// Accented Latin letters of a UTF-8 text folded to plain ASCII letters, so that a title typed
// without accents finds one stored with them. Bytes that start no valid sequence are dropped;
// the text ends at its first NUL byte. The result is never longer than the text.
std::string foldAccents(const std::string& text);

}  // namespace vorn::server

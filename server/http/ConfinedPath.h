#pragma once
// Files named by request text must stay inside the folder they are served from.
#include <string>
#include <vector>

namespace vorn::server {

// The canonical path of base joined with the parts, or empty when the result would leave base
// (after "..", an absolute part, a symbolic link pointing out) or a part holds a backslash or
// NUL. The file need not exist.
std::string resolveUnder(const std::string& base, const std::vector<std::string>& parts);
std::string resolveUnder(const std::string& base, const std::string& relative);

}  // namespace vorn::server

#pragma once
// A new random (version 4) UUID as 36 lowercase characters in groups of 8-4-4-4-12.
#include <string>

namespace vorn::server {

std::string generateUuid();

}  // namespace vorn::server

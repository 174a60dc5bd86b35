#pragma once
// Server answers read as JSON, apart from LibraryServer.h: only the tests that read JSON pay for
// parsing nlohmann-json.
#include <nlohmann/json.hpp>
#include <string>

namespace vorn::test {

inline nlohmann::json parseJson(const std::string& body) { return nlohmann::json::parse(body, nullptr, false); }

}  // namespace vorn::test

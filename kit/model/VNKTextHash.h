#pragma once
// A hash for string-keyed tables looked up by a view of text, without copying it into a string.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

struct VNKTextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class V>
using VNKTextMap = std::unordered_map<std::string, V, VNKTextHash, std::equal_to<>>;

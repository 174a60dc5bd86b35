#pragma once
// JSON reading and writing for values, so that nlohmann stays inside one .cpp file.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <string>
#include <string_view>

namespace platform::foundation {

// Objects become ordered dictionaries, integers Int (UInt above INT64_MAX), JSON null the null
// marker. Nil with an error for text that is not JSON.
Value JSONObjectWithString(std::string_view text, ErrorPtr* outError = nullptr);
// Data, dates and objects are written as their descriptions; nil as null.
std::string JSONStringWithObject(const Value& value, bool pretty = false);

}  // namespace platform::foundation

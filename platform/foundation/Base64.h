#pragma once
// Base64 text of bytes (standard alphabet, padded) and back.

#include "platform/base/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

std::string base64EncodedString(const Data& data);
// Nothing for text that is not padded base64; white space is skipped.
std::optional<Data> dataFromBase64String(std::string_view text);

}  // namespace platform::foundation

#pragma once
// XML property lists: dictionaries, arrays, strings, integers, reals, booleans, data and dates.
// Binary property lists are not read (they answer nil like any other unreadable input).

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <optional>

namespace platform::foundation {

inline const std::string PropertyListErrorDomain = "VornPropertyListErrorDomain";

class PropertyListSerialization {
public:
    // The root value, or nil with an error for input that is not an XML property list.
    static Value propertyListWithData(const Data& data, ErrorPtr* outError = nullptr);
    // Nothing (with an error) when the value holds something a property list cannot: the null
    // marker, objects, nil inside a collection, or text XML cannot carry (control characters other
    // than tab and line ends, NUL, bytes that are not UTF-8).
    static std::optional<Data> dataWithPropertyList(const Value& value, ErrorPtr* outError = nullptr);
    // The text with each byte such a list cannot carry written as "\xNN" (lower-case hex), for
    // names that arrive as bytes of no known encoding, such as file names.
    static std::string writableText(const std::string& text);
};

}  // namespace platform::foundation

/*
 * Converts between Value trees and XML property lists. Reading parses the document, checks the
 * plist root and lets plistValueOf descend through the elements; writing lets plistWrite build the
 * same elements under a new root, which is then serialised. Both directions are all or nothing: a
 * single bad element makes the whole read nil, and a single unwritable value makes the whole write
 * fail. Text is checked character by character before it goes into the tree, and writableText()
 * uses the same check to escape what would be refused.
 */
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/Base64.h"
#include "platform/foundation/XMLDocument.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

namespace platform::foundation {

namespace {

ErrorPtr plistError(const std::string& text) {
    return Error::make(PropertyListErrorDomain, 1, Dictionary{{LocalizedDescriptionKey, Value(text)}});
}

std::string plistDateText(const Date& date) {
    // Floor, not truncation, keeps times before 1970 in their own second: -0.5 becomes -1 and
    // prints 1969-12-31T23:59:59Z. Fractions of a second are dropped.
    std::time_t t = std::time_t(std::floor(date.timeIntervalSince1970()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "-%m-%dT%H:%M:%SZ", &tm);
    // strftime adds 1900 to the year in an int, which past the year 2147483647 wraps to a negative one.
    return std::to_string(static_cast<long long>(tm.tm_year) + 1900) + buffer;
}

std::optional<Date> plistDateFromText(const std::string& text) {
    std::tm tm{};
    long long year = 0;
    // Stays 0 when the text ends before the "Z", because sscanf then never reaches %n.
    // "2024-01-02T03:04:05" fills all six fields but is still refused, since 0 is not its length;
    // text after the "Z" fails the same comparison.
    int consumed = 0;
    // The year as the writer puts it down: as many digits as it has, a sign before the first.
    if (std::sscanf(text.c_str(), "%lld-%2d-%2dT%2d:%2d:%2dZ%n", &year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec,
                    &consumed) != 6 ||
        size_t(consumed) != text.size())
        return std::nullopt;
    // A damaged year beyond any the writer can put down would wrap into some other year.
    if (year < (long long)(std::numeric_limits<int>::min()) + 1900 || year > (long long)(std::numeric_limits<int>::max()) + 1900)
        return std::nullopt;
    // The range check above guarantees that the difference fits an int.
    tm.tm_year = int(year - 1900);
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, matching gmtime_r in the writer, so the machine's time zone
    // has no influence.
    return Date(double(timegm(&tm)));
}

// Nil is the failure signal. It is unambiguous because no element stands for nil, and the array
// and dict branches pass it upward as soon as a child returns it.
Value plistValueOf(const XMLElement& element) {
    const std::string name = element.name();
    if (name == "string") return Value(element.stringValue());
    if (name == "true") return Value(true);
    if (name == "false") return Value(false);
    if (name == "integer") {
        std::string text = element.stringValue();
        int64_t signedValue = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), signedValue);
        // The whole text must be consumed, so "12x" and " 12" are refused rather than read in
        // part.
        if (ec == std::errc() && end == text.data() + text.size()) return Value(signedValue);
        // Second try for values above the signed range: 9223372036854775808 overflows int64_t but
        // fits here. Trying signed first means smaller numbers come back as signed values.
        uint64_t unsignedValue = 0;
        auto [uend, uec] = std::from_chars(text.data(), text.data() + text.size(), unsignedValue);
        if (uec == std::errc() && uend == text.data() + text.size()) return Value(unsignedValue);
        return {};
    }
    if (name == "real") {
        std::string text = element.stringValue();
        double number = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // A number out of double's range reports an error code and is refused like malformed text.
        if (ec != std::errc() || end != text.data() + text.size()) return {};
        return Value(number);
    }
    if (name == "data") {
        auto data = dataFromBase64String(element.stringValue());
        return data ? Value(std::move(*data)) : Value();
    }
    if (name == "date") {
        auto date = plistDateFromText(element.stringValue());
        return date ? Value(*date) : Value();
    }
    if (name == "array") {
        Array array;
        for (const auto& child : element.childElements()) {
            Value item = plistValueOf(child);
            if (item.isNil()) return {};
            array.push_back(std::move(item));
        }
        return Value(std::move(array));
    }
    if (name == "dict") {
        Dictionary dictionary;
        auto children = element.childElements();
        // Keys and values alternate as siblings, so an odd count means one lacks its partner. The
        // check also keeps children[i + 1] in bounds.
        if (children.size() % 2 != 0) return {};
        for (size_t i = 0; i < children.size(); i += 2) {
            if (children[i].name() != "key") return {};
            Value item = plistValueOf(children[i + 1]);
            if (item.isNil()) return {};
            dictionary.setObjectForKey(std::move(item), children[i].stringValue());
        }
        return Value(std::move(dictionary));
    }
    return {};
}

// The length of the character XML 1.0 allows at `p`, 0 when the bytes there are none: control
// characters, a NUL or bytes of another encoding would be written and then fail the whole list's
// parse when it is read back.
size_t xmlCharacterLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char* start = p;
    unsigned char lead = *p++;
    uint32_t code = lead;
    int more = 0;
    // The lead byte gives the number of continuation bytes and the top bits of the code. 0xC0,
    // 0xC1 and anything above 0xF4 cannot start a valid character and fall through to the 0x80
    // test.
    if (lead >= 0xF0 && lead <= 0xF4) {
        code = lead & 0x07u;
        more = 3;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        code = lead & 0x0Fu;
        more = 2;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        code = lead & 0x1Fu;
        more = 1;
    } else if (lead >= 0x80) {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (end - p < more) return 0;
    for (int i = 0; i < more; ++i, ++p) {
        if ((*p & 0xC0u) != 0x80u) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC,
        // the euro sign, with length 3.
        code = (code << 6) | (*p & 0x3Fu);
    }
    // Longer forms of a character that fits in fewer bytes are refused: E0 80 AF decodes to 0x2F,
    // below 0x800. Two-byte cases are already excluded by the lead range.
    const bool overlong = (more == 2 && code < 0x800) || (more == 3 && code < 0x10000);
    const bool allowed = code == 0x09 || code == 0x0A || code == 0x0D || (code >= 0x20 && code <= 0xD7FF) ||
                         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
    return overlong || !allowed ? 0 : size_t(p - start);
}

// Empty text passes. The loop ends because each accepted character advances p by at least one
// byte.
bool isXMLText(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        size_t length = xmlCharacterLength(p, end);
        if (length == 0) return false;
        p += length;
    }
    return true;
}

// Appends the value as a child of parent. On false the tree may already hold earlier siblings, so
// the caller must discard it, as dataWithPropertyList() does.
bool plistWrite(XMLElement& parent, const Value& value) {
    switch (value.type()) {
        case Value::Type::Bool: parent.addChildElementWithName(value.boolValue() ? "true" : "false"); return true;
        case Value::Type::Int:
        case Value::Type::UInt: parent.addChildElementWithName("integer").setStringValue(value.description()); return true;
        case Value::Type::Double: {
            char buffer[64];
            // to_chars without a precision writes the shortest text that reads back as the same
            // double, and it ignores the C locale, as does from_chars in the reader.
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.doubleValue());
            parent.addChildElementWithName("real").setStringValue(std::string(buffer, end));
            return true;
        }
        case Value::Type::String:
            if (!isXMLText(*value.string())) return false;
            parent.addChildElementWithName("string").setStringValue(*value.string());
            return true;
        case Value::Type::Data: parent.addChildElementWithName("data").setStringValue(base64EncodedString(*value.data())); return true;
        case Value::Type::Date: parent.addChildElementWithName("date").setStringValue(plistDateText(*value.date())); return true;
        case Value::Type::Array: {
            auto array = parent.addChildElementWithName("array");
            for (const auto& item : *value.array())
                if (!plistWrite(array, item)) return false;
            return true;
        }
        case Value::Type::Dictionary: {
            auto dictionary = parent.addChildElementWithName("dict");
            for (const auto& [key, item] : *value.dictionary()) {
                if (!isXMLText(key)) return false;
                // The key goes in directly before its value, because the reader pairs children by
                // position.
                dictionary.addChildElementWithName("key").setStringValue(key);
                if (!plistWrite(dictionary, item)) return false;
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace

Value PropertyListSerialization::propertyListWithData(const Data& data, ErrorPtr* outError) {
    ErrorPtr parseError;
    auto document = XMLDocument::documentWithData(data, &parseError);
    auto root = document ? document.rootElement() : XMLElement();
    // A plist holds exactly one root value, so an empty one or one with two children is refused.
    // When parsing itself failed, the parser's error is preferred to the general one.
    if (!root || root.name() != "plist" || root.childElements().size() != 1) {
        if (outError) *outError = parseError ? parseError : plistError("Not an XML property list");
        return {};
    }
    Value value = plistValueOf(root.childElements().front());
    if (value.isNil() && outError) *outError = plistError("Malformed property list");
    return value;
}

// Characters that pass the check are copied whole. Otherwise a single byte is escaped and the next
// is tried afresh, so in E2 82 41 the first two become "\xe2\x82" and the "A" survives.
std::string PropertyListSerialization::writableText(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    std::string out;
    out.reserve(text.size());
    while (p < end) {
        if (size_t length = xmlCharacterLength(p, end)) {
            out.append(reinterpret_cast<const char*>(p), length);
            p += length;
            continue;
        }
        out += "\\x";
        out += kHex[*p >> 4];
        out += kHex[*p & 15];
        ++p;
    }
    return out;
}

std::optional<Data> PropertyListSerialization::dataWithPropertyList(const Value& value, ErrorPtr* outError) {
    // The tree becomes a document only after every value has been written, so a failure returns no
    // partial data.
    auto root = XMLElement::elementWithName("plist");
    root.addAttribute("version", "1.0");
    if (!plistWrite(root, value)) {
        if (outError) *outError = plistError("Value cannot be written as a property list: " + value.description());
        return std::nullopt;
    }
    auto document = XMLDocument::documentWithRootElement(root);
    document.setCharacterEncoding("UTF-8");
    return document.XMLData();
}

}  // namespace platform::foundation

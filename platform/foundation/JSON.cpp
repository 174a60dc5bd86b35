#include "platform/foundation/JSON.h"

#include "platform/foundation/KeyedArchiver.h"

#include <nlohmann/json.hpp>

namespace platform::foundation {

namespace {
using json = nlohmann::ordered_json;

// Reading a value walks it recursively, so text from a peer could nest deep enough to overrun a
// thread's stack; no document of ours comes near this depth.
constexpr int maxJSONDepth = 512;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the \u escape at text[at] (at the backslash), or -1.
int escapedUnitAt(std::string_view text, size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexDigit(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// A \u escape of half a surrogate pair is valid JSON, and a script-made peer sends one when it
// cuts a text inside a pair, but the parser refuses the whole text over it. UTF-8 cannot hold the
// half, so it reads as U+FFFD, as an undecodable byte does elsewhere. Returns the text to parse:
// `text` itself, or `storage` holding the mended copy.
std::string_view withLoneSurrogatesReplaced(std::string_view text, std::string& storage) {
    bool inString = false;
    size_t copiedUpTo = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\' || i + 1 >= text.size()) continue;
        const int unit = escapedUnitAt(text, i);
        if (unit < 0xD800 || unit > 0xDFFF) {
            ++i;  // the escaped character; a \u escape's digits are plain characters to the scan
            continue;
        }
        const int next = unit <= 0xDBFF ? escapedUnitAt(text, i + 6) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
            i += 11;
            continue;
        }
        storage.append(text.substr(copiedUpTo, i - copiedUpTo));
        storage += "\\uFFFD";
        copiedUpTo = i + 6;
        i += 5;
    }
    if (copiedUpTo == 0) return text;
    storage.append(text.substr(copiedUpTo));
    return storage;
}

Value fromJSON(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return Value::null();
        case json::value_t::boolean: return Value(j.get<bool>());
        case json::value_t::number_integer: return Value(j.get<int64_t>());
        case json::value_t::number_unsigned: {
            auto u = j.get<uint64_t>();
            if (u <= uint64_t(INT64_MAX)) return Value(int64_t(u));
            return Value(u);
        }
        case json::value_t::number_float: return Value(j.get<double>());
        case json::value_t::string: return Value(j.get<std::string>());
        case json::value_t::array: {
            Array a;
            for (const auto& e : j) a.push_back(fromJSON(e));
            return Value(std::move(a));
        }
        case json::value_t::object: {
            Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d.setObjectForKey(fromJSON(it.value()), it.key());
            return Value(std::move(d));
        }
        default: return {};
    }
}

json toJSON(const Value& v) {
    switch (v.type()) {
        case Value::Type::Nil:
        case Value::Type::Null: return nullptr;
        case Value::Type::Bool: return v.boolValue();
        case Value::Type::Int: return v.intValue();
        case Value::Type::UInt: return v.uintValue();
        case Value::Type::Double: return v.doubleValue();
        case Value::Type::String: return *v.string();
        case Value::Type::Array: {
            json a = json::array();
            for (const auto& e : *v.array()) a.push_back(toJSON(e));
            return a;
        }
        case Value::Type::Dictionary: {
            json o = json::object();
            for (const auto& [k, e] : *v.dictionary()) o[k] = toJSON(e);
            return o;
        }
        default: return v.description();
    }
}
}  // namespace

Value JSONObjectWithString(std::string_view text, ErrorPtr* outError) {
    bool tooDeep = false;
    const json::parser_callback_t depthGuard = [&tooDeep](int depth, json::parse_event_t event, json&) {
        if (depth < maxJSONDepth || (event != json::parse_event_t::object_start && event != json::parse_event_t::array_start)) return true;
        tooDeep = true;
        return false;
    };
    std::string mended;
    json j = json::parse(withLoneSurrogatesReplaced(text, mended), depthGuard, false);
    if (tooDeep || j.is_discarded()) {
        if (outError)
            *outError = Error::make(CocoaErrorDomain, 3840, Dictionary{{LocalizedDescriptionKey, Value("The data is not valid JSON.")}});
        return {};
    }
    return fromJSON(j);
}

std::string JSONStringWithObject(const Value& value, bool pretty) {
    return toJSON(value).dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace platform::foundation

#include "platform/foundation/JSON.h"

#include "platform/foundation/KeyedArchiver.h"

#include <nlohmann/json.hpp>

namespace platform::foundation {

namespace {
using json = nlohmann::ordered_json;

// Reading a value walks it recursively, so text from a peer could nest deep enough to overrun a
// thread's stack; no document of ours comes near this depth.
constexpr int maxJSONDepth = 512;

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
    json j = json::parse(text, depthGuard, false);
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

#include "platform/foundation/JSON.h"

#include "platform/foundation/KeyedArchiver.h"
#include "platform/log/LogFacility.h"

#include <nlohmann/json.hpp>

#include <new>
#include <optional>

namespace platform::foundation {

namespace {
using json = nlohmann::ordered_json;

// A value is written, described and freed by walking it recursively, so text from a peer could
// nest deep enough to overrun a thread's stack; no document of ours comes near this depth.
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

// Builds the value as the parser reads the text. The parser's own objects find each new member
// among all the earlier ones, so a peer's object of many members took a time that grew with the
// square of its size; a dictionary keeps its own index and its members in the order read.
class ValueReader final : public nlohmann::json_sax<json> {
public:
    bool tooDeep = false;
    Value result;

    bool null() override { return put(Value::null()); }
    bool boolean(bool b) override { return put(Value(b)); }
    bool number_integer(number_integer_t i) override { return put(Value(int64_t(i))); }
    bool number_unsigned(number_unsigned_t u) override {
        if (u <= uint64_t(INT64_MAX)) return put(Value(int64_t(u)));
        return put(Value(uint64_t(u)));
    }
    bool number_float(number_float_t d, const string_t&) override { return put(Value(double(d))); }
    bool string(string_t& s) override { return put(Value(std::move(s))); }
    bool binary(binary_t&) override { return false; }  // JSON text holds none
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t& k) override {
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Container {
        bool isDictionary = false;
        Dictionary dictionary;
        Array array;
        std::string key;
    };
    std::vector<Container> open_;

    bool open(bool isDictionary) {
        if (open_.size() >= size_t(maxJSONDepth)) {
            tooDeep = true;
            return false;
        }
        open_.emplace_back().isDictionary = isDictionary;
        return true;
    }
    bool close() {
        Container done = std::move(open_.back());
        open_.pop_back();
        if (done.isDictionary) return put(Value(std::move(done.dictionary)));
        return put(Value(std::move(done.array)));
    }
    bool put(Value value) {
        if (open_.empty()) {
            result = std::move(value);
            return true;
        }
        Container& into = open_.back();
        if (into.isDictionary) {
            into.dictionary.setObjectForKey(std::move(value), into.key);
        } else {
            into.array.push_back(std::move(value));
        }
        return true;
    }
};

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
            // A dictionary's keys are unique already: each member is appended, as looking it up
            // among all the earlier ones made writing take a time that grew with the square of
            // the members.
            json o = json::object();
            auto& members = o.get_ref<json::object_t&>();
            members.reserve(v.dictionary()->count());
            for (const auto& [k, e] : *v.dictionary()) members.emplace_back(k, toJSON(e));
            return o;
        }
        default: return v.description();
    }
}
}  // namespace

Value JSONObjectWithString(std::string_view text, ErrorPtr* outError) {
    std::string mended;
    std::optional<ValueReader> reader(std::in_place);
    bool read = false;
    try {
        read = json::sax_parse(withLoneSurrogatesReplaced(text, mended), &*reader);
    } catch (const json::exception&) {
        read = false;
    } catch (const std::bad_alloc&) {
        // A large answer may be more than the process can hold as values: it fails as bad text
        // does, for a reader that expects an error, once what was read of it is given back.
        reader.reset();
        std::string().swap(mended);
        VN_LOG_WARNING("JSON: no memory left to read " + std::to_string(text.size()) + " bytes of text");
        if (outError)
            *outError = Error::make(CocoaErrorDomain, 3840,
                                    Dictionary{{LocalizedDescriptionKey, Value("There is not enough memory to read the JSON.")}});
        return {};
    }
    if (!read || reader->tooDeep) {
        if (outError)
            *outError = Error::make(CocoaErrorDomain, 3840, Dictionary{{LocalizedDescriptionKey, Value("The data is not valid JSON.")}});
        return {};
    }
    return std::move(reader->result);
}

std::string JSONStringWithObject(const Value& value, bool pretty) {
    return toJSON(value).dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace platform::foundation

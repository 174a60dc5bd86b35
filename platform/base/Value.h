#pragma once
// Dynamic values as the kit passes them around: nil (absent) is distinct from the null marker
// (a stored "nothing"), and collections are immutable once wrapped in a Value, so copies share
// storage and a later edit of the source never shows in a copy.

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace platform::runtime {
class Object;
}

namespace platform {
// "Not found" for positions and counts; never used as an index.
constexpr int64_t NotFound = std::numeric_limits<int64_t>::max();
}  // namespace platform

namespace platform::foundation {

class Value;
class Dictionary;
using Array = std::vector<Value>;

class Data {
public:
    Data() = default;
    explicit Data(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Data(const void* bytes, size_t length) : bytes_(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length) {}
    static Data fromString(std::string_view text) { return Data(text.data(), text.size()); }

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t length() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    std::string toString() const { return std::string(bytes_.begin(), bytes_.end()); }
    bool operator==(const Data&) const = default;

private:
    std::vector<uint8_t> bytes_;
};

// A point in wall time, as seconds since 1970.
class Date {
public:
    Date() = default;
    explicit Date(double secondsSince1970) : seconds_(secondsSince1970) {}
    static Date now();  // from the shared clock
    static Date fromTimePoint(std::chrono::system_clock::time_point t);
    static constexpr double referenceDateOffset = 978307200.0;  // 2001-01-01 00:00:00 UTC

    double timeIntervalSince1970() const { return seconds_; }
    double timeIntervalSinceReferenceDate() const { return seconds_ - referenceDateOffset; }
    double timeIntervalSinceDate(const Date& other) const { return seconds_ - other.seconds_; }
    Date dateByAddingTimeInterval(double seconds) const { return Date(seconds_ + seconds); }
    auto operator<=>(const Date&) const = default;

private:
    double seconds_ = 0;
};

class Value {
public:
    enum class Type { Nil, Null, Bool, Int, UInt, Double, String, Data, Date, Array, Dictionary, Object };

    Value() = default;
    static Value null() { return Value(NullTag{}); }

    Value(bool b) : v_(b) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_signed_v<T>)
    Value(T i) : v_(int64_t(i)) {}
    template <class T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && std::is_unsigned_v<T>)
    Value(T u) : v_(uint64_t(u)) {}
    Value(double d) : v_(d) {}
    Value(const char* s) : v_(std::string(s ? s : "")) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Data d) : v_(std::make_shared<const Data>(std::move(d))) {}
    Value(Date d) : v_(d) {}
    Value(Array a) : v_(std::make_shared<const Array>(std::move(a))) {}
    Value(Dictionary d);
    template <class T>
        requires std::is_base_of_v<runtime::Object, T> Value(std::shared_ptr<T> o) {
            if (o) v_ = std::shared_ptr<runtime::Object>(std::move(o));
        }

    Type type() const { return Type(v_.index()); }
    bool isNil() const { return type() == Type::Nil; }
    bool isNull() const { return type() == Type::Null; }
    // Nil or the null marker: "no value" for a reader.
    bool isNilOrNull() const { return isNil() || isNull(); }
    explicit operator bool() const { return !isNil(); }

    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const { return type() == Type::Bool || type() == Type::Int || type() == Type::UInt || type() == Type::Double; }
    bool isString() const { return type() == Type::String; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isObject() const { return type() == Type::Object; }

    // Typed reads: nullptr when the value is of another type.
    // The text lives inside the value, so reading it from a temporary would leave the pointer
    // dangling; hold the value first.
    const std::string* string() const& { return std::get_if<std::string>(&v_); }
    const std::string* string() const&& = delete;
    // A copy of the text, empty for other types: safe on temporaries.
    std::string stringValue() const {
        auto text = string();
        return text ? *text : std::string();
    }
    const Data* data() const;
    const Date* date() const& { return std::get_if<Date>(&v_); }
    const Date* date() const&& = delete;
    const Array* array() const;
    const Dictionary* dictionary() const;
    std::shared_ptr<runtime::Object> object() const;
    template <class T>
    std::shared_ptr<T> objectAs() const {
        return std::dynamic_pointer_cast<T>(object());
    }

    // Number reads convert between number types as the platform's numbers do; 0 for non-numbers.
    bool boolValue() const;
    int64_t intValue() const;
    uint64_t uintValue() const;
    double doubleValue() const;

    std::string description() const;
    bool operator==(const Value& other) const;

private:
    struct NullTag {
        bool operator==(const NullTag&) const = default;
    };
    explicit Value(NullTag t) : v_(t) {}

    std::variant<std::monostate, NullTag, bool, int64_t, uint64_t, double, std::string, std::shared_ptr<const Data>, Date,
                 std::shared_ptr<const Array>, std::shared_ptr<const Dictionary>, std::shared_ptr<runtime::Object>>
        v_;
};

// String-keyed dictionary that keeps the order in which keys were first inserted.
class Dictionary {
public:
    using Entry = std::pair<std::string, Value>;

    Dictionary() = default;
    Dictionary(std::initializer_list<Entry> entries);

    size_t count() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    // The stored value (nil when the key is absent; the null marker stays the null marker).
    Value objectForKey(const std::string& key) const;
    const Value* find(const std::string& key) const;
    // Setting nil removes the key, as a platform dictionary cannot hold nil.
    void setObjectForKey(Value value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    void removeAllObjects();
    void addEntriesFromDictionary(const Dictionary& other);

    std::vector<std::string> allKeys() const;
    Array allValues() const;
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    std::string description() const;
    bool operator==(const Dictionary& other) const;

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, size_t> index_;
};

inline Value::Value(Dictionary d) : v_(std::make_shared<const Dictionary>(std::move(d))) {}

std::string description(const Array& array);

}  // namespace platform::foundation

/*
 * Implements reading, converting, comparing and printing of dynamic values, plus the
 * insertion-ordered dictionary. Typed reads probe the variant and give null on another type, while
 * number reads fall back on intValue for the types they do not handle themselves. Comparison and
 * printing recurse through nested arrays and dictionaries. The dictionary keeps its entries in a
 * vector and each key's position in a hash map, so a change to one must be matched in the other.
 */
#include "platform/base/Value.h"

#include "platform/base/Clock.h"
#include "platform/base/Object.h"

#include <charconv>
#include <cmath>
#include <ctime>

namespace platform::foundation {

Date Date::now() { return fromTimePoint(dispatch::Clock::shared()->now()); }

Date Date::fromTimePoint(std::chrono::system_clock::time_point t) {
    return Date(std::chrono::duration<double>(t.time_since_epoch()).count());
}

// The pointer is borrowed from shared storage, so it stays good only while some Value still holds
// that storage.
const Data* Value::data() const {
    auto p = std::get_if<std::shared_ptr<const Data>>(&v_);
    return p ? p->get() : nullptr;
}

const Array* Value::array() const {
    auto p = std::get_if<std::shared_ptr<const Array>>(&v_);
    return p ? p->get() : nullptr;
}

const Dictionary* Value::dictionary() const {
    auto p = std::get_if<std::shared_ptr<const Dictionary>>(&v_);
    return p ? p->get() : nullptr;
}

std::shared_ptr<runtime::Object> Value::object() const {
    auto p = std::get_if<std::shared_ptr<runtime::Object>>(&v_);
    return p ? *p : nullptr;
}

bool Value::boolValue() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_);
        case Type::Int: return std::get<int64_t>(v_) != 0;
        case Type::UInt: return std::get<uint64_t>(v_) != 0;
        case Type::Double: return std::get<double>(v_) != 0.0;
        default: return false;
    }
}

int64_t Value::intValue() const {
    switch (type()) {
        case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Type::Int: return std::get<int64_t>(v_);
        // Values above the signed range wrap: UINT64_MAX reads as -1.
        case Type::UInt: return int64_t(std::get<uint64_t>(v_));
        case Type::Double: {
            double d = std::get<double>(v_);
            // NaN fails both range tests below, and converting it or an out-of-range double to an
            // integer is undefined. The limits are 2^63 and its negative; INT64_MAX has no exact
            // double, hence >=. In range, the fraction is cut: -2.9 gives -2.
            if (std::isnan(d)) return 0;
            if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
            if (d <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
            return int64_t(d);
        }
        default: return 0;
    }
}

uint64_t Value::uintValue() const {
    switch (type()) {
        case Type::UInt: return std::get<uint64_t>(v_);
        case Type::Double: {
            double d = std::get<double>(v_);
            // Written as a negation so that NaN also lands here, along with zero and negatives.
            if (!(d > 0)) return 0;
            if (d >= 1.8446744073709552e19) return std::numeric_limits<uint64_t>::max();
            return uint64_t(d);
        }
        // A negative Int wraps here, so Int -1 gives UINT64_MAX, whereas Double -1.0 gives 0
        // above.
        default: return uint64_t(intValue());
    }
}

double Value::doubleValue() const {
    switch (type()) {
        case Type::Double: return std::get<double>(v_);
        case Type::UInt: return double(std::get<uint64_t>(v_));
        default: return double(intValue());
    }
}

std::string Value::description() const {
    switch (type()) {
        case Type::Nil: return "(null)";
        case Type::Null: return "<null>";
        case Type::Bool: return std::get<bool>(v_) ? "1" : "0";
        case Type::Int: return std::to_string(std::get<int64_t>(v_));
        case Type::UInt: return std::to_string(std::get<uint64_t>(v_));
        case Type::Double: {
            char buf[64];
            // Gives the shortest text that reads back as the same double, such as 0.1. No
            // terminator is written, so the end comes from r.ptr.
            auto r = std::to_chars(buf, buf + sizeof buf, std::get<double>(v_));
            return std::string(buf, r.ptr);
        }
        case Type::String: return std::get<std::string>(v_);
        case Type::Data: return "<" + std::to_string(data()->length()) + " bytes>";
        case Type::Date: {
            // The system's default text of a date, in UTC ("2017-01-31 18:05:00 +0000"): peers
            // read it where a date goes out as a header value.
            const double seconds = std::floor(date()->timeIntervalSince1970());
            std::tm parts{};
            char buf[64];
            // The range test must precede the cast to time_t, which is undefined for infinities
            // and NaN. Flooring has already moved times before 1970 down: -0.5 becomes -1, printed
            // as 23:59:59 on 1969-12-31.
            if (std::isfinite(seconds) && std::fabs(seconds) < 6.0e16) {
                const auto whole = static_cast<std::time_t>(seconds);
                if (gmtime_r(&whole, &parts) && parts.tm_year + 1900 >= 0 && parts.tm_year + 1900 <= 9999 &&
                    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &parts) > 0)
                    return buf;
            }
            // Reached for non-finite times and years outside 0 to 9999; prints the raw seconds
            // with their fraction.
            auto r = std::to_chars(buf, buf + sizeof buf, date()->timeIntervalSince1970());
            return "<date " + std::string(buf, r.ptr) + ">";
        }
        case Type::Array: return foundation::description(*array());
        case Type::Dictionary: return dictionary()->description();
        case Type::Object: return object()->description();
    }
    return {};
}

bool Value::operator==(const Value& other) const {
    // Numbers match across types, so true, 1 and 1.0 are equal. If either side is a Double both
    // are compared as doubles, which rounds integers beyond 2^53, and NaN equals nothing.
    if (isNumber() && other.isNumber()) {
        if (type() == Type::Double || other.type() == Type::Double) return doubleValue() == other.doubleValue();
        if (type() == Type::UInt || other.type() == Type::UInt) {
            // Mixed signs compare by value, so -1 never equals UINT64_MAX.
            if ((type() == Type::Int && intValue() < 0) || (other.type() == Type::Int && other.intValue() < 0)) return false;
            return uintValue() == other.uintValue();
        }
        return intValue() == other.intValue();
    }
    // Nil and the null marker are different types, so they are unequal.
    if (type() != other.type()) return false;
    switch (type()) {
        case Type::Nil:
        case Type::Null: return true;
        case Type::String: return *string() == *other.string();
        case Type::Data: return *data() == *other.data();
        case Type::Date: return *date() == *other.date();
        case Type::Array: return *array() == *other.array();
        case Type::Dictionary: return *dictionary() == *other.dictionary();
        case Type::Object: {
            auto a = object();
            auto b = other.object();
            return a == b || a->isEqual(*b);
        }
        default: return false;
    }
}

// Entries go in one by one: a repeated key keeps its first position with the last value, and a nil
// value removes the key.
Dictionary::Dictionary(std::initializer_list<Entry> entries) {
    for (auto& [k, v] : entries) setObjectForKey(v, k);
}

Value Dictionary::objectForKey(const std::string& key) const {
    auto p = find(key);
    return p ? *p : Value();
}

// The pointer aims into the entry vector, so a later insertion or removal can invalidate it.
const Value* Dictionary::find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void Dictionary::setObjectForKey(Value value, const std::string& key) {
    if (value.isNil()) {
        removeObjectForKey(key);
        return;
    }
    auto it = index_.find(key);
    if (it != index_.end()) {
        entries_[it->second].second = std::move(value);
        return;
    }
    // The position is taken before the append, when the size equals the index the new entry will
    // get.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
}

void Dictionary::removeObjectForKey(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    // Copied out first, because erasing the map entry invalidates the iterator.
    size_t pos = it->second;
    index_.erase(it);
    entries_.erase(entries_.begin() + ptrdiff_t(pos));
    // Later entries have moved down one place. Removing b from a, b, c, d resets c to 1 and d to
    // 2, so removal costs time linear in the entries.
    for (size_t i = pos; i < entries_.size(); ++i) index_[entries_[i].first] = i;
}

void Dictionary::removeAllObjects() {
    entries_.clear();
    index_.clear();
}

// Adding {b: 3, c: 4} to {a: 1, b: 2} gives a: 1, b: 3, c: 4; shared keys keep their place here.
void Dictionary::addEntriesFromDictionary(const Dictionary& other) {
    for (auto& [k, v] : other.entries_) setObjectForKey(v, k);
}

std::vector<std::string> Dictionary::allKeys() const {
    std::vector<std::string> keys;
    keys.reserve(entries_.size());
    for (auto& e : entries_) keys.push_back(e.first);
    return keys;
}

Array Dictionary::allValues() const {
    Array values;
    values.reserve(entries_.size());
    for (auto& e : entries_) values.push_back(e.second);
    return values;
}

std::string Dictionary::description() const {
    std::string out = "{";
    for (auto& [k, v] : entries_) {
        out += "\n    " + k + " = " + v.description() + ";";
    }
    out += entries_.empty() ? "}" : "\n}";
    return out;
}

// Order does not matter. Keys are unique, so with equal counts, finding each key of one side in
// the other is enough.
bool Dictionary::operator==(const Dictionary& other) const {
    if (count() != other.count()) return false;
    for (auto& [k, v] : entries_) {
        auto p = other.find(k);
        if (!p || !(*p == v)) return false;
    }
    return true;
}

std::string description(const Array& array) {
    std::string out = "(";
    for (size_t i = 0; i < array.size(); ++i) {
        out += (i ? ",\n    " : "\n    ") + array[i].description();
    }
    out += array.empty() ? ")" : "\n)";
    return out;
}

}  // namespace platform::foundation

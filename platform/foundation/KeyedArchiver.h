#pragma once
// Keyed archives in our own format: CBOR holding one root value. Plain values (numbers keep their
// kind, strings, data, dates, arrays, ordered dictionaries, the null marker) are stored as they
// are; an object is stored as its class name plus the key map its encodeWithCoder wrote, and is
// rebuilt by the factory registered under that name. Archives form a tree: an object reached
// twice is stored twice, and a cycle fails the archiving instead of recursing for ever.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::runtime {
class Object;
}

namespace platform::foundation {

inline const std::string CocoaErrorDomain = "NSCocoaErrorDomain";
constexpr int64_t CoderReadCorruptError = 4864;
constexpr int64_t CoderInvalidValueError = 4866;

class KeyedArchiver;
class KeyedUnarchiver;

// An object that can be archived. Its class name is runtime::Object::className().
class Coding {
public:
    virtual ~Coding() = default;
    virtual void encodeWithCoder(KeyedArchiver& coder) const = 0;
};

class KeyedArchiver {
public:
    // The archive of the root value, or nothing (with the error) when a value cannot be archived:
    // an object that is not Coding, or a graph deeper than the depth limit (cycles).
    static std::optional<Data> archivedDataWithRootObject(const Value& root, ErrorPtr* outError = nullptr);

    void encodeObjectForKey(const Value& value, const std::string& key);  // nil stores nothing
    void encodeBoolForKey(bool value, const std::string& key) { encodeObjectForKey(Value(value), key); }
    void encodeInt64ForKey(int64_t value, const std::string& key) { encodeObjectForKey(Value(value), key); }
    void encodeDoubleForKey(double value, const std::string& key) { encodeObjectForKey(Value(value), key); }

    struct Impl;
    ~KeyedArchiver();

private:
    explicit KeyedArchiver(Impl* impl) : impl_(impl) {}
    Impl* impl_;  // not owned
};

class KeyedUnarchiver {
public:
    // Rebuilds an object of the named class from the coder; null when the coder's content is unusable.
    using Factory = std::function<std::shared_ptr<runtime::Object>(KeyedUnarchiver&)>;
    // Registers the factory of a class name, replacing an earlier one. Thread-safe.
    static void registerClass(const std::string& className, Factory factory);
    static bool isClassRegistered(const std::string& className);

    // The root value of an archive, or nil with an error for data that is not one of our
    // archives, is corrupt, or names an object class that is not registered. When allowedClasses
    // is given, every object class met must be in it (archives from shared or stored places
    // decode with an allow-list so they cannot build arbitrary classes).
    static Value unarchivedObjectFromData(const Data& data, const std::set<std::string>* allowedClasses = nullptr,
                                          ErrorPtr* outError = nullptr);
    static Value unarchivedObjectOfClasses(const std::set<std::string>& allowedClasses, const Data& data, ErrorPtr* outError = nullptr) {
        return unarchivedObjectFromData(data, &allowedClasses, outError);
    }

    bool containsValueForKey(const std::string& key) const;
    Value decodeObjectForKey(const std::string& key);  // nil when absent or undecodable
    bool decodeBoolForKey(const std::string& key) { return decodeObjectForKey(key).boolValue(); }
    int64_t decodeInt64ForKey(const std::string& key) { return decodeObjectForKey(key).intValue(); }
    double decodeDoubleForKey(const std::string& key) { return decodeObjectForKey(key).doubleValue(); }
    // A string under the key, or nothing when absent or of another type.
    std::optional<std::string> decodeStringForKey(const std::string& key);

    struct Impl;
    ~KeyedUnarchiver();

private:
    explicit KeyedUnarchiver(Impl* impl) : impl_(impl) {}
    Impl* impl_;  // not owned
};

}  // namespace platform::foundation

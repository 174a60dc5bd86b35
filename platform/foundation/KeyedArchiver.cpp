/*
 * Turns a value tree into CBOR and back through an intermediate JSON tree. Each value becomes an
 * array whose first element is a kind code, and an object adds its class name and a list of key
 * and value pairs. Encoding and decoding recurse through an Impl, with a fresh one for each object
 * so that it sees only its own keys, while the depth carries on from the parent. The first error
 * stops further work and is handed up to the entry point, which then returns no value at all. The
 * class registry is shared by all threads under its own mutex.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/base/Object.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace platform::foundation {

namespace {

using archive_json = nlohmann::json;

const char* const ArchiverMarker = "VornKeyedArchive";
// The reader accepts archives up to this number and refuses higher ones.
constexpr int ArchiveVersion = 1;
// Deep enough for any real graph, shallow enough that a cycle or a hostile archive cannot
// exhaust the stack.
constexpr int MaxDepth = 256;

// These numbers are stored in archives, so changing or reordering them would make existing data
// read as other kinds. The Int 42 is stored as [3, 42], and an array holding only it as [9, [[3,
// 42]]].
enum Code : int { Nil = 0, Null, Bool, Int, UInt, Double, String, Bytes, DateCode, ArrayCode, DictionaryCode, ObjectCode };

struct ArchiveClassRegistry {
    std::mutex m;
    std::map<std::string, KeyedUnarchiver::Factory> factories;
};
// Made on first use and never deleted, so classes can be registered from static initialisers and
// looked up during exit whatever the order of construction and destruction.
ArchiveClassRegistry& archiveClassRegistry() {
    static ArchiveClassRegistry* r = new ArchiveClassRegistry;
    return *r;
}

// The CBOR reader recurses once per nested array or map, before the decoding below can count:
// a damaged file of arrays nested a million deep would overrun the stack on every load. A value
// takes at most three levels (its node, its payload, a key pair), so this bound cuts no real
// archive short.
constexpr int MaxCborDepth = 4 * MaxDepth + 8;

// A damaged count in front of an array or map is refused here too: the tree builder throws, past
// every caller, for a count beyond what a container can hold, and no count above the archive's
// size is real, since every entry takes at least one byte.
class DepthLimitedCborReader : public nlohmann::detail::json_sax_dom_parser<archive_json> {
public:
    // The false argument makes the base record a parse error instead of throwing it.
    DepthLimitedCborReader(archive_json& result, std::size_t archiveSize) : json_sax_dom_parser(result, false), archiveSize_(archiveSize) {}
    // The base's methods are not virtual: these hide them, which works because sax_parse is
    // instantiated with this type. Returning false stops the parse.
    bool start_object(std::size_t length) {
        return ++depth_ <= MaxCborDepth && plausible(length) && json_sax_dom_parser::start_object(length);
    }
    bool end_object() {
        --depth_;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t length) {
        return ++depth_ <= MaxCborDepth && plausible(length) && json_sax_dom_parser::start_array(length);
    }
    bool end_array() {
        --depth_;
        return json_sax_dom_parser::end_array();
    }

private:
    // An indefinite length comes as the largest count.
    bool plausible(std::size_t length) const { return length == std::size_t(-1) || length <= archiveSize_; }
    int depth_ = 0;
    std::size_t archiveSize_;
};

archive_json archiveFromCbor(const std::vector<uint8_t>& bytes) {
    archive_json result;
    DepthLimitedCborReader reader(result, bytes.size());
    // The last argument asks for strict reading, so bytes left over after the root value fail the
    // parse. Failure comes back as a discarded value, which the caller has to test for.
    if (!archive_json::sax_parse(bytes, &reader, archive_json::input_format_t::cbor, true))
        return archive_json(archive_json::value_t::discarded);
    return result;
}

ErrorPtr makeCoderError(int64_t code, const std::string& reason) {
    return Error::make(CocoaErrorDomain, code, Dictionary{{LocalizedDescriptionKey, Value(reason)}});
}

}  // namespace

// The state of one key map being written. Once error is set, what encode returns is only a
// placeholder.
struct KeyedArchiver::Impl {
    archive_json keys = archive_json::array();  // [[key, value], ...] in the order written
    int depth = 0;
    ErrorPtr error;

    archive_json encode(const Value& value);
};

// The state of one key map being read. The pointers borrow from the parsed archive and from the
// caller's allow-list, so both must outlive the decoding. A null allow-list admits every
// registered class.
struct KeyedUnarchiver::Impl {
    const archive_json* keys = nullptr;  // [[key, value], ...]
    const std::set<std::string>* allowed = nullptr;
    int depth = 0;
    ErrorPtr error;

    Value decode(const archive_json& node);
    // A linear scan, so each lookup costs time in proportion to the number of keys. Malformed
    // pairs are passed over and do not fail the archive.
    const archive_json* find(const std::string& key) const {
        if (!keys) return nullptr;
        const archive_json* found = nullptr;
        for (const auto& pair : *keys) {
            if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[0].get_ref<const std::string&>() == key)
                found = &pair[1];  // a key written twice reads as its last value
        }
        return found;
    }
    // Only the first reason is kept, as later failures tend to follow from it.
    void fail(const std::string& reason) {
        if (!error) error = makeCoderError(CoderReadCorruptError, reason);
    }
};

// Nothing is deleted here: the Impl is a local of the encode or decode call that made the coder.
// An object must therefore not keep the coder after its encoding method or factory returns.
KeyedArchiver::~KeyedArchiver() = default;
KeyedUnarchiver::~KeyedUnarchiver() = default;

archive_json KeyedArchiver::Impl::encode(const Value& value) {
    if (error) return archive_json();
    // The root is at depth 0, so 256 levels of values fit and one at depth 256 is refused, even a
    // plain number.
    if (depth >= MaxDepth) {
        error = makeCoderError(CoderInvalidValueError, "The archive is nested too deeply (a cycle?).");
        return archive_json();
    }
    switch (value.type()) {
        case Value::Type::Nil: return archive_json::array({Nil});
        case Value::Type::Null: return archive_json::array({Null});
        case Value::Type::Bool: return archive_json::array({Bool, value.boolValue()});
        // Int and UInt have separate codes because CBOR writes a non-negative integer the same way
        // for both, and the kind would be lost.
        case Value::Type::Int: return archive_json::array({Int, value.intValue()});
        case Value::Type::UInt: return archive_json::array({UInt, value.uintValue()});
        case Value::Type::Double: return archive_json::array({Double, value.doubleValue()});
        case Value::Type::String: return archive_json::array({String, *value.string()});
        case Value::Type::Data: return archive_json::array({Bytes, archive_json::binary(value.data()->bytes())});
        case Value::Type::Date: return archive_json::array({DateCode, value.date()->timeIntervalSince1970()});
        case Value::Type::Array: {
            ++depth;
            archive_json items = archive_json::array();
            // After a failure the remaining elements still pass through here, but each call
            // returns at once.
            for (const auto& element : *value.array()) items.push_back(encode(element));
            --depth;
            return archive_json::array({ArrayCode, std::move(items)});
        }
        case Value::Type::Dictionary: {
            ++depth;
            archive_json pairs = archive_json::array();
            // Stored as a list of pairs because this JSON type sorts the keys of its objects,
            // which would lose the dictionary's order.
            for (const auto& [k, v] : *value.dictionary()) pairs.push_back(archive_json::array({k, encode(v)}));
            --depth;
            return archive_json::array({DictionaryCode, std::move(pairs)});
        }
        case Value::Type::Object: {
            auto object = value.object();
            auto coding = dynamic_cast<const Coding*>(object.get());
            if (!coding) {
                error = makeCoderError(CoderInvalidValueError,
                                       std::string("An object of class ") + object->className() + " cannot be archived.");
                return archive_json();
            }
            Impl nested;
            // Carrying the depth on is what ends a cycle that runs through objects; starting from
            // 0 would let it recurse without limit.
            nested.depth = depth + 1;
            KeyedArchiver coder(&nested);
            coding->encodeWithCoder(coder);
            if (nested.error) {
                error = nested.error;
                return archive_json();
            }
            return archive_json::array({ObjectCode, object->className(), std::move(nested.keys)});
        }
    }
    return archive_json();
}

// A nil under a key is left out, so it reads back like a key never written, whereas a nil inside
// an array or dictionary is stored as [0]. Writing a key again appends a second pair.
void KeyedArchiver::encodeObjectForKey(const Value& value, const std::string& key) {
    if (value.isNil() || impl_->error) return;
    archive_json encoded = impl_->encode(value);
    // Checked again because a failed encode returns a null placeholder, which must not be stored
    // as a pair.
    if (impl_->error) return;
    impl_->keys.push_back(archive_json::array({key, std::move(encoded)}));
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Value& root, ErrorPtr* outError) {
    Impl impl;
    archive_json top = impl.encode(root);
    if (impl.error) {
        if (outError) *outError = impl.error;
        return std::nullopt;
    }
    // Each inner list is a pair starting with a string, so the JSON library builds an object from
    // them, not an array.
    archive_json archive = {{"$archiver", ArchiverMarker}, {"$version", ArchiveVersion}, {"$top", std::move(top)}};
    return Data(archive_json::to_cbor(archive));
}

Value KeyedUnarchiver::Impl::decode(const archive_json& node) {
    if (error) return {};
    if (depth >= MaxDepth) {
        fail("The archive is nested too deeply.");
        return {};
    }
    // The code is written from a signed int, but CBOR stores a non-negative integer as unsigned
    // and it is read back that way, so the unsigned test holds for archives written here.
    if (!node.is_array() || node.empty() || !node[0].is_number_unsigned()) {
        fail("The archive holds a malformed value.");
        return {};
    }
    auto code = node[0].get<uint64_t>();
    // Returns the node's second element if it passes the check; otherwise it records the error and
    // returns null. Further elements are ignored for these kinds.
    auto payload = [&](auto check) -> const archive_json* {
        if (node.size() < 2 || !check(node[1])) {
            fail("The archive holds a malformed value.");
            return nullptr;
        }
        return &node[1];
    };
    switch (code) {
        case Nil: return {};
        case Null: return Value::null();
        case Bool:
            if (auto p = payload([](const archive_json& j) { return j.is_boolean(); })) return Value(p->get<bool>());
            return {};
        case Int:
            // The check takes signed and unsigned numbers alike, which is needed because a
            // non-negative Int comes back from CBOR as unsigned.
            if (auto p = payload([](const archive_json& j) { return j.is_number_integer(); })) return Value(p->get<int64_t>());
            return {};
        case UInt:
            if (auto p = payload([](const archive_json& j) { return j.is_number_integer(); })) return Value(p->get<uint64_t>());
            return {};
        case Double:
            if (auto p = payload([](const archive_json& j) { return j.is_number(); })) return Value(p->get<double>());
            return {};
        case String:
            if (auto p = payload([](const archive_json& j) { return j.is_string(); })) return Value(p->get<std::string>());
            return {};
        case Bytes:
            if (auto p = payload([](const archive_json& j) { return j.is_binary(); }))
                return Value(Data(std::vector<uint8_t>(p->get_binary().begin(), p->get_binary().end())));
            return {};
        case DateCode:
            if (auto p = payload([](const archive_json& j) { return j.is_number(); })) return Value(Date(p->get<double>()));
            return {};
        case ArrayCode: {
            auto p = payload([](const archive_json& j) { return j.is_array(); });
            if (!p) return {};
            ++depth;
            Array items;
            // This size counts elements already parsed, not a count claimed by the data, so it
            // cannot ask for more than was really read.
            items.reserve(p->size());
            for (const auto& element : *p) items.push_back(decode(element));
            --depth;
            // Any failure below drops the whole array, so no partly decoded container is returned.
            return error ? Value() : Value(std::move(items));
        }
        case DictionaryCode: {
            auto p = payload([](const archive_json& j) { return j.is_array(); });
            if (!p) return {};
            ++depth;
            Dictionary dictionary;
            for (const auto& pair : *p) {
                if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
                    fail("The archive holds a malformed dictionary.");
                    // Leaves the loop instead of returning, so that the depth is still restored
                    // below.
                    break;
                }
                dictionary.setObjectForKey(decode(pair[1]), pair[0].get<std::string>());
            }
            --depth;
            return error ? Value() : Value(std::move(dictionary));
        }
        case ObjectCode: {
            if (node.size() != 3 || !node[1].is_string() || !node[2].is_array()) {
                fail("The archive holds a malformed object.");
                return {};
            }
            const auto& className = node[1].get_ref<const std::string&>();
            // Checked before the registry is consulted, so the factory of a class outside the list
            // is not run. The list is passed on to nested objects and holds at every level.
            if (allowed && !allowed->count(className)) {
                fail("The archive holds an object of class " + className + ", which is not allowed here.");
                return {};
            }
            Factory factory;
            {
                auto& r = archiveClassRegistry();
                std::lock_guard g(r.m);
                auto it = r.factories.find(className);
                // The factory is copied out and run after the lock is released. It may decode
                // further objects, which lock this same mutex again and would deadlock if it were
                // still held.
                if (it != r.factories.end()) factory = it->second;
            }
            if (!factory) {
                fail("The archive holds an object of the unknown class " + className + ".");
                return {};
            }
            Impl nested;
            nested.keys = &node[2];
            nested.allowed = allowed;
            nested.depth = depth + 1;
            KeyedUnarchiver coder(&nested);
            auto object = factory(coder);
            // Tested before the object, so a value that failed to decode inside the factory
            // rejects the archive even if the factory returned an object.
            if (nested.error) {
                error = nested.error;
                return {};
            }
            // A factory that returns null fails the whole archive, not just this one value.
            if (!object) {
                fail("An object of class " + className + " could not be rebuilt from the archive.");
                return {};
            }
            return Value(object);
        }
        default: fail("The archive holds a value of an unknown kind."); return {};
    }
}

// Affects only lookups made afterwards; a decode that has already copied the earlier factory goes
// on with it.
void KeyedUnarchiver::registerClass(const std::string& className, Factory factory) {
    auto& r = archiveClassRegistry();
    std::lock_guard g(r.m);
    r.factories[className] = std::move(factory);
}

bool KeyedUnarchiver::isClassRegistered(const std::string& className) {
    auto& r = archiveClassRegistry();
    std::lock_guard g(r.m);
    return r.factories.count(className) != 0;
}

Value KeyedUnarchiver::unarchivedObjectFromData(const Data& data, const std::set<std::string>* allowedClasses, ErrorPtr* outError) {
    archive_json archive = archiveFromCbor(data.bytes());
    // The marker is compared only after the root is known to be an object that has it, so
    // unrelated CBOR is turned away before any value is decoded.
    if (archive.is_discarded() || !archive.is_object() || !archive.contains("$archiver") || archive["$archiver"] != ArchiverMarker ||
        !archive.contains("$top")) {
        if (outError) *outError = makeCoderError(CoderReadCorruptError, "The data is not a keyed archive.");
        return {};
    }
    // A version that is absent or not an integer is refused in the same way as a higher one.
    if (!archive.contains("$version") || !archive["$version"].is_number_integer() || archive["$version"].get<int64_t>() > ArchiveVersion) {
        if (outError) *outError = makeCoderError(CoderReadCorruptError, "The archive was written by a newer version.");
        return {};
    }
    Impl impl;
    impl.allowed = allowedClasses;
    // A root stored as nil also returns nil, but leaves outError untouched, so only the error
    // tells the two cases apart.
    Value root = impl.decode(archive["$top"]);
    if (impl.error) {
        if (outError) *outError = impl.error;
        return {};
    }
    return root;
}

// Looks only for the key and does not decode, so it can be true for a value that then fails to
// decode.
bool KeyedUnarchiver::containsValueForKey(const std::string& key) const { return impl_->find(key) != nullptr; }

// An absent key gives nil without an error, so a factory can treat it as optional. A malformed
// value also gives nil, but records an error that fails the whole archive and makes later decodes
// through this coder return nil.
Value KeyedUnarchiver::decodeObjectForKey(const std::string& key) {
    const archive_json* node = impl_->find(key);
    if (!node) return {};
    return impl_->decode(*node);
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(const std::string& key) {
    Value v = decodeObjectForKey(key);
    // A well-formed value of another type gives nothing but does not fail the archive; the factory
    // decides whether that matters.
    if (auto s = v.string()) return *s;
    return std::nullopt;
}

}  // namespace platform::foundation

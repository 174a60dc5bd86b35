/*
 * Keeps one suite of settings in memory and stores it as a JSON file. Reads answer from values_
 * first and registered_ second; changes go to values_ and set dirty_, and reach the file when
 * synchronize runs. A file that is there but cannot be read puts the object in the unread_ state,
 * in which changes are also kept by key until synchronize can load the file and lay them over it.
 * m_ guards the state of one object, standardDefaultsMutex the shared standard suite.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/SymbolicLink.h"

#include <filesystem>

namespace platform::foundation {

namespace {

// JSON has no data or dates: they become one-entry objects under "$data" / "$date", and every
// real dictionary key starting with "$" gets one more "$", so the tags can never be forged.
const std::string defaultsDataTag = "$data";
const std::string defaultsDateTag = "$date";

Value defaultsEncode(const Value& value) {
    switch (value.type()) {
        // The tag entry is built directly and does not pass through the Dictionary case, so its
        // "$" stays single, while a real key "$data" is stored as "$$data".
        case Value::Type::Data: return Value(Dictionary{{defaultsDataTag, Value(base64EncodedString(*value.data()))}});
        case Value::Type::Date: return Value(Dictionary{{defaultsDateTag, Value(value.date()->timeIntervalSince1970())}});
        case Value::Type::Array: {
            Array out;
            for (const auto& item : *value.array()) out.push_back(defaultsEncode(item));
            return Value(std::move(out));
        }
        case Value::Type::Dictionary: {
            Dictionary out;
            for (const auto& [key, item] : *value.dictionary())
                out.setObjectForKey(defaultsEncode(item), key.rfind('$', 0) == 0 ? "$" + key : key);
            return Value(std::move(out));
        }
        default: return value;
    }
}

Value defaultsDecode(const Value& value) {
    if (const auto* array = value.array()) {
        Array out;
        for (const auto& item : *array) out.push_back(defaultsDecode(item));
        return Value(std::move(out));
    }
    const auto* dictionary = value.dictionary();
    if (!dictionary) return value;
    // The tags are checked before any "$" is taken off. A stored "$$data" does not equal the tag,
    // so it falls through to the loop and comes back as the plain key "$data".
    if (dictionary->count() == 1) {
        const auto& [key, item] = dictionary->entries().front();
        if (key == defaultsDataTag && item.isString()) {
            auto data = dataFromBase64String(*item.string());
            // Text that does not decode as base64 reads as nil.
            return data ? Value(std::move(*data)) : Value();
        }
        if (key == defaultsDateTag && item.isNumber()) return Value(Date(item.doubleValue()));
    }
    Dictionary out;
    for (const auto& [key, item] : *dictionary) out.setObjectForKey(defaultsDecode(item), key.rfind('$', 0) == 0 ? key.substr(1) : key);
    return Value(std::move(out));
}

std::mutex standardDefaultsMutex;
std::shared_ptr<UserDefaults>& standardDefaultsSlot() {
    static std::shared_ptr<UserDefaults> defaults;
    return defaults;
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    std::lock_guard g(m_);
    if (auto values = loadLocked(nullptr)) {
        values_ = std::move(*values);
        return;
    }
    unread_ = true;
    VN_LOG_ERROR("User defaults at " + path_ + " cannot be read at the moment; starting with none until it can");
}

// Has three outcomes: the file's values; an empty dictionary, after which writing is allowed, for
// a missing file or one whose content is no dictionary; and nothing, which makes the callers hold
// back writes. Both callers hold m_.
std::optional<Dictionary> UserDefaults::loadLocked(ErrorPtr* outError) {
    auto manager = FileManager::defaultManager();
    ErrorPtr error;
    auto bytes = manager->contentsAtPath(path_, &error);
    if (!bytes) {
        // A link that leads to no file for now (a disk not mounted) still names the suite's file.
        const bool link = platform::runtime::isSymbolicLink(path_);
        if (!link && !manager->fileExistsAtPath(path_)) return Dictionary();
        if (outError) *outError = error;
        return std::nullopt;
    }
    Value root = defaultsDecode(JSONObjectWithString(bytes->toString()));
    if (const auto* dictionary = root.dictionary()) return *dictionary;
    // The suite starts empty and its next write replaces the file: say so, or a lost identifier
    // or setting has no trace, and keep what the file holds for a hand repair.
    ErrorPtr moveError;
    auto aside = moveFileAside(path_, &moveError);
    std::string kept = aside ? ", the file kept as " + *aside
                             : ", the file left in place: " + (moveError ? moveError->localizedDescription() : "too many earlier copies");
    VN_LOG_ERROR("User defaults at " + path_ + " cannot be read; starting with none" + kept);
    return Dictionary();
}

std::shared_ptr<UserDefaults> UserDefaults::userDefaultsWithPath(std::string path) {
    return std::make_shared<UserDefaults>(std::move(path));
}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    std::lock_guard g(standardDefaultsMutex);
    auto& slot = standardDefaultsSlot();
    if (!slot) {
        auto bundle = Bundle::mainBundle();
        auto suite = bundle ? bundle->bundleIdentifier() : std::nullopt;
        // The path is fixed here, once: a later SandboxPaths::setRoot does not move this suite
        // until resetStandardUserDefaults empties the slot.
        slot = userDefaultsWithPath(SandboxPaths::preferencesDirectory() + "/" + suite.value_or("standard") + ".json");
    }
    return slot;
}

void UserDefaults::resetStandardUserDefaults() {
    std::lock_guard g(standardDefaultsMutex);
    // Only the slot's reference goes: whoever still holds the old suite keeps using it, and
    // changes it has not synchronized are not written here.
    standardDefaultsSlot().reset();
}

Value UserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard g(m_);
    if (const Value* value = values_.find(key)) return *value;
    return registered_.objectForKey(key);
}

void UserDefaults::setObjectForKey(Value value, const std::string& key) {
    std::lock_guard g(m_);
    // Recorded before the move below gives value away. A nil is recorded too, since a removal must
    // also reach the values still in the file.
    if (unread_) changesSinceUnread_[key] = value;
    values_.setObjectForKey(std::move(value), key);
    dirty_ = true;
}

void UserDefaults::removeObjectForKey(const std::string& key) { setObjectForKey(Value(), key); }

void UserDefaults::registerDefaults(const Dictionary& defaults) {
    std::lock_guard g(m_);
    registered_.addEntriesFromDictionary(defaults);
}

Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard g(m_);
    Dictionary all = registered_;
    // Stored values go in second so that they replace registered ones under the same key.
    all.addEntriesFromDictionary(values_);
    return all;
}

bool UserDefaults::synchronize(ErrorPtr* outError) {
    std::lock_guard g(m_);
    if (!dirty_) return true;
    if (unread_) {
        // Written now, the file would hold only the changes since the load.
        auto values = loadLocked(outError);
        if (!values) return false;
        // If the file holds a=1 and b=2, and meanwhile a was set to 5 and b removed, the result is
        // a=5 alone.
        for (auto& [key, value] : changesSinceUnread_) values->setObjectForKey(value, key);
        values_ = std::move(*values);
        // The unread state ends before the write: should that fail, values_ already holds the
        // merged values and dirty_ is still set, so the next call only has to write.
        unread_ = false;
        changesSinceUnread_.clear();
    }
    auto folder = std::filesystem::path(path_).parent_path().string();
    // A bare file name has no parent folder to make.
    if (!folder.empty()) FileManager::defaultManager()->createDirectoryAtPath(folder, true);
    if (!writeFileAtomically(Data::fromString(JSONStringWithObject(defaultsEncode(Value(values_)))), path_, outError)) return false;
    dirty_ = false;
    return true;
}

}  // namespace platform::foundation

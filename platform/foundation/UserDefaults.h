#pragma once
// User defaults: one store of property-list values per suite, kept as a JSON file under the
// sandbox's Library/Preferences and written (atomically) on synchronize. Data and dates are
// tagged in the file so that they read back as data and dates. Thread-safe.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::foundation {

class UserDefaults {
public:
    // The app's own suite ("<bundle identifier>.json"), made on first use from the sandbox root of
    // that moment.
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    // Forgets the standard suite (tests that move the sandbox root), so the next call reloads it.
    static void resetStandardUserDefaults();
    // The suite kept in the file at `path`, loaded now (an unreadable file gives an empty suite and
    // an error line).
    static std::shared_ptr<UserDefaults> userDefaultsWithPath(std::string path);

    // The stored value, else the registered default, else nil.
    Value objectForKey(const std::string& key) const;
    // Nil removes the key.
    void setObjectForKey(Value value, const std::string& key);
    void removeObjectForKey(const std::string& key);
    // Values that answer for keys that have none stored; never written to the file.
    void registerDefaults(const Dictionary& defaults);
    Dictionary dictionaryRepresentation() const;

    // Writes the suite's file when something changed since the last write; false (and the error)
    // when the write failed, in which case the changes stay pending. A file that could not be read
    // when the suite loaded is read again first; until it reads, nothing is written over it.
    bool synchronize(ErrorPtr* outError = nullptr);
    const std::string& path() const { return path_; }

    explicit UserDefaults(std::string path);

private:
    // The file's values, or nothing (with the error) when it is there but cannot be read now.
    std::optional<Dictionary> loadLocked(ErrorPtr* outError);

    const std::string path_;
    mutable std::mutex m_;
    Dictionary values_;
    Dictionary registered_;
    bool dirty_ = false;
    // Set while the file is there but could not be read yet: the changes made meanwhile (nil for
    // a removal) wait to be laid over its values.
    bool unread_ = false;
    std::map<std::string, Value> changesSinceUnread_;
};

}  // namespace platform::foundation

#pragma once
// The server's preference store: a registry of known preferences (key, type, default, flags,
// group) and typed reads and writes of their values. Every stored value announces itself with
// "vorn.event.preferences.modified" on the storing thread.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

namespace vorn::server {

enum class PreferenceType : uint32_t { Bool = 0, Text = 1, Int = 2, Double = 3 };

enum PreferenceFlags : uint32_t {
    PreferenceFlagPrivate = 1,
    PreferenceFlagAdvanced = 2,
    PreferenceFlagHidden = 4,
};

// One registered preference.
class Preference {
public:
    Preference(const std::string& key, const std::string& defaultValue, uint32_t flags, const std::string& group);
    Preference(const std::string& key, const char* defaultValue, uint32_t flags, const std::string& group);
    Preference(const std::string& key, bool defaultValue, uint32_t flags, const std::string& group);
    Preference(const std::string& key, int32_t defaultValue, uint32_t flags, const std::string& group);
    virtual ~Preference() = default;

    virtual std::string elementName() const { return "Setting"; }
    virtual bool isSynthetic() const { return false; }
    virtual std::string syntheticValue() const { return ""; }

    bool getDefaultBool() const;
    std::string getDefaultString() const;
    // Throw the conversion failure when the default text is not a number.
    int32_t getDefaultInt() const;
    double getDefaultDouble() const;
    std::string getTypeName() const;

    std::string label;
    std::string summary;
    std::string enumValues;
    std::string id;
    std::string defaultValue;
    uint32_t type = 1;
    uint32_t flags = 0;
    std::string group;

protected:
    Preference() = default;
};

// A boolean preference whose value lives in the object, used for a library section's own
// settings; never registered in the store.
class PreferenceSynthetic : public Preference {
public:
    PreferenceSynthetic(const std::string& key, bool defaultValue, bool value);
    bool isSynthetic() const override { return true; }
    std::string syntheticValue() const override { return value; }
    std::string value;
};

// Strict text-to-number conversions: the whole text must be the number (no blanks, no
// trailing characters, within range); anything else throws boost::bad_lexical_cast.
int32_t preferenceParseInt(const std::string& text);
double preferenceParseDouble(const std::string& text);

// The store without a platform behind it: reads give the default and writes are refused, each
// with a warning. MacPreferences is the store the server uses.
class Preferences {
public:
    virtual ~Preferences() = default;

    // The process-wide store; the first call creates it and registers the server's table.
    static Preferences* instance();
    // Drops the process-wide store so that the next instance() builds a new one from the
    // current data root. Only for tests, with no other thread using the store.
    static void resetForTests();

    std::string elementName() const { return "MediaContainer"; }

    virtual bool getBool(const std::string& key);
    virtual bool platformGetBool(const std::string& key, bool defaultValue);
    virtual std::string getString(const std::string& key);
    virtual std::string platformGetString(const std::string& key, const std::string& defaultValue);
    virtual int32_t getInt(const std::string& key);
    virtual int32_t platformGetInt(const std::string& key, int32_t defaultValue);
    virtual double getDouble(const std::string& key);
    virtual double platformGetDouble(const std::string& key, double defaultValue);
    virtual bool setFromString(const std::string& key, const std::string& text);
    virtual bool platformSetString(const std::string& key, const std::string& value);
    virtual bool platformSetBool(const std::string& key, bool value);
    virtual bool platformSetInt(const std::string& key, int32_t value);
    virtual bool platformSetDouble(const std::string& key, double value);
    virtual void addPreference(const std::shared_ptr<Preference>& preference);
    virtual bool hasPreference(const std::string& key) const;
    // Throws std::runtime_error("no such preference with given key") for unregistered keys.
    virtual std::shared_ptr<Preference> getPreference(const std::string& key) const;
    virtual void notifyModified(const std::string& key);

    const std::vector<std::shared_ptr<Preference>>& preferenceList() const { return preferenceList_; }

protected:
    std::map<std::string, std::shared_ptr<Preference>> preferencesByKey_;
    std::vector<std::shared_ptr<Preference>> preferenceList_;
};

// Registers the server's 104 preferences in table order; computed defaults read and may
// write the store itself (a new MachineIdentifier on first start).
void registerServerPreferences(Preferences& store);

// The store backed by a typed key/value file in the data root. Values are held in memory and
// the whole file is rewritten atomically (write, then rename) with mode 0600 after each change.
class MacPreferences : public Preferences {
public:
    using Value = std::variant<bool, int32_t, double, std::string>;

    // The file "Preferences.dat" in the application-support root.
    MacPreferences();
    explicit MacPreferences(std::string filePath);

    bool platformGetBool(const std::string& key, bool defaultValue) override;
    std::string platformGetString(const std::string& key, const std::string& defaultValue) override;
    int32_t platformGetInt(const std::string& key, int32_t defaultValue) override;
    double platformGetDouble(const std::string& key, double defaultValue) override;
    bool platformSetString(const std::string& key, const std::string& value) override;
    bool platformSetBool(const std::string& key, bool value) override;
    bool platformSetInt(const std::string& key, int32_t value) override;
    bool platformSetDouble(const std::string& key, double value) override;

    // Stores one value, notifies subscribers, then writes the file.
    bool setValue(const std::string& key, const Value& value);

    const std::string& filePath() const { return path_; }

private:
    bool lookup(const std::string& key, Value& out);
    void load();
    bool synchronize();

    std::string path_;
    // Set when the file is there but could not be opened (its permissions, for one): its values
    // are unknown, so it is never written over in this run. Written only while constructing.
    int unreadableError_ = 0;
    // Read on every request by several threads at once; readers never wait for each other.
    std::shared_mutex valuesLock_;
    std::mutex fileLock_;
    std::map<std::string, Value> values_;
};

}  // namespace vorn::server

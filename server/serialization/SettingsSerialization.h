#pragma once
// Preferences as "Setting" elements with labels, summaries and allowed values in the
// client's language, and the listing of every non-private preference.
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class Preference;
class Preferences;
class SerializationFormatter;
class SerializationRequest;

using PreferenceEnumList = std::vector<std::pair<std::string, std::string>>;

// The text stream of one reply that lists settings: it carries the tables translated to the
// request's locale, filled once at construction.
class StringStreamWithPreferenceStrings : public std::ostringstream {
public:
    explicit StringStreamWithPreferenceStrings(const SerializationRequest& request);

    std::map<std::string, std::string> labels;
    std::map<std::string, std::string> summaries;
    std::map<std::string, PreferenceEnumList> enumLists;
};

// Writes one preference as its "Setting" element. Attributes set on this object win over the
// computed ones of the same name.
class PreferenceSetting : public Serializable {
public:
    // store: where current values are read; null means the process-wide store.
    explicit PreferenceSetting(std::shared_ptr<Preference> preference, Preferences* store = nullptr);

    std::string elementName() const override;
    void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) override;

    const std::shared_ptr<Preference>& preference() const { return preference_; }

private:
    std::shared_ptr<Preference> preference_;
    Preferences* store_;
};

struct PreferencesSerialization {
    // The store listing: a "MediaContainer" with one "Setting" per non-private preference, in
    // registration order. Shared preferences are localized as copies, so listings in different
    // languages never write the same object.
    static void serialize(Preferences& store, const std::shared_ptr<SerializationFormatter>& formatter,
                          const std::map<std::string, std::string>& containerAttributes = {});
    // Fills the tables with the label table translated to the request's locale. A second
    // call on the same tables appends the allowed values again.
    static void loadLocalizedStrings(const SerializationRequest& request, std::map<std::string, std::string>& labels,
                                     std::map<std::string, std::string>& summaries, std::map<std::string, PreferenceEnumList>& enumLists);
    static void localizePreference(StringStreamWithPreferenceStrings& stream, Preference& preference);
    // "value" or "value:label" entries joined by "|"; empty for a key without a list.
    static std::string getEnumValuesString(StringStreamWithPreferenceStrings& stream, const std::string& key);
};

// The keys of the label table, in order (registered preferences and per-section settings).
const std::vector<std::string>& preferenceLabelKeys();

}  // namespace vorn::server

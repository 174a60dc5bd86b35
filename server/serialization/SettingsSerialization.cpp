/*
 * Turns registered preferences into elements that carry their texts in the language of the
 * request. Static tables of English texts and allowed values are translated once per reply into
 * maps held by the reply's own text stream, and the listing finds them again by asking the
 * formatter for that stream. Each listed preference is then copied, the copy receives its texts
 * from the maps, and the copy is written with its current value. The stream therefore has to exist
 * before the listing starts, and the registered objects themselves are left untouched. The label
 * table drives the whole load: an allowed-value list whose key has no row there is not picked up.
 */
#include "server/serialization/SettingsSerialization.h"

#include <boost/locale/format.hpp>

#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/Translator.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"

namespace vorn::server {

namespace {

// One preference's texts. A row may have neither label nor summary and still be needed:
// "TranscoderLogLevel" has both null, yet its row is what makes the loader fetch its list of
// allowed values.
struct LabelRow {
    // Compared with the preference's id by exact spelling, case included; the table mixes
    // "logDebug" and "LogVerbose", so a key has to be copied as registered.
    const char* key;
    // Null leaves the key out of the translated map, and the later lookup then yields an empty
    // text.
    const char* label;    // null: no label
    const char* summary;  // null: no summary
};

// English texts are the catalog's message identifiers; a change here orphans translations.
const LabelRow kLabelRows[] = {
    {"FriendlyName", "Friendly name",
     "This name will be used to identify this media server to other computers on your network. If you leave it "
     "blank, your computer's name will be used instead."},
    {"collectUsageData", "Send anonymous usage data to Vorn",
     "This helps us improve your experience (for example, to help us match movies and TV shows)."},
    {"FSEventLibraryUpdatesEnabled", "Update my library automatically",
     "Your library will be updated automatically when changes to library folders are detected."},
    {"FSEventLibraryPartialScanEnabled", "Run a partial scan when changes are detected",
     "When changes to library folders are detected, only the folder that changed will be scanned."},
    {"ScheduledLibraryUpdatesEnabled", "Update my library periodically", "All libraries will be scanned at the interval chosen below."},
    {"ScheduledLibraryUpdateInterval", "Library update interval", nullptr},
    {"DisplayNotifications", "Display notifications", "Show a notification when new media is added to the library."},
    {"autoEmptyTrash", "Empty trash automatically after every scan", nullptr},
    {"autoScanMusicSections", "Scan music libraries automatically", nullptr},
    {"allowMediaDeletion", "Allow media deletion", "The owner of the server will be allowed to delete media files from disk."},
    {"OnDeckWindow", "Weeks to consider for On Deck", "Shows that have not been watched in this many weeks will not appear in On Deck."},
    {"GenerateBIFBehavior", "Generate video preview thumbnails",
     "Video preview thumbnails provide live updates in Now Playing and while seeking on supported apps."},
    {"CinemaTrailersType", "Choose Cinema Trailers from", nullptr},
    {"CinemaTrailersFromLibrary", "Include Cinema Trailers from movies in my library", nullptr},
    {"CinemaTrailersFromTheater", "Include Cinema Trailers from new and upcoming movies in theaters", nullptr},
    {"CinemaTrailersFromBluRay", "Include Cinema Trailers from new and upcoming movies on Blu-ray", nullptr},
    {"CinemaTrailersPrerollID", "Cinema Trailers pre-roll video", "Paths of videos to play before Cinema Trailers, separated by commas."},
    {"iTunesSharingEnabled", "Enable the music library channel", "Share the music library of this computer with your clients."},
    {"iTunesLibraryXmlPath", "Music library XML path", "The location of the music library's XML file, if it is not in the standard place."},
    {"iPhotoSharingEnabled", "Enable the photo library channel", "Share the photo library of this computer with your clients."},
    {"iPhotoLibraryXmlPath", "Photo library XML path", "The location of the photo library's XML file, if it is not in the standard place."},
    {"ApertureSharingEnabled", "Enable the photo editor channel", "Share the photo editor's library of this computer with your clients."},
    {"ApertureLibraryXmlPath", "Photo editor library XML path",
     "The location of the photo editor's library XML file, if it is not in the standard place."},
    {"higherBitrate3G", "Use higher bitrates on cellular networks", "Allow higher bitrates when streaming over cellular networks."},
    {"disableCapabilityChecking", "Disable capability checking",
     "Capability checking hides plug-ins that do not work with this server or with the client you are using. "
     "Disabling it helps during development, but shows plug-ins that may not work reliably."},
    {"MachineIdentifier", "Machine identifier", nullptr},
    {"ConfigurationUrl", "Web configuration URL", nullptr},
    {"showDockIcon", "Show the server icon", nullptr},
    {"LoginItemCheckEnabled", "Start the server at login", nullptr},
    {"FirstRun", "First run", nullptr},
    {"AcceptedEULA", "Accepted the license agreement", nullptr},
    {"TranscoderCanOnlyRemuxVideo", "Only remux video when transcoding", nullptr},
    {"TranscoderVideoResolutionLimit", "Video resolution limit when transcoding", nullptr},
    {"EnableIPv6", "Enable server support for IPv6", "The server will listen on IPv6 addresses as well as IPv4 ones."},
    {"secureConnections", "Secure connections",
     "When set to Required, the server only accepts secure connections from clients that support them."},
    {"GdmEnabled", "Enable local network discovery", "This lets the media server find other servers and players on your local network."},
    {"enableMediaLinkDtsDownmixing", "Downmix DTS audio for media links", nullptr},
    {"enableAirplayDolbyDigital", "Send Dolby Digital audio to wireless speakers", nullptr},
    {"PublishServerOnVornOnlineKey", "Publish server on the Vorn account", nullptr},
    {"TranscoderQuality", "Transcoder quality", "Quality profile used by the transcoder."},
    {"TranscoderLogLevel", nullptr, nullptr},
    {"SegmentedTranscoderTimeout", "Segmented transcoder timeout",
     "Timeout in seconds segmented transcodes wait for the transcoder to begin writing data."},
    {"TranscoderTempDirectory", "Transcoder temporary directory", "Directory to use when transcoding for sync or streaming."},
    {"TranscoderDefaultDuration", "Transcoder default duration",
     "Duration in minutes to use when transcoding something with an unknown duration."},
    {"TranscoderThrottleBuffer", "Transcoder default throttle buffer", "Amount in seconds to buffer before throttling the transcoder."},
    {"PluginsLaunchTimeout", "Number of seconds to wait before a plug-in times out", nullptr},
    {"DlnaEnabled", "Enable the DLNA server", "This lets the server stream media to DLNA (Digital Living Network Alliance) devices."},
    {"DlnaPlatinumLoggingLevel", "DLNA server logging level", nullptr},
    {"DlnaClientPreferences", "DLNA client preferences", "Client-specific configuration settings for the DLNA server."},
    {"DlnaReportTimeline", "DLNA server timeline reporting",
     "Report DLNA playback progress so that it appears in Now Playing and in watched states."},
    {"DlnaDefaultProtocolInfo", "DLNA default protocol info", "Protocol info string used in GetProtocolInfo responses by the DLNA server."},
    {"DlnaDeviceDiscoveryInterval", "DLNA media renderer discovery interval",
     "Number of seconds between DLNA media renderer discovery requests."},
    {"DlnaAnnouncementLeaseTime", "DLNA server announcement lease time", "Duration in seconds of DLNA server announcements."},
    {"DlnaDescriptionIcons", "DLNA server description icons", "Icons offered by the DLNA server when devices request server information."},
    {"CloudSyncMaxUploadRate", "Cloud Sync upload speed limit",
     "Speed at which Cloud Sync uploads will be limited in kilobytes per second (KB/s)."},
    {"logDebug", "Enable debug logging", nullptr},
    {"LogVerbose", "Enable verbose logging", nullptr},
    {"logTokens", "Allow Vorn Media Server tokens in logs",
     "Media server tokens can be used to gain access to library content. Don't share logs containing tokens "
     "publicly. A server restart is required for a change to take effect."},
    {"customConnections", "Custom server access URLs",
     "A comma-separated list of URLs (http or https) which are published for this server."},
    {"allowedNetworks", "List of networks that are allowed without auth",
     "Comma-separated list of IP addresses or IP/netmask entries for networks that may reach the server without "
     "signing in."},
    {"enableHttpPipelining", "Enable HTTP pipelining", "This can give higher performance in the HTTP server component."},
    {"ButlerStartHour", "Time at which tasks start to run", "The time at which the server starts running background maintenance tasks."},
    {"ButlerEndHour", "Time at which tasks stop running", "The time at which the background maintenance tasks stop running."},
    {"ButlerTaskBackupDatabase", "Backup database every three days", nullptr},
    {"ButlerDatabaseBackupPath", "Backup directory", "The directory in which database backups are stored."},
    {"ButlerTaskOptimizeDatabase", "Optimize database every week", nullptr},
    {"ButlerTaskCleanOldBundles", "Remove old bundles every week", nullptr},
    {"ButlerTaskCleanOldCacheFiles", "Remove old cache files every week", nullptr},
    {"ButlerTaskRefreshLocalMedia", "Refresh local metadata every three days", nullptr},
    {"ButlerTaskRefreshLibraries", "Update all libraries during maintenance", nullptr},
    {"ButlerTaskUpgradeMediaAnalysis", "Upgrade media analysis during maintenance", nullptr},
    {"ButlerTaskCheckForUpdates", "Check for updates periodically", nullptr},
    {"ButlerTaskRefreshPeriodicMetadata", "Refresh metadata periodically", nullptr},
    {"ButlerUpdateChannel", "Update channel", nullptr},
    {"includeInGlobal", "Include in dashboard", "Include content from this library in On Deck, Recently Added, and global slideshows."},
    {"enableCinemaTrailers", "Enable Cinema Trailers", "Allow Cinema Trailers to play before items in this library."},
    {"enableBIFGeneration", "Enable video preview thumbnails",
     "Generate video preview thumbnails for items in this library when enabled in server settings."},
    {"respectTags", "Use embedded tags", "When scanning this library, use embedded tags if present."},
};

// Allowed values with their English labels; an empty label is written as the value alone.
struct EnumRow {
    // Neither pointer may be null here, unlike in the label table: the loader reads the first
    // character of the label to see whether it is empty.
    const char* value;
    const char* label;
};

// Allowed values by preference key, in the order the client receives them. The two hour
// preferences are not here, because their entries are built from translated patterns for each
// locale.
const std::map<std::string, std::vector<EnumRow>>& enumRows() {
    // Built on the first call and only read afterwards; the language guarantees that simultaneous
    // first calls build it once, so replies on several threads can share it without a lock.
    static const std::map<std::string, std::vector<EnumRow>> rows = {
        {"ScheduledLibraryUpdateInterval",
         {{"900", "every 15 minutes"},
          {"1800", "every 30 minutes"},
          {"3600", "hourly"},
          {"7200", "every 2 hours"},
          {"21600", "every 6 hours"},
          {"43200", "every 12 hours"},
          {"86400", "daily"}}},
        {"GenerateBIFBehavior",
         {{"never", "never"}, {"scheduled", "as a scheduled task"}, {"asap", "as a scheduled task and when media is added"}}},
        {"CinemaTrailersType", {{"0", "All movies"}, {"1", "Only unwatched movies"}}},
        {"secureConnections", {{"0", "Required"}, {"1", "Preferred"}, {"2", "Disabled"}}},
        {"TranscoderQuality",
         {{"0", "Automatic"}, {"1", "Prefer higher speed encoding"}, {"2", "Prefer higher quality encoding"}, {"3", "Make my CPU hurt"}}},
        {"TranscoderLogLevel",
         {{"quiet", ""}, {"panic", ""}, {"fatal", ""}, {"error", ""}, {"warning", ""}, {"info", ""}, {"verbose", ""}, {"debug", ""}}},
        {"DlnaPlatinumLoggingLevel",
         {{"OFF", ""},
          {"FATAL", ""},
          {"SEVERE", ""},
          {"WARNING", ""},
          {"INFO", ""},
          {"FINE", ""},
          {"FINER", ""},
          {"FINEST", ""},
          {"ALL", ""}}},
        {"ButlerUpdateChannel", {{"16", "Public"}, {"8", "Beta"}, {"4", "Alpha"}, {"2", "Nightly"}}},
    };
    return rows;
}

// "Midnight" and "Noon" stay English by design; the other hours come from translated patterns
// whose number is rendered with the process's global locale.
PreferenceEnumList hourList(const std::locale& locale) {
    // Holds 24 entries at the end, in the order of the day, since the client shows the list as it
    // comes.
    PreferenceEnumList list;
    // Both patterns are looked up once before the loop, as only the number put in place of {1}
    // differs between hours.
    const std::string am = translate("{1} am", locale);
    const std::string pm = translate("{1} pm", locale);
    for (int hour = 0; hour < 24; ++hour) {
        std::string label;
        // Hours 0 and 12 are taken out before the arithmetic, which would otherwise show both as
        // 0. The rest run from 1 to 11: hour 9 keeps its 9 with the am pattern, and hour 15
        // becomes 15 - 12 = 3 with the pm pattern.
        if (hour == 0)
            label = "Midnight";
        else if (hour == 12)
            label = "Noon";
        else
            label = (boost::locale::format(hour < 12 ? am : pm) % (hour < 12 ? hour : hour - 12)).str(std::locale());
        // The value stays the hour on the 24-hour clock while the label is for reading: hour 15
        // gives "15" with "3 pm" when the pattern is untranslated.
        list.emplace_back(std::to_string(hour), label);
    }
    return list;
}

// Copies by dynamic type. Copying a synthetic preference as its base class would slice it, and the
// copy would lose what the derived class adds, including the source of its value. Another derived
// class would need its own branch here for the same reason.
std::shared_ptr<Preference> copyOf(const Preference& preference) {
    if (const auto* synthetic = dynamic_cast<const PreferenceSynthetic*>(&preference))
        return std::make_shared<PreferenceSynthetic>(*synthetic);
    // Reached for every preference that is not synthetic; the pointer form of the cast gives null
    // for those instead of throwing.
    return std::make_shared<Preference>(preference);
}

}  // namespace

// Collects the keys once and returns a reference to the same vector on each call, so callers may
// keep the reference but get no copy of their own.
const std::vector<std::string>& preferenceLabelKeys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> out;
        // Rows without a label or summary are included too, so a key found here does not promise a
        // text.
        for (const auto& row : kLabelRows) out.emplace_back(row.key);
        return out;
    }();
    return keys;
}

// All translation happens in this constructor, so the language is fixed for the life of the
// stream. Reusing a stream for another request would keep the language of the first one.
StringStreamWithPreferenceStrings::StringStreamWithPreferenceStrings(const SerializationRequest& request) {
    Preferences::instance();
    // The three maps are still empty at this point, which the loader relies on: it appends allowed
    // values and would double the lists of filled maps.
    PreferencesSerialization::loadLocalizedStrings(request, labels, summaries, enumLists);
}

// The store is kept as a plain pointer and not owned, so it has to outlive the writing of this
// element. A null store is accepted here and resolved only when the content is written.
PreferenceSetting::PreferenceSetting(std::shared_ptr<Preference> preference, Preferences* store)
    : preference_(std::move(preference)), store_(store) {}

// A setting without a preference still has a name, so it can be written as an element with no
// computed attributes.
std::string PreferenceSetting::elementName() const { return preference_ ? preference_->elementName() : "Setting"; }

// Writes the texts from the held preference but the current value from the store, by id. The
// preference is expected to be localized already; nothing is translated here, and one passed in
// unlocalized goes out with whatever texts it holds.
void PreferenceSetting::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    // Matches the null case of the element name: without a preference there is nothing to compute.
    if (!preference_) return;
    const Preference& p = *preference_;
    // Chosen at write time, so the process-wide store is asked for only when no other was given.
    Preferences* store = store_ ? store_ : Preferences::instance();
    writeFieldAttribute(formatter, "id", formatter->formatString(p.id));
    writeFieldAttribute(formatter, "label", formatter->formatString(p.label));
    writeFieldAttribute(formatter, "default", formatter->formatString(p.defaultValue));
    writeFieldAttribute(formatter, "summary", formatter->formatString(p.summary));
    writeFieldAttribute(formatter, "type", formatter->formatString(p.getTypeName()));
    // Tested before the type, because a synthetic preference supplies its own value and the store
    // is not asked for it. That value is written as text whatever the declared type is, while the
    // type attribute above still names that type.
    if (p.isSynthetic()) {
        writeFieldAttribute(formatter, "value", formatter->formatString(p.syntheticValue()));
    } else {
        // The type is held in another form and cast to the enumeration. There is no default
        // branch, so a type outside these four produces an element without a value attribute.
        switch (static_cast<PreferenceType>(p.type)) {
            case PreferenceType::Bool:
                // Sent as the word "true" or "false" through the text formatting, so the value
                // does not depend on how the formatter renders booleans; the two flags further
                // down do use that rendering.
                writeFieldAttribute(formatter, "value", formatter->formatString(store->getBool(p.id) ? "true" : "false"));
                break;
            case PreferenceType::Text: writeFieldAttribute(formatter, "value", formatter->formatString(store->getString(p.id))); break;
            // Numbers are read with the getter of their own type and formatted as numbers, not
            // passed on as the stored text.
            case PreferenceType::Int: writeFieldAttribute(formatter, "value", formatter->formatInt(store->getInt(p.id))); break;
            case PreferenceType::Double: writeFieldAttribute(formatter, "value", formatter->formatNumber(store->getDouble(p.id))); break;
        }
    }
    // The flags are bits of one field, so each is masked out separately and a preference can be
    // hidden and advanced at once.
    writeFieldAttribute(formatter, "hidden", formatter->formatBool((p.flags & PreferenceFlagHidden) != 0));
    writeFieldAttribute(formatter, "advanced", formatter->formatBool((p.flags & PreferenceFlagAdvanced) != 0));
    writeFieldAttribute(formatter, "group", formatter->formatString(p.group));
    // The attribute is left out entirely when there is no list, so its presence tells a client
    // that the value is one of a fixed set.
    if (!p.enumValues.empty()) writeFieldAttribute(formatter, "enumValues", formatter->formatString(p.enumValues));
}

void PreferencesSerialization::serialize(Preferences& store, const std::shared_ptr<SerializationFormatter>& formatter,
                                         const std::map<std::string, std::string>& containerAttributes) {
    // The tables travel with the output stream, so no extra parameter is needed to hand them down.
    // The cast gives null when the reply was set up with some other kind of stream.
    auto* strings = dynamic_cast<StringStreamWithPreferenceStrings*>(&formatter->stream());
    // A caller that forgot the text stream still gets labels, from a private set of tables.
    std::unique_ptr<StringStreamWithPreferenceStrings> fallback;
    // Only the tables of the private stream are used; the elements still go to the formatter's own
    // stream. The owner is declared outside this block so that the pointer stays valid for the
    // whole loop below.
    if (!strings) {
        logMessage(LOG_LEVEL_WARN, "Preferences: listing written without its translated strings.");
        fallback = std::make_unique<StringStreamWithPreferenceStrings>(formatter->request());
        strings = fallback.get();
    }
    // The order is fixed: open the element, write its attributes, then begin the children. An
    // attribute written after the children have begun would no longer belong to the opening of the
    // container.
    formatter->openElement(store.elementName());
    for (const auto& [name, value] : containerAttributes) formatter->writeAttribute(name, formatter->formatString(value));
    formatter->beginChildren();
    for (const auto& registered : store.preferenceList()) {
        // Empty slots and private preferences are skipped. Hidden ones are still listed and only
        // carry their hidden attribute, leaving it to the client not to show them.
        if (!registered || (registered->flags & PreferenceFlagPrivate)) continue;
        auto localized = copyOf(*registered);
        // Has to come before the element is written, since the writer only reads the texts that
        // are set on the copy here.
        localizePreference(*strings, *localized);
        // The store being listed is passed along explicitly; without it the values would come from
        // the process-wide store even when another one is listed.
        PreferenceSetting(localized, &store).serialize(formatter);
    }
    formatter->closeElement(store.elementName());
}

// Walks the label table once and fills all three maps from it. Labels and summaries are assigned,
// so repeating a key replaces its text, whereas allowed values are appended.
void PreferencesSerialization::loadLocalizedStrings(const SerializationRequest& request, std::map<std::string, std::string>& labels,
                                                    std::map<std::string, std::string>& summaries,
                                                    std::map<std::string, PreferenceEnumList>& enumLists) {
    // Taken once, so every text of the reply is translated for the same locale.
    const std::locale locale = request.answerLocale();
    const auto& rows = enumRows();
    for (const auto& row : kLabelRows) {
        // A null text must not reach the translation, and the key then simply has no entry in that
        // map.
        if (row.label) labels[row.key] = translate(row.label, locale);
        if (row.summary) summaries[row.key] = translate(row.summary, locale);
        const std::string key = row.key;
        // These two keys get their list from the hour patterns instead of the static table, which
        // has no row for them. Both receive the same 24 entries.
        if (key == "ButlerStartHour" || key == "ButlerEndHour") {
            PreferenceEnumList hours = hourList(locale);
            auto& list = enumLists[key];
            list.insert(list.end(), hours.begin(), hours.end());
            // Skips the lookup in the static table, as the list is already complete.
            continue;
        }
        auto found = rows.find(key);
        // Checked before the map is indexed, because indexing creates an entry and would leave an
        // empty list for a key that has none.
        if (found == rows.end()) continue;
        auto& list = enumLists[key];
        // An empty label is not translated but stays empty, which later makes the entry appear as
        // its value alone.
        for (const auto& entry : found->second)
            list.emplace_back(entry.value, *entry.label ? translate(entry.label, locale) : std::string());
    }
}

// Overwrites the texts of the object it is given, so shared preferences must be passed as copies.
// A label or summary already set is replaced even if the tables know nothing of the id; it then
// becomes empty.
void PreferencesSerialization::localizePreference(StringStreamWithPreferenceStrings& stream, Preference& preference) {
    // Indexing adds an empty entry for an unknown id, which is why the stream is not const and why
    // one stream must not be used by two threads at once.
    preference.label = stream.labels[preference.id];
    preference.summary = stream.summaries[preference.id];
    preference.enumValues = getEnumValuesString(stream, preference.id);
}

// Flattens a list into one attribute text. In English "secureConnections" gives
// "0:Required|1:Preferred|2:Disabled", and "TranscoderLogLevel", which has no labels, begins
// "quiet|panic|fatal".
std::string PreferencesSerialization::getEnumValuesString(StringStreamWithPreferenceStrings& stream, const std::string& key) {
    auto found = stream.enumLists.find(key);
    if (found == stream.enumLists.end()) return std::string();
    std::string text;
    // Nothing is escaped, so a value must contain neither ":" nor "|", and a label, translated
    // ones included, must not contain "|"; otherwise a client would split the text in the wrong
    // place.
    for (const auto& [value, label] : found->second) {
        text += value;
        if (!label.empty()) text += ":" + label;
        text += "|";
    }
    // Each entry adds its separator behind itself, so the last one is removed. The test covers a
    // list without entries, where removing a character from an empty string would be undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

}  // namespace vorn::server

/*
 * Turns an XML file of client profiles into ClientProfile objects. read() parses the document and
 * hands each Client element to readProfile, which picks a reader function for each child by
 * element name and lets it fill in the same ClientProfile. Unknown elements are normally logged
 * and skipped, while a false result travels up, makes readProfile return null and makes read()
 * return false; a bad DeviceDescription rule inside Identification is dropped alone instead.
 * Wildcard merges wait until the maps they work on are complete. The parsing helpers with an
 * output parameter leave it untouched when they fail.
 */
#include "server/decision/ClientProfileReader.h"

#include <libxml/tree.h>

#include <exception>
#include <functional>
#include <map>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/remote/RemoteObjects.h"
#include "server/runtime/Log.h"
#include "server/runtime/XmlDocument.h"

namespace vorn::server {

namespace {

// Gives an empty string for a node without a native element or name, so callers can use the result
// as a lookup key without a null check. An empty name matches no table entry and takes the
// unrecognized branch.
std::string elementNameOf(const XmlNode& node) {
    const xmlNode* native = node.native();
    return native && native->name ? reinterpret_cast<const char*>(native->name) : "";
}

// Tells an attribute that is present but empty from one that is absent, which an emptiness test on
// its text cannot do. readLimitation depends on this for value="" and readDlnaMediaProfile for
// pn="".
bool xmlAttributePresent(const XmlNode& node, const char* name) {
    return node.native() && xmlHasProp(node.native(), reinterpret_cast<const xmlChar*>(name)) != nullptr;
}

void warnUnrecognized(const char* step, const std::string& element) {
    logMessage(LOG_LEVEL_WARN, "%s - unrecognized element %s", step, element.c_str());
}

// A regex attribute compiled case-insensitively; a bad expression fails the element.
bool compileRegex(const char* step, const std::string& source, ProfileRegexPtr& regex) {
    // Cleared first, so a failed compile cannot leave an earlier expression in the output.
    regex = nullptr;
    // An empty source succeeds with a null regex. Callers can therefore pass the attribute
    // straight through and check separately that exactly one way of matching was given.
    if (source.empty()) return true;
    std::string error;
    regex = ProfileRegex::compile(source, &error);
    if (regex) return true;
    logMessage(LOG_LEVEL_ERROR, "%s - invalid regex %s: %s", step, source.c_str(), error.c_str());
    return false;
}

// Builds one limitation and appends it as the last step, so an element that fails a check adds
// nothing to the list. The operation is not an attribute: readLimitations derives it from the
// element's name.
bool readLimitation(const XmlNode& element, uint32_t operation, LimitationList& list) {
    const char* step = "readLimitation";
    auto limitation = std::make_shared<ProfileLimitation>();
    limitation->operation = operation;
    const std::string name = element.getAttribute("name");
    if (name.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - Missing name attribute", step);
        return false;
    }
    if (!parseLimitationName(name, *limitation)) {
        logMessage(LOG_LEVEL_ERROR, "%s - Invalid name attribute", step);
        return false;
    }
    // Presence decides here, not content: value="" is accepted as a value, whereas an empty
    // substring or regex counts as not given.
    limitation->hasValue = xmlAttributePresent(element, "value");
    limitation->value = element.getAttribute("value");
    limitation->substring = element.getAttribute("substring");
    const std::string regex = element.getAttribute("regex");
    // Counts the ways of matching that were given. value="" alone makes 1 and passes; value=""
    // with regex="^h" makes 1+0+1 = 2 and fails; a limitation with just a name makes 0 and fails.
    if (int(limitation->hasValue) + int(!limitation->substring.empty()) + int(!regex.empty()) != 1) {
        logMessage(LOG_LEVEL_ERROR, "%s - limitation must specify exactly one of value, substring and regex attributes", step);
        return false;
    }
    if (!compileRegex(step, regex, limitation->regex)) return false;
    // The value's type is worked out once, while loading. Substring and regex limitations have no
    // value to classify and are treated as text.
    limitation->valueType = limitation->hasValue ? classifyValueText(limitation->value) : kValueText;
    // The presence test keeps the struct's default when the attribute is missing. Parsing the
    // missing text instead would log a warning and force the flag to false.
    if (xmlAttributePresent(element, "isRequired"))
        limitation->isRequired = parseBooleanSetting("isRequired", element.getAttribute("isRequired"));
    list.push_back(limitation);
    return true;
}

// Appends to the list, so several Limitations elements under one parent add up. After a failure
// the list may already hold earlier siblings; both callers give it up at that point.
bool readLimitations(const XmlNode& element, LimitationList& list) {
    static const std::map<std::string, uint32_t> kOperations = {{"Match", kOperationMatch},
                                                                {"UpperBound", kOperationUpperBound},
                                                                {"LowerBound", kOperationLowerBound},
                                                                {"NotMatch", kOperationNotMatch}};
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        auto operation = kOperations.find(childName);
        if (operation == kOperations.end()) {
            logMessage(LOG_LEVEL_WARN, "%s - unrecognized limitation element '%s'", "readLimitations", childName.c_str());
            continue;
        }
        if (!readLimitation(*child, operation->second, list)) return false;
    }
    return true;
}

// A codec or container profile element: every listed name gets its own entry holding the
// element's limitations, so the wildcard merge later extends each entry on its own.
bool readLimitationProfile(const XmlNode& element, LimitationProfileMap& map, const char* step, bool acceptsSetting) {
    const std::string names = element.getAttribute("name");
    if (names.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - Missing name attribute", step);
        return false;
    }
    // Collected before the names are expanded, so limitations from several child elements end up
    // together in every entry made below.
    LimitationList limitations;
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        if (childName == "Limitations") {
            if (!readLimitations(*child, limitations)) return false;
        } else if (!(acceptsSetting && childName == "Setting")) {
            warnUnrecognized(step, childName);
        }
    }
    // With name="h264,hevc" two entries are made. Each has its own list, but the lists point to
    // the same limitation objects, so changing a limitation through one entry would show in the
    // other.
    for (const std::string& name : splitList(names)) {
        auto profile = std::make_shared<LimitationProfile>();
        profile->limitations = limitations;
        // Assignment replaces: if an earlier element already named this codec or container in the
        // same map, its limitations are dropped, not combined with the new ones.
        map[name] = profile;
    }
    return true;
}

// Codec elements may contain Setting children without causing a warning; their contents are not
// read. Container elements pass false for this flag and get the warning.
bool readCodecProfile(const XmlNode& element, LimitationProfileMap& map) {
    return readLimitationProfile(element, map, "readCodecProfile", true);
}

// Expands one element into a profile for each combination of its listed values. kind is the
// element's name and decides which attributes are required and which one the short form codec
// stands for. Only attributes are read here, which leaves the children free for
// readTranscodeTargets to read as settings.
bool readAudioVideoProfile(const XmlNode& element, const std::string& kind, std::vector<AudioVideoProfilePtr>& list) {
    const char* step = "readAudioVideoProfile";
    const std::string container = element.getAttribute("container");
    if (container.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - Missing container attribute", step);
        return false;
    }
    // Read for all kinds but required for VideoProfile alone; for the others a missing videoCodec
    // is carried along as an empty string.
    std::string videoCodec = element.getAttribute("videoCodec");
    std::string audioCodec;
    std::string subtitleCodec;
    const std::string codec = element.getAttribute("codec");
    if (kind == "VideoProfile") {
        if (videoCodec.empty()) videoCodec = codec;
        if (videoCodec.empty()) {
            logMessage(LOG_LEVEL_ERROR, "%s - Missing videoCodec attribute", step);
            return false;
        }
    }
    // A VideoProfile has to spell out audioCodec, because codec already stands for its video
    // codec. Only a MusicProfile falls back to codec here.
    if (kind != "SubtitleProfile") {
        audioCodec = element.getAttribute("audioCodec");
        if (kind == "MusicProfile" && audioCodec.empty()) audioCodec = codec;
        if (audioCodec.empty()) {
            logMessage(LOG_LEVEL_ERROR, "%s - Missing audioCodec attribute", step);
            return false;
        }
    }
    if (kind != "MusicProfile") {
        subtitleCodec = element.getAttribute("subtitleCodec");
        // subtitleFormat is a second spelling that works for video and subtitle profiles alike.
        // The further fallback to codec is limited to SubtitleProfile, so a VideoProfile without
        // subtitle attributes keeps an empty subtitle codec and still succeeds.
        if (subtitleCodec.empty()) subtitleCodec = element.getAttribute("subtitleFormat");
        if (kind == "SubtitleProfile" && subtitleCodec.empty()) subtitleCodec = codec;
        if (kind == "SubtitleProfile" && subtitleCodec.empty()) {
            logMessage(LOG_LEVEL_ERROR, "%s - Missing subtitleCodec attribute", step);
            return false;
        }
    }
    // splitList returns one empty item for empty text, so a codec that was not stated still gives
    // the loops below one pass. If it returned an empty vector, a MusicProfile without videoCodec
    // would produce no profiles.
    const std::vector<std::string> containers = splitList(container), videoCodecs = splitList(videoCodec),
                                   audioCodecs = splitList(audioCodec), subtitleCodecs = splitList(subtitleCodec);
    // Checked before anything is allocated, because the lists multiply: two containers, two video
    // codecs, three audio codecs and no subtitle codec already make 2*2*3*1 = 12 profiles from a
    // single element.
    if (!withinExpandedProfileBound(0, {containers.size(), videoCodecs.size(), audioCodecs.size(), subtitleCodecs.size()})) {
        logMessage(LOG_LEVEL_ERROR, "%s - element would make more than %zu profiles", step, kMaxExpandedProfiles);
        return false;
    }
    // The container varies slowest, so profiles for one container stay next to each other in file
    // order. The struct is filled by position with four strings, so reordering its members would
    // still compile but would mix up the values.
    for (const std::string& c : containers)
        for (const std::string& v : videoCodecs)
            for (const std::string& a : audioCodecs)
                for (const std::string& s : subtitleCodecs)
                    list.push_back(std::make_shared<AudioVideoProfile>(AudioVideoProfile{c, v, a, s}));
    return true;
}

// Adds one profile per listed container: container="jpeg,png" adds two. Direct play accepts that,
// while readTranscodeTargets insists on exactly one.
bool readPhotoProfile(const XmlNode& element, std::vector<PhotoProfilePtr>& list) {
    const std::string container = element.getAttribute("container");
    if (container.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - Missing container attribute", "readPhotoProfile");
        return false;
    }
    for (const std::string& c : splitList(container)) list.push_back(std::make_shared<PhotoProfile>(PhotoProfile{c}));
    return true;
}

// Both attributes must have text, so a profile cannot use value="" to clear a setting. On failure
// the outputs may already hold one of the two, and the caller must not use them.
bool readSetting(const XmlNode& element, std::string& name, std::string& value) {
    name = element.getAttribute("name");
    value = element.getAttribute("value");
    if (name.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - Missing name attribute", "readSetting");
        return false;
    }
    if (value.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - Missing value attribute", "readSetting");
        return false;
    }
    return true;
}

// Collects one mechanism for each recognized child. rules is assigned before the children are
// read, so after a false result it points to an incomplete set that the caller has to discard. An
// element without recognized children succeeds with no mechanisms.
bool readIdentificationDeviceDescription(const XmlNode& element, std::shared_ptr<IdentificationDeviceDescription>& rules) {
    const char* step = "readIdentificationDeviceDescription";
    static const std::map<std::string, int32_t> kFields = {
        {"FriendlyName", kFieldFriendlyName},         {"ModelName", kFieldModelName},
        {"ModelNumber", kFieldModelNumber},           {"ModelUrl", kFieldModelUrl},
        {"ModelDescription", kFieldModelDescription}, {"Manufacturer", kFieldManufacturer},
        {"ManufacturerUrl", kFieldManufacturerUrl},   {"SerialNumber", kFieldSerialNumber}};
    rules = std::make_shared<IdentificationDeviceDescription>();
    rules->type = element.getAttribute("type");
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        auto field = kFields.find(childName);
        if (field == kFields.end()) {
            logMessage(LOG_LEVEL_WARN, "%s - Unrecognized element %s", step, childName.c_str());
            continue;
        }
        auto mechanism = std::make_shared<ClientIdentificationDeviceDescriptionMechanism>();
        mechanism->field = field->second;
        mechanism->substring = child->getAttribute("substring");
        const std::string regex = child->getAttribute("regex");
        // The two emptiness tests are equal when both attributes are given or neither is, which
        // are exactly the two cases to reject.
        if (mechanism->substring.empty() == regex.empty()) {
            logMessage(LOG_LEVEL_ERROR, "%s - %s element must specify exactly one of substring and regex attributes", step,
                       childName.c_str());
            return false;
        }
        if (!compileRegex(step, regex, mechanism->regex)) return false;
        rules->mechanisms.push_back(mechanism);
    }
    return true;
}

// Adds to the lists already in the profile, so several Identification elements accumulate. Header
// and Consider errors fail the whole profile.
bool readIdentification(const XmlNode& element, ClientProfile& profile) {
    const char* step = "readIdentification";
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        if (childName == "Header") {
            auto header = std::make_shared<ClientIdentificationHeaderMechanism>();
            header->name = child->getAttribute("name");
            header->substring = child->getAttribute("substring");
            const std::string regex = child->getAttribute("regex");
            if (header->name.empty()) {
                logMessage(LOG_LEVEL_ERROR, "%s - Missing name attribute", step);
                return false;
            }
            if (header->substring.empty() == regex.empty()) {
                logMessage(LOG_LEVEL_ERROR, "%s - Header must specify exactly one of substring and regex attributes", step);
                return false;
            }
            if (!compileRegex(step, regex, header->regex)) return false;
            profile.identificationHeaders.push_back(header);
        } else if (childName == "DeviceDescription") {
            std::shared_ptr<IdentificationDeviceDescription> rules;
            // The result is used just to decide whether to keep the rules. A faulty
            // DeviceDescription is logged and left out, and the rest of the profile continues to
            // load.
            if (readIdentificationDeviceDescription(*child, rules)) profile.identificationDeviceDescriptions.push_back(rules);
        } else if (childName == "Consider") {
            const std::string name = child->getAttribute("name");
            if (name.empty()) {
                logMessage(LOG_LEVEL_ERROR, "%s - Consider must specify a name attribute", step);
                return false;
            }
            // Stored as a plain name and not looked up here, so it may refer to a profile that
            // comes later in the file.
            profile.considerProfiles.push_back(name);
        } else {
            logMessage(LOG_LEVEL_WARN, "%s - Unrecognized element %s", step, childName.c_str());
        }
    }
    return true;
}

// Has no failing case; the bool result is there to fit the Step signature used by readProfile. If
// Source is repeated, the last one wins.
bool readProtocolInfo(const XmlNode& element, ClientProfile& profile) {
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        if (childName == "Source")
            profile.protocolInfoSource = child->getText();
        else
            logMessage(LOG_LEVEL_WARN, "%s - Unrecognized element %s", "readProtocolInfo", childName.c_str());
    }
    return true;
}

bool readDeviceDescription(const XmlNode& element, ClientProfile& profile) {
    auto description = std::make_shared<DeviceDescription>();
    // Maps element names to members of the description made in this call. Because the pointers
    // belong to that one object, the table has to be rebuilt on each call and must not become
    // static like the tables of constants.
    const std::map<std::string, std::optional<std::string>*> fields = {{"FriendlyName", &description->friendlyName},
                                                                       {"Manufacturer", &description->manufacturer},
                                                                       {"ManufacturerUrl", &description->manufacturerUrl},
                                                                       {"ModelName", &description->modelName},
                                                                       {"ModelUrl", &description->modelUrl},
                                                                       {"ModelNumber", &description->modelNumber},
                                                                       {"ModelDescription", &description->modelDescription},
                                                                       {"X-DlnaDoc", &description->dlnaDoc},
                                                                       {"X-DlnaCap", &description->dlnaCap},
                                                                       {"Sony-AggregationFlags", &description->sonyAggregationFlags}};
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        auto field = fields.find(childName);
        if (field == fields.end())
            logMessage(LOG_LEVEL_WARN, "%s - Unrecognized element %s", "readDeviceDescription", childName.c_str());
        else
            *field->second = child->getText();
    }
    // Replaces the pointer as a whole: a second DeviceDescription element in the same profile
    // discards the fields of the first instead of adding to them.
    profile.deviceDescription = description;
    return true;
}

// Hands every Setting child's name and value to apply; other children are logged with
// unrecognizedFormat and skipped, and a Setting without name or value fails the element.
bool readSettingChildren(const XmlNode& element, const char* step, const char* unrecognizedFormat,
                         const std::function<void(const std::string&, const std::string&)>& apply) {
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        if (childName != "Setting") {
            // The parameter is used as the format string itself, so a caller's text must contain
            // exactly two %s conversions, the step first and the element name second.
            logMessage(LOG_LEVEL_WARN, unrecognizedFormat, step, childName.c_str());
            continue;
        }
        std::string name;
        std::string value;
        if (!readSetting(*child, name, value)) {
            logMessage(LOG_LEVEL_ERROR, "%s - Unable to read Setting element", step);
            return false;
        }
        // Applied at once, in document order, so a later Setting of the same name overrides an
        // earlier one. Settings ahead of a failing element have already taken effect, but the
        // failure then discards the whole profile.
        apply(name, value);
    }
    return true;
}

// ApplySetting returns nothing, so an unknown name or unusable value is logged without failing the
// profile. Only a Setting that lacks its name or value does that.
bool readSettings(const XmlNode& element, ClientProfile& profile) {
    return readSettingChildren(element, "readSettings", "%s - Unrecognized element %s",
                               [&](const std::string& name, const std::string& value) { ApplySetting(profile, name, value); });
}

// Fills the direct play lists. The child's name is passed on as the kind, so the names compared
// here must match the ones readAudioVideoProfile tests for.
bool readMediaProfiles(const XmlNode& element, ClientProfile& profile) {
    const char* step = "readMediaProfiles";
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        // Starts as true so that an unrecognized element, which calls no reader, is merely logged
        // and does not fail the profile.
        bool ok = true;
        if (childName == "VideoProfile")
            ok = readAudioVideoProfile(*child, childName, profile.directPlayVideoProfiles);
        else if (childName == "MusicProfile")
            ok = readAudioVideoProfile(*child, childName, profile.directPlayMusicProfiles);
        else if (childName == "SubtitleProfile")
            ok = readAudioVideoProfile(*child, childName, profile.directPlaySubtitleProfiles);
        else if (childName == "PhotoProfile")
            ok = readPhotoProfile(*child, profile.directPlayPhotoProfiles);
        else
            warnUnrecognized(step, childName);
        if (!ok) {
            logMessage(LOG_LEVEL_ERROR, "%s - Unable to read %s element", step, childName.c_str());
            return false;
        }
    }
    return true;
}

bool readCodecProfiles(const XmlNode& element, ClientProfile& profile) {
    const char* step = "readCodecProfiles";
    // Points into the profile being filled, so the table must stay local to the call. The wildcard
    // entry is left unmerged here because a further CodecProfiles element may still add codecs.
    const std::map<std::string, LimitationProfileMap*> maps = {{"VideoCodec", &profile.videoCodecProfiles},
                                                               {"VideoAudioCodec", &profile.videoAudioCodecProfiles},
                                                               {"MusicCodec", &profile.musicCodecProfiles}};
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        auto map = maps.find(childName);
        if (map == maps.end()) {
            warnUnrecognized(step, childName);
            continue;
        }
        if (!readCodecProfile(*child, *map->second)) {
            logMessage(LOG_LEVEL_ERROR, "%s - Unable to read %s element", step, childName.c_str());
            return false;
        }
    }
    return true;
}

// Two pairs of element names share a map: Container with VideoContainer, and MusicContainer with
// AudioContainer. Since entries are keyed by the listed name, an entry read under one spelling
// replaces one of the same name read under the other.
bool readContainerProfiles(const XmlNode& element, ClientProfile& profile) {
    const std::map<std::string, LimitationProfileMap*> maps = {{"Container", &profile.videoContainerProfiles},
                                                               {"VideoContainer", &profile.videoContainerProfiles},
                                                               {"MusicContainer", &profile.musicContainerProfiles},
                                                               {"AudioContainer", &profile.musicContainerProfiles},
                                                               {"PhotoContainer", &profile.photoContainerProfiles}};
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        auto map = maps.find(childName);
        if (map == maps.end()) {
            warnUnrecognized("readContainerProfiles", childName);
            continue;
        }
        if (!readLimitationProfile(*child, *map->second, "readContainerProfile", false)) return false;
    }
    return true;
}

// Expands one element into a profile per combination, like readAudioVideoProfile, but requires no
// attributes: whatever is left out becomes a wildcard.
bool readDlnaMediaProfile(const XmlNode& element, const std::string& kind, std::vector<DlnaMediaProfilePtr>& list) {
    LimitationList limitations;
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        if (childName != "Limitations") {
            warnUnrecognized("readDlnaMediaProfile", childName);
            continue;
        }
        if (!readLimitations(*child, limitations)) return false;
    }
    // Text that is missing or empty becomes "*" here. Calling splitList directly would give one
    // empty name instead, which is how readAudioVideoProfile represents a codec that was not
    // stated.
    auto listOf = [](const std::string& text) { return text.empty() ? std::vector<std::string>{"*"} : splitList(text); };
    const std::vector<std::string> containers = listOf(element.getAttribute("container"));
    // The attribute codec changes meaning with the kind: it is the video codec of a
    // DlnaVideoProfile and the audio codec of a DlnaMusicProfile. A DlnaPhotoProfile gets "*" for
    // both.
    const std::vector<std::string> videoCodecs =
        kind == "DlnaVideoProfile" ? listOf(element.getAttribute("codec")) : std::vector<std::string>{"*"};
    const std::vector<std::string> audioCodecs = kind == "DlnaVideoProfile"   ? listOf(element.getAttribute("audioCodec"))
                                                 : kind == "DlnaMusicProfile" ? listOf(element.getAttribute("codec"))
                                                                              : std::vector<std::string>{"*"};
    // As an example, a DlnaVideoProfile with container="ts,mp4", codec="h264" and no audioCodec
    // makes 2*1*1 = 2 profiles, both with audio codec "*".
    if (!withinExpandedProfileBound(0, {containers.size(), videoCodecs.size(), audioCodecs.size()})) {
        logMessage(LOG_LEVEL_ERROR, "%s - element would make more than %zu profiles", "readDlnaMediaProfile", kMaxExpandedProfiles);
        return false;
    }
    const std::string pn = element.getAttribute("pn");
    for (const std::string& container : containers)
        for (const std::string& videoCodec : videoCodecs)
            for (const std::string& audioCodec : audioCodecs) {
                auto profile = std::make_shared<DlnaMediaProfile>();
                // Copies the list of pointers, so the profiles made from this element share the
                // same limitation objects.
                profile->limitations = limitations;
                profile->container = container;
                profile->videoCodec = videoCodec;
                profile->audioCodec = audioCodec;
                profile->mimeType = element.getAttribute("mimeType");
                profile->extension = element.getAttribute("extension");
                // The guard is needed because splitList turns empty text into one empty name.
                // Presence is recorded separately in hasPn, so pn="" sets hasPn without adding a
                // name.
                if (!pn.empty()) profile->pn = splitList(pn);
                profile->hasPn = xmlAttributePresent(element, "pn");
                list.push_back(profile);
            }
    return true;
}

bool readDlnaMediaProfiles(const XmlNode& element, ClientProfile& profile) {
    const char* step = "readDlnaMediaProfiles";
    const std::map<std::string, std::vector<DlnaMediaProfilePtr>*> lists = {{"DlnaVideoProfile", &profile.dlnaVideoProfiles},
                                                                            {"DlnaMusicProfile", &profile.dlnaMusicProfiles},
                                                                            {"DlnaPhotoProfile", &profile.dlnaPhotoProfiles}};
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        auto list = lists.find(childName);
        if (list == lists.end()) {
            warnUnrecognized(step, childName);
            continue;
        }
        if (!readDlnaMediaProfile(*child, childName, *list->second)) {
            logMessage(LOG_LEVEL_ERROR, "%s - Unable to read PN element", step);
            return false;
        }
    }
    return true;
}

// A missing context means kContextAll. That default lives here because parseTranscodeContext
// treats empty text as unrecognized.
bool getTranscodeContext(const std::string& text, uint32_t& context) {
    if (text.empty()) {
        context = kContextAll;
        return true;
    }
    if (parseTranscodeContext(text, context)) return true;
    logMessage(LOG_LEVEL_ERROR, "%s - unrecognized context %s", "getTranscodeContext", text.c_str());
    return false;
}

// Reads the Setting children of a transcode target. Unknown names and unusable values are logged
// and reading goes on; false is returned just for a Setting without a name or value.
bool readTranscodeProfileSettings(const XmlNode& element, TranscodeProfileSettings& settings) {
    const char* step = "readTranscodeProfileSettings";
    return readSettingChildren(element, step, "%s - unrecognized element '%s'", [&](const std::string& name, const std::string& value) {
        // Handles both states, so a false value also switches off a bit that was set before. Text
        // that is neither true nor false counts as false.
        auto setBit = [&](uint32_t bit) {
            if (parseBooleanSetting(name, value))
                settings.transcodeFlags |= bit;
            else
                settings.transcodeFlags &= ~bit;
        };
        if (profileTextEquals(name, "VideoEncodeFlags")) {
            settings.videoEncodeFlags = value;
        } else if (profileTextEquals(name, "SubtitleSize")) {
            // The result is ignored on purpose of keeping the current number: parseIntegerSetting
            // logs bad text and leaves the field as it was.
            parseIntegerSetting(name, value, settings.subtitleSize);
        } else if (profileTextEquals(name, "AudioSyncFlags")) {
            parseIntegerSetting(name, value, settings.audioSyncFlags);
        } else if (profileTextEquals(name, "MpegtsM2tsMode")) {
            setBit(kMpegtsM2tsMode);
        } else if (profileTextEquals(name, "EstimateContentLength")) {
            setBit(kEstimateContentLength);
        } else if (profileTextEquals(name, "ChromaSubsampling")) {
            settings.chromaSubsampling = chromaSubsamplingCode(value);
        } else if (profileTextEquals(name, "TranscodeSeekOffering")) {
            static const std::map<std::string, uint32_t> kOfferings = {
                {"bytes", kSeekByBytes}, {"time", kSeekByTime}, {"all", kSeekByBytes | kSeekByTime}, {"none", 0}};
            // The lookup is exact, so "Bytes" is not the same as "bytes". An unknown value keeps
            // the seek bits as they are.
            auto offering = kOfferings.find(value);
            if (offering == kOfferings.end()) {
                logMessage(LOG_LEVEL_WARN, "%s - Unrecognized value for setting %s: %s", step, name.c_str(), value.c_str());
                return;
            }
            // Both seek bits are cleared before the new ones go in, so the setting replaces the
            // earlier choice: "time" after "all" leaves kSeekByTime alone, and "none" leaves
            // neither. Other flags are kept.
            settings.transcodeFlags = (settings.transcodeFlags & ~uint32_t(kSeekByBytes | kSeekByTime)) | offering->second;
        } else {
            logMessage(LOG_LEVEL_WARN, "%s - Unrecognized setting name %s", step, name.c_str());
        }
    });
}

// False (after the line) when a second streaming target names a protocol already seen.
bool isNewStreamingProtocol(std::vector<std::string>& seen, const std::string& protocol, const char* kind) {
    for (const std::string& earlier : seen) {
        if (earlier == protocol) {
            logMessage(LOG_LEVEL_ERROR, "%s - ambiguous %s transcode target - multiple streaming transcode targets for protocol %s",
                       "readTranscodeTargets", kind, protocol.c_str());
            return false;
        }
    }
    // Recording the protocol is part of the check, so calling this twice for the same target would
    // report it as its own duplicate.
    seen.push_back(protocol);
    return true;
}

// Rejects sets of targets that would leave more than one candidate for the same request. It looks
// at the lists of the whole profile, so targets from several TranscodeTargets elements are checked
// together. Subtitle targets have no such rule.
bool validateTranscodeTargets(const ClientProfile& profile) {
    const char* step = "readTranscodeTargets";
    bool hasStatic = false;
    std::vector<std::string> streamingProtocols;
    for (const auto& target : profile.videoTranscodeTargets) {
        for (const auto& entry : target->profiles) {
            // A video target must settle on one output container. With container="mp4,mkv" the
            // expansion makes entries for both, and the first mkv entry differs from the front
            // one. front() is reached only when the list has an entry.
            if (entry->container != target->profiles.front()->container) {
                logMessage(LOG_LEVEL_ERROR, "%s - ambiguous video transcode target", step);
                return false;
            }
        }
        // A target with the static bit is held to the limit of one static target and skips the
        // protocol test, so its protocol is not recorded for the streaming targets that follow.
        if (target->context & kContextStatic) {
            if (hasStatic) {
                logMessage(LOG_LEVEL_ERROR, "%s - ambiguous video transcode target - multiple static transcode targets", step);
                return false;
            }
            hasStatic = true;
        } else if ((target->context & kContextStreaming) && !isNewStreamingProtocol(streamingProtocols, target->protocol, "video")) {
            return false;
        }
    }
    // Video and music are checked independently, so each may have its own streaming target for the
    // same protocol.
    streamingProtocols.clear();
    for (const auto& target : profile.musicTranscodeTargets) {
        if ((target->context & kContextStreaming) && !isNewStreamingProtocol(streamingProtocols, target->protocol, "music")) return false;
    }
    if (profile.photoTranscodeTargets.size() > 1) {
        logMessage(LOG_LEVEL_ERROR, "%s - ambiguous photo transcode targets", step);
        return false;
    }
    return true;
}

// Reads each target in two passes over the same element: first its attributes, through the profile
// readers that direct play also uses, then its Setting children. The checks across targets come
// last, when the lists are filled.
bool readTranscodeTargets(const XmlNode& element, ClientProfile& profile) {
    const char* step = "readTranscodeTargets";
    for (const XmlNodePtr& child : element.getChildElements()) {
        uint32_t context = kContextAll;
        // Done before the element's name is looked at, so an unrecognized context fails the
        // profile even on an element that would otherwise be skipped.
        if (!getTranscodeContext(child->getAttribute("context"), context)) return false;
        const std::string childName = elementNameOf(*child);
        TranscodeProfileSettings* settings = nullptr;
        if (childName == "VideoProfile" || childName == "MusicProfile" || childName == "SubtitleProfile") {
            auto target = std::make_shared<TranscodeAudioVideoProfile>();
            target->context = context;
            // Subtitle targets apply to every protocol and ignore the attribute. For video and
            // music a missing protocol becomes "http" on the next line, so the duplicate check
            // treats it the same as protocol="http".
            target->protocol = childName == "SubtitleProfile" ? "*" : child->getAttribute("protocol");
            if (target->protocol.empty()) target->protocol = "http";
            if (!readAudioVideoProfile(*child, childName, target->profiles)) {
                logMessage(LOG_LEVEL_ERROR, "%s - Unable to read %s element", step, childName.c_str());
                return false;
            }
            // The reference must bind to the profile's own list. All three lists have the same
            // type; if one changed, this expression would no longer give a reference to the chosen
            // member.
            auto& list = childName == "VideoProfile"   ? profile.videoTranscodeTargets
                         : childName == "MusicProfile" ? profile.musicTranscodeTargets
                                                       : profile.subtitleTranscodeTargets;
            // Storing the target also keeps it alive: the local shared pointer ends with this
            // block, while settings, a plain pointer to the same object, is still used below.
            list.push_back(target);
            settings = target.get();
        } else if (childName == "PhotoProfile") {
            std::vector<PhotoProfilePtr> photos;
            // A photo target holds a single profile, so a list of containers such as "jpeg,png",
            // which direct play accepts, is an error here.
            if (!readPhotoProfile(*child, photos) || photos.size() != 1) {
                logMessage(LOG_LEVEL_ERROR, "%s - Unable to read %s element", step, childName.c_str());
                return false;
            }
            auto target = std::make_shared<TranscodePhotoProfile>();
            target->context = context;
            target->photoProfile = photos.front();
            profile.photoTranscodeTargets.push_back(target);
            settings = target.get();
        } else {
            warnUnrecognized(step, childName);
            continue;
        }
        // Common to the four kinds of target. It writes into the target already stored in the
        // profile, through the settings type they share.
        if (!readTranscodeProfileSettings(*child, *settings)) return false;
    }
    return validateTranscodeTargets(profile);
}

// Reads codec limitations that apply to one transcode protocol. Unlike in readTranscodeTargets,
// the protocol has no default and a missing one fails the profile.
bool readTranscodeTargetProfile(const XmlNode& element, ClientProfile& profile) {
    const char* step = "readTranscodeTargetProfile";
    auto target = std::make_shared<TranscodeTargetProfile>();
    target->protocol = element.getAttribute("protocol");
    if (target->protocol.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - Missing protocol attribute", step);
        return false;
    }
    if (!getTranscodeContext(element.getAttribute("context"), target->context)) return false;
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        LimitationProfileMap* map = childName == "VideoCodec"        ? &target->videoCodecProfiles
                                    : childName == "VideoAudioCodec" ? &target->videoAudioCodecProfiles
                                                                     : nullptr;
        if (!map) {
            warnUnrecognized(step, childName);
            continue;
        }
        if (!readCodecProfile(*child, *map)) {
            logMessage(LOG_LEVEL_ERROR, "%s - Unable to read %s element", step, childName.c_str());
            return false;
        }
    }
    // These maps belong to this target and are complete once its children are read, so the
    // wildcard is merged here. readProfile merges just the profile's own maps and does not reach
    // into the targets.
    mergeWildcardCodecProfile(target->videoCodecProfiles);
    mergeWildcardCodecProfile(target->videoAudioCodecProfiles);
    profile.transcodeTargetProfiles.push_back(target);
    return true;
}

bool readTranscodeTargetProfiles(const XmlNode& element, ClientProfile& profile) {
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        if (childName != "VideoTranscodeTarget") {
            warnUnrecognized("readTranscodeTargetProfiles", childName);
            continue;
        }
        if (!readTranscodeTargetProfile(*child, profile)) return false;
    }
    return true;
}

}  // namespace

// Splits at commas and spaces and returns at least one item: "a,b" gives "a" and "b", and empty
// text gives one empty item. Separators in a row produce an empty item between them, so "a, b"
// gives three. The profile expansion relies on the result not being empty.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items(1);
    for (char c : text) {
        if (c == ',' || c == ' ')
            items.emplace_back();
        else
            items.back() += c;
    }
    return items;
}

// Text that is neither true nor false is logged and counts as false, so the caller cannot tell it
// from a real false. The name serves only for the log line.
bool parseBooleanSetting(const std::string& name, const std::string& value) {
    if (profileTextEquals(value, "true")) return true;
    if (!profileTextEquals(value, "false")) logMessage(LOG_LEVEL_WARN, "Invalid value for %s: %s", name.c_str(), value.c_str());
    return false;
}

// Parses into a local first, so out keeps its previous value when the text is not a 32-bit
// integer. Callers here ignore the result and depend on that.
bool parseIntegerSetting(const std::string& name, const std::string& value, int32_t& out) {
    int32_t parsed = 0;
    if (!tryParseInt32(value, parsed)) {
        logMessage(LOG_LEVEL_ERROR, "Invalid value: name: '%s' value: %s", name.c_str(), value.c_str());
        return false;
    }
    out = parsed;
    return true;
}

// Expects width, a lower-case x and height: "120x90" gives width 120 and height 90. More or fewer
// than two parts, a part that is not a number, or a size that isSet() rejects leaves out
// unchanged.
bool parseResolutionSetting(const std::string& name, const std::string& value, Resolution& out) {
    const std::vector<std::string> parts = splitAll(value, 'x');
    Resolution parsed;
    if (parts.size() != 2 || !tryParseInt32(parts[0], parsed.width) || !tryParseInt32(parts[1], parsed.height) || !parsed.isSet()) {
        logMessage(LOG_LEVEL_WARN, "Invalid value for %s: %s", name.c_str(), value.c_str());
        return false;
    }
    out = parsed;
    return true;
}

// Splits a name of the form scope.name: "video.level" gives kScopeVideo and "level". There must be
// exactly one dot, so both "level" and "video.a.b" fail.
bool parseLimitationName(const std::string& text, ProfileLimitation& limitation) {
    const std::vector<std::string> parts = splitAll(text, '.');
    if (parts.size() != 2) {
        logMessage(LOG_LEVEL_ERROR, "Invalid attribute value: '%s'", text.c_str());
        return false;
    }
    static const std::map<std::string, int32_t> kScopes = {
        {"part", kScopePart}, {"video", kScopeVideo}, {"audio", kScopeAudio}, {"media", kScopeMedia}, {"photo", kScopeMedia}};
    // The scope is matched without regard to case or surrounding blanks, so the table keys must be
    // lower case. photo is another spelling of media.
    auto scope = kScopes.find(lowerCase(trim(parts[0])));
    if (scope == kScopes.end()) {
        logMessage(LOG_LEVEL_WARN, "Unrecognized scope attribute: '%s'", text.c_str());
        return false;
    }
    const std::string name = trim(parts[1]);
    if (name.empty()) {
        logMessage(LOG_LEVEL_ERROR, "Invalid scope attribute value: '%s'", text.c_str());
        return false;
    }
    // Written after the last check, so a failed call leaves the limitation unchanged. The name
    // keeps the case it has in the file.
    limitation.scope = scope->second;
    limitation.name = name;
    return true;
}

// Returns false without logging and without touching context, leaving the message and the
// treatment of empty text to the caller.
bool parseTranscodeContext(const std::string& text, uint32_t& context) {
    if (profileTextEquals(text, "streaming")) {
        context = kContextStreaming;
    } else if (profileTextEquals(text, "static")) {
        context = kContextStatic;
    } else if (profileTextEquals(text, "all")) {
        context = kContextAll;
    } else {
        return false;
    }
    return true;
}

// Applies one named setting to a profile, overriding what was there. It serves the Settings
// element as well as names sent by clients, so bad input is logged and never fails the call.
void ApplySetting(ClientProfile& profile, const std::string& name, const std::string& value) {
    static const std::map<std::string, uint32_t> kFlags = {{"onlyplainvideoitems", kOnlyPlainVideoItems},
                                                           {"onlystoragefolders", kOnlyStorageFolders},
                                                           {"ignoretranscodebyterangerequests", kIgnoreTranscodeByteRangeRequests},
                                                           {"emitalbumartresources", kEmitAlbumArtResources},
                                                           {"emitsinglephotoresource", kEmitSinglePhotoResource},
                                                           {"directplaystreamselection", kDirectPlayStreamSelection}};
    // Lower-cased once for every comparison below, so names match in any case and new keys must be
    // added in lower case. The original spelling is still passed on for the log.
    const std::string key = lowerCase(name);
    if (auto flag = kFlags.find(key); flag != kFlags.end()) {
        if (parseBooleanSetting(name, value))
            profile.settingsFlags |= flag->second;
        else
            profile.settingsFlags &= ~flag->second;
    } else if (key == "timelinebufferoffset") {
        parseIntegerSetting(name, value, profile.timelineBufferOffset);
    } else if (key == "iconresolution") {
        parseResolutionSetting(name, value, profile.iconResolution);
    } else if (key == "albumartresolution") {
        parseResolutionSetting(name, value, profile.albumArtResolution);
    } else if (key == "albumartpn") {
        profile.albumArtPN = value;
    } else if (key == "randomaccessdatamodel") {
        // Unlike the setting names, the value is compared exactly, so "Full" is unrecognized and
        // the model stays as it was.
        if (value == "full")
            profile.randomAccessDataModel = 0;
        else if (value == "limited")
            profile.randomAccessDataModel = 1;
        else
            logMessage(LOG_LEVEL_WARN, "%s - Unrecognized value for setting %s: %s", "ApplySetting", loggableRequestText(name).c_str(),
                       loggableRequestText(value).c_str());
    } else {
        // A client names settings in its profile extras, and its names reach this line as it sent them.
        logMessage(LOG_LEVEL_WARN, "%s - Unrecognized setting name %s", "ApplySetting", loggableRequestText(name).c_str());
    }
}

// Builds a profile from one Client element, or returns null if the name is missing or a reader
// fails, so callers do not see a half-filled profile.
ClientProfilePtr ClientProfileReader::readProfile(const XmlNode& element) {
    const char* step = "readProfile";
    auto profile = std::make_shared<ClientProfile>();
    profile->name = element.getAttribute("name");
    if (profile->name.empty()) {
        logMessage(LOG_LEVEL_ERROR, "%s - missing name attribute", step);
        return nullptr;
    }
    profile->redirect = element.getAttribute("redirect");
    using Step = bool (*)(const XmlNode&, ClientProfile&);
    // Safe to keep static because it holds plain functions that receive the profile as an
    // argument. The children are handled in document order, and a repeated element runs its reader
    // again on the same profile.
    static const std::map<std::string, Step> kSteps = {{"Identification", readIdentification},
                                                       {"ProtocolInfo", readProtocolInfo},
                                                       {"DeviceDescription", readDeviceDescription},
                                                       {"Settings", readSettings},
                                                       {"DirectPlayProfiles", readMediaProfiles},
                                                       {"TranscodeTargets", readTranscodeTargets},
                                                       {"CodecProfiles", readCodecProfiles},
                                                       {"ContainerProfiles", readContainerProfiles},
                                                       {"TranscodeTargetProfiles", readTranscodeTargetProfiles},
                                                       {"DlnaMediaProfiles", readDlnaMediaProfiles}};
    for (const XmlNodePtr& child : element.getChildElements()) {
        const std::string childName = elementNameOf(*child);
        auto found = kSteps.find(childName);
        if (found == kSteps.end()) {
            warnUnrecognized(step, childName);
            continue;
        }
        if (!found->second(*child, *profile)) {
            logMessage(LOG_LEVEL_ERROR, "%s - unable to read %s element", step, childName.c_str());
            return nullptr;
        }
    }
    // Has to follow the loop: a wildcard entry may come before the codecs it extends, or in
    // another CodecProfiles element, and merging earlier would miss the later ones.
    for (LimitationProfileMap* map : {&profile->videoCodecProfiles, &profile->videoAudioCodecProfiles, &profile->musicCodecProfiles})
        mergeWildcardCodecProfile(*map);
    for (LimitationProfileMap* map : {&profile->videoContainerProfiles, &profile->musicContainerProfiles, &profile->photoContainerProfiles})
        mergeWildcardContainerProfile(*map);
    return profile;
}

// Accepts a Clients root with several Client elements or a single Client as the root. Profiles are
// appended to profiles_ as they succeed, so when a later one fails and false is returned, the
// earlier ones are still in the list.
bool ClientProfileReader::read() {
    // Declared outside the try block so that the document outlives the parsing step and still
    // exists while its nodes are being read.
    std::unique_ptr<XmlDocument> document;
    try {
        document = std::make_unique<XmlDocument>(path_, true);
    } catch (const std::exception& e) {
        logMessage(LOG_LEVEL_ERROR, "Failed to parse %s: %s", path_.c_str(), e.what());
        return false;
    }
    XmlNodePtr root = document->getRootNode();
    // A document without a root gets an empty name, matches neither form and ends in the error at
    // the bottom.
    const std::string rootName = root ? elementNameOf(*root) : std::string();
    if (rootName == "Clients") {
        for (const XmlNodePtr& child : root->getChildElements()) {
            const std::string childName = elementNameOf(*child);
            if (childName != "Client") {
                warnUnrecognized("read", childName);
                continue;
            }
            ClientProfilePtr profile = readProfile(*child);
            if (!profile) return false;
            profiles_.push_back(profile);
        }
        return true;
    }
    if (rootName == "Client") {
        ClientProfilePtr profile = readProfile(*root);
        if (profile) profiles_.push_back(profile);
        return profile != nullptr;
    }
    logMessage(LOG_LEVEL_ERROR, "%s - unrecognized element %s", "read", rootName.c_str());
    return false;
}

}  // namespace vorn::server

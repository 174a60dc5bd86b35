/*
 * Turns the profile changes a client sends as text into directive objects and carries them out on
 * a copy of a profile. parseClientProfileExtras() splits the text at '+',
 * parseClientProfileExtraDirective() takes one "name(arguments)" apart, and the create() of the
 * matching type checks the arguments and returns null to refuse them. applyClientProfileExtras()
 * then clones the profile and runs the apply() methods in the order given, so a later directive
 * sees what an earlier one added. Directives that multiply comma lists check the resulting size
 * before they add anything.
 */
#include "server/decision/ClientProfileExtras.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "server/base/RequestText.h"
#include "server/base/Text.h"
#include "server/base/UrlCoding.h"
#include "server/decision/ClientProfileReader.h"
#include "server/runtime/Log.h"

namespace vorn::server {

namespace {

// uriparser describes a part by two pointers into the parsed text and leaves them null when the
// part is missing; missing and empty parts both come out as "".
std::string uriText(const UriTextRangeA& range) {
    if (!range.first || !range.afterLast) return "";
    return std::string(range.first, range.afterLast);
}

// Splits at every occurrence of any of the separators; adjacent ones leave empty pieces.
std::vector<std::string> splitAtAny(const std::string& text, const std::string& separators) {
    // Starting with one piece means that n separators give n + 1 pieces: "add-settings(a=b)" split
    // at "()" gives "add-settings", "a=b" and "".
    std::vector<std::string> pieces(1);
    for (char c : text) {
        if (separators.find(c) != std::string::npos)
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

// Sorts and drops exact repeats. "AAC,aac" still gives two items; the lookup before a profile is
// added ignores case and keeps the second one out.
std::set<std::string> commaSet(const std::string& text) {
    const std::vector<std::string> items = splitAll(text, ',');
    return {items.begin(), items.end()};
}

bool setHolds(const std::set<std::string>& set, const std::string& text) { return set.count(text) > 0; }

// The names stand in the order in which parseProfileType() numbers them, so both tables must
// change together.
const char* kindName(int32_t type) {
    static const char* const kNames[] = {"video", "music", "photo", "subtitle"};
    return type >= 0 && type <= 3 ? kNames[type] : "";
}

// Compares the whole value instead of testing bits: 3, streaming and static together, has no name
// and gives "".
const char* contextName(uint32_t context) {
    if (context == kContextAll) return "all";
    if (context == kContextStreaming) return "streaming";
    if (context == kContextStatic) return "static";
    return "";
}

// A client's lists multiply: past the bound one request would fill the memory of the process
// (a codec list doubles a target once per codec), so such a directive is not carried out.
bool withinProfileBound(std::size_t existing, std::initializer_list<std::size_t> listSizes, const char* directive) {
    if (withinExpandedProfileBound(existing, listSizes)) return true;
    logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] %s would make more than %zu profiles, ignoring it", directive, kMaxExtraProfiles);
    return false;
}

// An absent argument leaves flag as it was, so the directive's default stands. The result is true
// either way and does not tell whether the argument was there.
bool readFlagArgument(const Arguments& arguments, const char* name, bool& flag) {
    std::string text;
    if (getArgument(arguments, name, text)) flag = parseBooleanSetting(name, text);
    return true;
}

}  // namespace

// On a syntax error parts is left untouched. On success the pieces are copied as written, with
// percent escapes still in place.
bool parseUriParts(const std::string& text, UriParts& parts) {
    UriUriA uri;
    const char* errorPos = nullptr;
    if (uriParseSingleUriA(&uri, text.c_str(), &errorPos) != URI_SUCCESS) return false;
    parts.scheme = uriText(uri.scheme);
    parts.host = uriText(uri.hostText);
    parts.port = uriText(uri.portText);
    parts.query = uriText(uri.query);
    parts.fragment = uriText(uri.fragment);
    parts.path.clear();
    if (uri.absolutePath || (!parts.host.empty() && uri.pathHead)) parts.path = "/";
    for (UriPathSegmentA* segment = uri.pathHead; segment; segment = segment->next) {
        parts.path += uriText(segment->text);
        if (segment->next) parts.path += "/";
    }
    // The segment list belongs to uri, so it can be released only after the loop has copied its
    // texts.
    uriFreeUriMembersA(&uri);
    return true;
}

// Accepts a full address or a bare argument list. With a scheme the parsed query is used;
// otherwise what follows the first '?', or the whole text if there is none, as with
// type=videoProfile&container=mkv.
QueryString QueryString::parse(const std::string& text) {
    QueryString result;
    std::string chosen;
    UriParts parts;
    if (parseUriParts(text, parts) && !parts.scheme.empty()) {
        chosen = parts.query;
    } else {
        const size_t question = text.find('?');
        chosen = question == std::string::npos ? text : text.substr(question + 1);
    }
    if (chosen.empty()) return result;
    result.valid = true;
    for (const std::string& piece : splitAll(chosen, '&')) {
        const std::vector<std::string> pair = splitAll(piece, '=');
        // A piece must hold exactly one '=', so a=b=c makes the result invalid. The loop still
        // goes on and collects the good pairs.
        if (pair.size() != 2) {
            result.valid = false;
            continue;
        }
        // Decoding comes after splitting, so a value can carry '&' or '=' as %26 or %3D. If a name
        // is repeated, the last value wins.
        result.arguments[decodeUriComponent(pair[0])] = decodeUriComponent(pair[1]);
    }
    return result;
}

// Leaves value alone when the name is absent. The create() methods reuse one string for several
// arguments, so the result must be checked before value is read, or the previous argument's text
// would be taken for this one.
bool getArgument(const Arguments& arguments, const std::string& name, std::string& value) {
    auto found = arguments.find(name);
    if (found == arguments.end()) return false;
    value = found->second;
    return true;
}

std::string getArgumentOrEmpty(const Arguments& arguments, const std::string& name) {
    std::string value;
    getArgument(arguments, name, value);
    return value;
}

// The position in the table becomes the type number. On failure type is not written.
bool parseProfileType(const std::string& text, int32_t& type) {
    static const char* const kNames[] = {"videoProfile", "musicProfile", "photoProfile", "subtitleProfile"};
    for (int32_t i = 0; i < 4; ++i)
        if (profileTextEquals(text, kNames[i])) return type = i, true;
    return false;
}

// The position becomes the target number and later the index into the maps array of
// AddLimitationDirective::apply(), so both must keep one order: containers 0 to 2, codecs 3 to 5.
bool parseLimitationTarget(const std::string& text, int32_t& target) {
    static const char* const kNames[] = {"videoContainer", "musicContainer",  "photoContainer",
                                         "videoCodec",     "videoAudioCodec", "musicCodec"};
    for (int32_t i = 0; i < 6; ++i)
        if (profileTextEquals(text, kNames[i])) return target = i, true;
    return false;
}

// The type decides what is required besides the container: videoCodec and audioCodec for video,
// audioCodec for music, a non-empty subtitleCodec for subtitles. The other required arguments need
// only be present, and a video directive may leave out subtitleCodec.
ClientProfileExtraDirectivePtr AddDirectPlayProfileDirective::create(const Arguments& arguments) {
    auto directive = std::make_shared<AddDirectPlayProfileDirective>();
    std::string type;
    if (!getArgument(arguments, "type", type) || !parseProfileType(type, directive->type)) return nullptr;
    if (!getArgument(arguments, "container", directive->container)) return nullptr;
    const int32_t t = directive->type;
    if (t == kVideoProfileType && !getArgument(arguments, "videoCodec", directive->videoCodec)) return nullptr;
    if ((t == kVideoProfileType || t == kMusicProfileType) && !getArgument(arguments, "audioCodec", directive->audioCodec)) return nullptr;
    if (t == kVideoProfileType || t == kSubtitleProfileType) {
        const bool present = getArgument(arguments, "subtitleCodec", directive->subtitleCodec);
        if (t == kSubtitleProfileType && (!present || directive->subtitleCodec.empty())) return nullptr;
    }
    return directive;
}

// Adds a profile for each combination of the listed values that the client does not have yet. For
// video, music and subtitles "*" stands for values already stored, narrowed by the fields before
// it. With mkv/h264/aac and mp4/hevc/ac3 stored, container mkv, videoCodec * and audioCodec opus
// add just mkv/h264/opus, since hevc is not stored with mkv.
void AddDirectPlayProfileDirective::apply(ClientProfile& profile) const {
    const auto containersFrom = [&](const auto& list) {
        if (container != "*") return commaSet(container);
        std::set<std::string> containers;
        for (const auto& entry : list) containers.insert(entry->container);
        return containers;
    };
    switch (type) {
        case kVideoProfileType: {
            const std::set<std::string> containers = containersFrom(profile.directPlayVideoProfiles);
            // The sets must be filled in this order, because a wildcard filters by the sets before
            // it.
            std::set<std::string> videoCodecs, audioCodecs, subtitleCodecs;
            const auto& list = profile.directPlayVideoProfiles;
            if (videoCodec == "*") {
                for (const auto& p : list)
                    if (setHolds(containers, p->container)) videoCodecs.insert(p->videoCodec);
            } else {
                videoCodecs = commaSet(videoCodec);
            }
            if (audioCodec == "*") {
                for (const auto& p : list)
                    if (setHolds(containers, p->container) && setHolds(videoCodecs, p->videoCodec)) audioCodecs.insert(p->audioCodec);
            } else {
                audioCodecs = commaSet(audioCodec);
            }
            if (subtitleCodec == "*") {
                for (const auto& p : list)
                    if (setHolds(containers, p->container) && setHolds(videoCodecs, p->videoCodec) &&
                        setHolds(audioCodecs, p->audioCodec) && !p->subtitleCodec.empty())
                        subtitleCodecs.insert(p->subtitleCodec);
            } else {
                subtitleCodecs = commaSet(subtitleCodec);
            }
            // An empty set would keep the innermost loop below from running at all; the single ""
            // gives profiles without a subtitle codec.
            if (subtitleCodecs.empty()) subtitleCodecs.insert("");
            // The whole product is checked before the first push, so the directive is carried out
            // in full or not at all.
            if (!withinProfileBound(profile.directPlayVideoProfiles.size(),
                                    {containers.size(), videoCodecs.size(), audioCodecs.size(), subtitleCodecs.size()},
                                    "add-direct-play-profile"))
                return;
            // The lookup treats an empty audio or subtitle codec as open: with s empty, a stored
            // mkv/h264/aac/srt already counts as mkv/h264/aac, and no second profile is added.
            for (const auto& c : containers)
                for (const auto& v : videoCodecs)
                    for (const auto& a : audioCodecs)
                        for (const auto& s : subtitleCodecs)
                            if (!profile.findDirectPlayVideoProfile(c, v, a, s))
                                profile.directPlayVideoProfiles.push_back(
                                    std::make_shared<AudioVideoProfile>(AudioVideoProfile{c, v, a, s}));
            break;
        }
        case kMusicProfileType: {
            const std::set<std::string> containers = containersFrom(profile.directPlayMusicProfiles);
            std::set<std::string> codecs;
            if (audioCodec == "*") {
                for (const auto& p : profile.directPlayMusicProfiles)
                    if (setHolds(containers, p->container)) codecs.insert(p->audioCodec);
            } else {
                codecs = commaSet(audioCodec);
            }
            if (!withinProfileBound(profile.directPlayMusicProfiles.size(), {containers.size(), codecs.size()}, "add-direct-play-profile"))
                return;
            for (const auto& c : containers)
                for (const auto& a : codecs)
                    if (!profile.findDirectPlayMusicProfile(c, a))
                        profile.directPlayMusicProfiles.push_back(std::make_shared<AudioVideoProfile>(AudioVideoProfile{c, "", a, ""}));
            break;
        }
        case kPhotoProfileType:
            // The items are used as listed, without a set. A repeated container counts twice
            // against the bound but is added once, as the lookup finds the profile pushed just
            // before.
            if (!withinProfileBound(profile.directPlayPhotoProfiles.size(), {splitAll(container, ',').size()}, "add-direct-play-profile"))
                return;
            for (const std::string& c : splitAll(container, ','))
                if (!profile.findDirectPlayPhotoProfile(c))
                    profile.directPlayPhotoProfiles.push_back(std::make_shared<PhotoProfile>(PhotoProfile{c}));
            break;
        case kSubtitleProfileType: {
            const std::set<std::string> containers = containersFrom(profile.directPlaySubtitleProfiles);
            std::set<std::string> codecs;
            if (subtitleCodec == "*") {
                for (const auto& p : profile.directPlaySubtitleProfiles)
                    if (setHolds(containers, p->container)) codecs.insert(p->subtitleCodec);
            } else {
                codecs = commaSet(subtitleCodec);
            }
            if (!withinProfileBound(profile.directPlaySubtitleProfiles.size(), {containers.size(), codecs.size()},
                                    "add-direct-play-profile"))
                return;
            for (const auto& c : containers)
                for (const auto& s : codecs)
                    if (!profile.findDirectPlaySubtitleProfile(c, s))
                        profile.directPlaySubtitleProfiles.push_back(std::make_shared<AudioVideoProfile>(AudioVideoProfile{c, "", "", s}));
            break;
        }
        default: break;
    }
}

// The argument names and the fields cross over: the argument "scope" picks the map and goes to
// target, while the field scope is read out of "name" by parseLimitationName().
ClientProfileExtraDirectivePtr AddLimitationDirective::create(const Arguments& arguments) {
    auto directive = std::make_shared<AddLimitationDirective>();
    std::string text;
    if (!getArgument(arguments, "scope", text) || !parseLimitationTarget(text, directive->target)) return nullptr;
    if (!getArgument(arguments, "scopeName", directive->scopeName)) return nullptr;
    if (!getArgument(arguments, "type", text)) return nullptr;
    static const std::pair<const char*, uint32_t> kOperations[] = {{"match", kOperationMatch},
                                                                   {"notMatch", kOperationNotMatch},
                                                                   {"upperBound", kOperationUpperBound},
                                                                   {"lowerBound", kOperationLowerBound}};
    bool known = false;
    for (const auto& [word, operation] : kOperations)
        if (profileTextEquals(text, word)) directive->operation = operation, known = true;
    if (!known) {
        logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Unknown limitation operation %s", loggableRequestText(text).c_str());
        return nullptr;
    }
    ProfileLimitation parsed;
    if (!getArgument(arguments, "name", text) || !parseLimitationName(text, parsed)) return nullptr;
    directive->scope = parsed.scope;
    directive->name = parsed.name;
    directive->hasValue = getArgument(arguments, "value", directive->value);
    getArgument(arguments, "substring", directive->substring);
    getArgument(arguments, "regex", directive->regexText);
    // value counts as given even when it is empty, while substring and regex count only when they
    // hold text. value=5 with regex=^a gives 1 + 0 + 1 = 2 and is refused, and so is a directive
    // with none of them.
    if (int(directive->hasValue) + int(!directive->substring.empty()) + int(!directive->regexText.empty()) != 1) {
        logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Limitations must specify exactly one of value, substring and regex attributes");
        return nullptr;
    }
    // Compiled here too, so that a client's bad or oversized expression drops only its directive.
    if (!directive->regexText.empty()) {
        std::string error;
        // The compiled result is dropped here; the directive keeps the text, and apply() compiles
        // it again for the limitation it builds.
        if (!ProfileRegex::compile(directive->regexText, &error)) {
            logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Invalid regex %s: %s", loggableRequestText(directive->regexText).c_str(),
                       loggableRequestText(error).c_str());
            return nullptr;
        }
    }
    readFlagArgument(arguments, "isRequired", directive->isRequired);
    readFlagArgument(arguments, "replace", directive->replace);
    return directive;
}

void AddLimitationDirective::apply(ClientProfile& profile) const {
    // A new record on each call keeps two profiles that receive the same directive from sharing a
    // limitation.
    auto limitation = std::make_shared<ProfileLimitation>();
    limitation->scope = scope;
    limitation->operation = operation;
    limitation->name = name;
    limitation->value = value;
    limitation->hasValue = hasValue;
    limitation->substring = substring;
    limitation->isRequired = isRequired;
    if (!regexText.empty()) limitation->regex = ProfileRegex::compile(regexText);
    // A limitation by substring or regex has no value to classify and is marked as text.
    limitation->valueType = hasValue ? classifyValueText(value) : kValueText;

    // Indexed by target, so the order must be that of the names in parseLimitationTarget(). The
    // range test has to come before the lookup.
    LimitationProfileMap* maps[] = {&profile.videoContainerProfiles, &profile.musicContainerProfiles,  &profile.photoContainerProfiles,
                                    &profile.videoCodecProfiles,     &profile.videoAudioCodecProfiles, &profile.musicCodecProfiles};
    if (target < 0 || target > 5) return;
    LimitationProfileMap& map = *maps[target];
    // Holds because the container targets are numbered before the codec ones.
    const bool isContainer = target <= kPhotoContainerTarget;
    std::shared_ptr<LimitationProfile> entry = isContainer ? findContainerProfile(map, scopeName) : findCodecProfile(map, scopeName);
    // A new entry has to be stored in the map as well, or the limitation added below would be lost
    // with the local pointer.
    if (!entry) {
        entry = std::make_shared<LimitationProfile>();
        map[scopeName] = entry;
    }
    // Removes limitations of the same scope and name whatever their operation: a new upper bound
    // on bitrate also drops a lower bound on it. This must run before the push, or the new
    // limitation would be removed too.
    if (replace) {
        auto& list = entry->limitations;
        list.erase(
            std::remove_if(list.begin(), list.end(), [&](const ProfileLimitationPtr& l) { return l->scope == scope && l->name == name; }),
            list.end());
    }
    entry->limitations.push_back(limitation);
    // A limit for one named container or codec ends here; a change to the "*" entry goes on to the
    // merge step for its kind of map.
    if (scopeName != "*") return;
    if (isContainer)
        mergeWildcardContainerProfile(map);
    else
        mergeWildcardCodecProfile(map);
}

// append chooses the type and with it insertProfile(), which decides where new profiles go. Only
// the video type is accepted, and an audio or subtitle codec must be named.
ClientProfileExtraDirectivePtr AddTranscodeTargetCodecDirective::create(const Arguments& arguments, bool append) {
    std::shared_ptr<AddTranscodeTargetCodecDirective> directive =
        append ? std::make_shared<AppendTranscodeTargetCodecDirective>() : std::make_shared<AddTranscodeTargetCodecDirective>();
    std::string text;
    if (!getArgument(arguments, "type", text) || !parseProfileType(text, directive->type) || directive->type != kVideoProfileType)
        return nullptr;
    if (!getArgument(arguments, "context", text) || !parseTranscodeContext(text, directive->context)) return nullptr;
    if (!getArgument(arguments, "protocol", directive->protocol)) return nullptr;
    const std::string audio = getArgumentOrEmpty(arguments, "audioCodec");
    std::string subtitle = getArgumentOrEmpty(arguments, "subtitleCodec");
    // subtitleFormat is a second name for the same argument, read when subtitleCodec is absent or
    // empty.
    if (subtitle.empty()) subtitle = getArgumentOrEmpty(arguments, "subtitleFormat");
    if (audio.empty() && subtitle.empty()) return nullptr;
    // One of the two texts may be empty here; apply() passes over empty items.
    directive->audioCodecs = splitAll(audio, ',');
    directive->subtitleCodecs = splitAll(subtitle, ',');
    return directive;
}

// apply() calls this once per new profile, so a batch lands in reverse: p1, p2 with copies c1, c2
// become c2, c1, p1, p2.
void AddTranscodeTargetCodecDirective::insertProfile(std::vector<AudioVideoProfilePtr>& profiles,
                                                     const AudioVideoProfilePtr& profile) const {
    profiles.insert(profiles.begin(), profile);
}

// Here the batch keeps its order: p1, p2, c1, c2.
void AppendTranscodeTargetCodecDirective::insertProfile(std::vector<AudioVideoProfilePtr>& profiles,
                                                        const AudioVideoProfilePtr& profile) const {
    profiles.push_back(profile);
}

// Extends an existing target and does nothing when none matches. For a codec the target lacks, its
// profiles are copied with that codec in the given slot and the originals stay. One profile with
// aac, given audio ac3 and subtitle srt, grows to 2 and then 4: aac and ac3, each with and without
// srt.
void AddTranscodeTargetCodecDirective::apply(ClientProfile& profile) const {
    TranscodeAudioVideoProfilePtr target = profile.findVideoTranscodeTarget(context, protocol);
    if (!target) return;
    const auto addCodecs = [&](const std::vector<std::string>& codecs, std::string AudioVideoProfile::*slot) {
        for (const std::string& codec : codecs) {
            if (codec.empty()) continue;
            bool present = false;
            for (const auto& p : target->profiles) present = present || profileTextEquals((*p).*slot, codec);
            // One profile with this codec is enough to skip it, even if the others lack it.
            if (present) continue;
            // There will be as many copies as profiles, so this asks whether doubling fits: 512 +
            // 512 = 1024 passes, 513 + 513 does not. The return leaves just the lambda: codecs
            // already added stay, and subtitle codecs are still tried after the audio ones stop.
            if (!withinProfileBound(target->profiles.size(), {target->profiles.size()}, "add-transcode-target-codec")) return;
            // The copies are gathered apart, since inserting into the vector while walking it
            // would invalidate the loop's iterators.
            std::vector<AudioVideoProfilePtr> made;
            for (const auto& p : target->profiles) {
                auto copy = std::make_shared<AudioVideoProfile>(*p);
                (*copy).*slot = codec;
                made.push_back(copy);
            }
            for (const auto& p : made) insertProfile(target->profiles, p);
        }
    };
    // Audio goes first, so that the subtitle copies are made from the new audio profiles as well.
    addCodecs(audioCodecs, &AudioVideoProfile::audioCodec);
    addCodecs(subtitleCodecs, &AudioVideoProfile::subtitleCodec);
}

// Context, protocol and a non-empty container are required for each type, though protocol may be
// empty text. The switch then checks the codecs by type.
ClientProfileExtraDirectivePtr AddTranscodeTargetDirective::create(const Arguments& arguments) {
    auto directive = std::make_shared<AddTranscodeTargetDirective>();
    std::string text;
    if (!getArgument(arguments, "type", text) || !parseProfileType(text, directive->type)) return nullptr;
    if (!getArgument(arguments, "context", text) || !parseTranscodeContext(text, directive->context)) return nullptr;
    if (!getArgument(arguments, "protocol", directive->protocol)) return nullptr;
    directive->container = getArgumentOrEmpty(arguments, "container");
    if (directive->container.empty()) return nullptr;
    directive->videoCodec = getArgumentOrEmpty(arguments, "videoCodec");
    const std::string audio = getArgumentOrEmpty(arguments, "audioCodec");
    const std::string subtitle = getArgumentOrEmpty(arguments, "subtitleCodec");
    // Without an argument the list stays empty and skips splitAll(), because the checks below
    // count items.
    if (!audio.empty()) directive->audioCodecs = splitAll(audio, ',');
    if (!subtitle.empty()) directive->subtitleCodecs = splitAll(subtitle, ',');
    switch (directive->type) {
        case kVideoProfileType:
            if (directive->videoCodec.empty()) return nullptr;
            break;
        case kMusicProfileType:
            // Music and subtitle targets take exactly one codec: audioCodec=aac,ac3 has two items
            // and is refused for music, while a video target may list several.
            if (directive->audioCodecs.size() != 1 || !directive->subtitleCodecs.empty()) return nullptr;
            break;
        case kSubtitleProfileType:
            if (!directive->videoCodec.empty() || !directive->audioCodecs.empty() || directive->subtitleCodecs.size() != 1) return nullptr;
            break;
        default: break;
    }
    return directive;
}

// Adds a target but does not replace one. The lookup goes by overlap, so a stored target for
// kContextAll and "*" blocks a new one for streaming and http. For photos one stored target is
// enough, whatever its context.
void AddTranscodeTargetDirective::apply(ClientProfile& profile) const {
    const bool exists = type == kVideoProfileType   ? profile.findVideoTranscodeTarget(context, protocol) != nullptr
                        : type == kMusicProfileType ? profile.findMusicTranscodeTarget(context, protocol) != nullptr
                        : type == kPhotoProfileType ? profile.getPhotoTranscodeTarget() != nullptr
                                                    : profile.findSubtitleTranscodeTarget(context, protocol) != nullptr;
    if (exists) {
        logMessage(LOG_LEVEL_ERROR, "[ClientProfileExtra] %s transcode target already exists for %s %s", kindName(type),
                   contextName(context), loggableRequestText(protocol).c_str());
        return;
    }
    // A photo target has one container and no protocol or codec lists, so it is finished before
    // the combinations are built.
    if (type == kPhotoProfileType) {
        auto target = std::make_shared<TranscodePhotoProfile>();
        target->context = context;
        target->photoProfile = std::make_shared<PhotoProfile>(PhotoProfile{container});
        profile.photoTranscodeTargets.push_back(target);
        return;
    }
    // Starts from 0 because the list belongs to the new target. An empty codec list counts as 1
    // because it becomes a single "" below: 3 audio codecs without subtitles make 3 profiles.
    if (!withinProfileBound(0, {std::max<std::size_t>(audioCodecs.size(), 1), std::max<std::size_t>(subtitleCodecs.size(), 1)},
                            "add-transcode-target"))
        return;
    auto target = std::make_shared<TranscodeAudioVideoProfile>();
    target->context = context;
    target->protocol = protocol;
    const std::vector<std::string> audio = audioCodecs.empty() ? std::vector<std::string>{""} : audioCodecs;
    const std::vector<std::string> subtitles = subtitleCodecs.empty() ? std::vector<std::string>{""} : subtitleCodecs;
    for (const auto& a : audio)
        for (const auto& s : subtitles)
            target->profiles.push_back(std::make_shared<AudioVideoProfile>(AudioVideoProfile{container, videoCodec, a, s}));
    // Must be a reference, so that the push reaches the profile's own list and not a copy.
    auto& list = type == kVideoProfileType   ? profile.videoTranscodeTargets
                 : type == kMusicProfileType ? profile.musicTranscodeTargets
                                             : profile.subtitleTranscodeTargets;
    list.push_back(target);
}

// Refuses nothing: the arguments are taken over unchecked and go to ApplySetting() one by one when
// the directive is applied.
ClientProfileExtraDirectivePtr AddSettingsDirective::create(const Arguments& arguments) {
    auto directive = std::make_shared<AddSettingsDirective>();
    directive->settings.assign(arguments.begin(), arguments.end());
    return directive;
}

void AddSettingsDirective::apply(ClientProfile& profile) const {
    for (const auto& [name, value] : settings) ApplySetting(profile, name, value);
}

// Two brackets in total give the three pieces, so a bracket inside a value must be sent as %28 or
// %29, which is decoded after this split. One directive is appended on success; on failure the
// vector is unchanged.
bool parseClientProfileExtraDirective(const std::string& text, std::vector<ClientProfileExtraDirectivePtr>& directives) {
    const std::vector<std::string> pieces = splitAtAny(text, "()");
    if (pieces.size() != 3) {
        logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Invalid directive: %s", loggableRequestText(text).c_str());
        return false;
    }
    const std::string& name = pieces[0];
    const QueryString query = QueryString::parse(pieces[1]);
    if (!query.valid) {
        logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Invalid %s directive query string: %s", loggableRequestText(name).c_str(),
                   loggableRequestText(pieces[1]).c_str());
        return false;
    }
    const std::string lower = lowerCase(name);
    ClientProfileExtraDirectivePtr directive;
    if (lower == "add-direct-play-profile") {
        directive = AddDirectPlayProfileDirective::create(query.arguments);
    } else if (lower == "add-limitation") {
        directive = AddLimitationDirective::create(query.arguments);
    } else if (lower == "add-transcode-target-audio-codec" || lower == "add-transcode-target-codec") {
        directive = AddTranscodeTargetCodecDirective::create(query.arguments, false);
    } else if (lower == "append-transcode-target-audio-codec" || lower == "append-transcode-target-codec") {
        directive = AddTranscodeTargetCodecDirective::create(query.arguments, true);
    } else if (lower == "add-transcode-target") {
        directive = AddTranscodeTargetDirective::create(query.arguments);
    } else if (lower == "add-settings") {
        directive = AddSettingsDirective::create(query.arguments);
    } else {
        logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Unrecognized directive %s", loggableRequestText(name).c_str());
    }
    // Null means an unknown name or arguments that create() refused.
    if (!directive) return false;
    directives.push_back(directive);
    return true;
}

// A bad directive is logged and skipped, so it does not cost the client the others, and the result
// is true either way. As '+' separates directives, an argument has to carry it as %2B.
bool parseClientProfileExtras(const std::string& value, std::vector<ClientProfileExtraDirectivePtr>& directives) {
    for (const std::string& piece : splitAll(value, '+')) {
        // Counts the directives accepted so far, including those in the vector before the call;
        // refused pieces do not use up the limit.
        if (directives.size() >= kMaxProfileExtraDirectives) {
            logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Too many directives, ignoring the rest");
            break;
        }
        if (!parseClientProfileExtraDirective(piece, directives)) logMessage(LOG_LEVEL_WARN, "[ClientProfileExtra] Ignoring directive");
    }
    return true;
}

// The given profile may be shared, so only the clone is changed. Order matters: with no matching
// target stored, add-transcode-target followed by append-transcode-target-codec extends the new
// target, while the other way round the codec directive finds nothing to extend.
ClientProfilePtr applyClientProfileExtras(const std::vector<ClientProfileExtraDirectivePtr>& directives, const ClientProfile& profile) {
    ClientProfilePtr copy = profile.clone();
    for (const auto& directive : directives) directive->apply(*copy);
    return copy;
}

}  // namespace vorn::server

/*
 * Builds the directories the widget shows from the server details and now-playing record in the
 * shared keychain and from the hubs document the server returns. A fetch reads the keychain, adds
 * a now-playing directory when there is a usable record, then requests the hubs and adds a
 * directory for each chosen hub that yields items. The blocking fetch refuses to run on the main
 * thread; the completion form runs it on the global queue and reports on the main queue. Fetches
 * share one URL session but no results.
 */
#include "app/widgetdata/VNExtensionDataSource.h"

#include "app/widgetdata/VNExtensionSharedKeychain.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/log/LogFacility.h"
#include "platform/net/URLSession.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <condition_variable>
#include <mutex>

using platform::foundation::XMLDocument;
using platform::foundation::XMLElement;
using platform::foundation::XMLNode;

namespace {

constexpr double kHubRequestTimeout = 10;

// The lookup key is the context in parentheses followed by the text, for example "(Top shelf
// title)%@ on %@". The plain text is the fallback value, and is returned directly when there is no
// main bundle.
std::string localized(const std::string& text, const std::string& context) {
    auto bundle = platform::foundation::Bundle::mainBundle();
    return bundle ? bundle->localizedStringForKeyValueTable("(" + context + ")" + text, text) : text;
}

// Fills each "%@" in turn.
std::string fill(std::string format, const std::vector<std::string>& values) {
    size_t next = 0;
    for (const auto& value : values) {
        auto at = format.find("%@", next);
        if (at == std::string::npos) break;
        format.replace(at, 2, value);
        // The search resumes after the inserted value, so a "%@" inside a hub or server title is
        // kept as text. Filling "%@ on %@" with "Movies" and "Den" resumes at 6 and gives "Movies
        // on Den". Surplus values are ignored, and surplus placeholders stay.
        next = at + value.size();
    }
    return format;
}

// Created on first use and kept for the life of the process. It has a serial queue of its own,
// separate from the global queue where the completion form blocks while it waits for the response.
std::shared_ptr<platform::net::URLSession> hubSession() {
    static auto session = platform::net::URLSession::sessionWithConfiguration(
        platform::net::URLSessionConfiguration::ephemeralSessionConfiguration(),
        platform::dispatch::DispatchQueue::createSerial("com.vornapp.VNExtensionDataSource"));
    return session;
}

// The match is case-sensitive and covers only the prefix; nothing after the scheme is checked.
bool isWebURL(const std::string& text) { return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0; }

}  // namespace

std::optional<std::string> VNExtensionDataSource::URIScheme() { return VNExtensionSharedKeychain::URIScheme(); }
std::string VNExtensionDataSource::keychainName() { return VNExtensionSharedKeychain::keychainName(); }
std::string VNExtensionDataSource::keychainAccessGroup() { return VNExtensionSharedKeychain::keychainAccessGroup(); }

std::optional<std::string> VNExtensionDataSource::lastMediaTypeString() {
    return VNExtensionSharedKeychain::keychain().stringForKey(VNExtensionKeychainLastMediaTypeKey);
}

// Parses leading whitespace, one optional sign and then digits, stopping at the first other
// character: " 42abc" gives 42. Missing text or text without digits gives 0, and values beyond 32
// bits are clamped to the nearest limit.
int32_t VNExtensionDataSource::integerValue(const std::optional<std::string>& text) {
    if (!text) return 0;
    size_t i = 0;
    while (i < text->size() && std::isspace(static_cast<unsigned char>((*text)[i]))) ++i;
    bool negative = false;
    if (i < text->size() && ((*text)[i] == '-' || (*text)[i] == '+')) negative = (*text)[i++] == '-';
    int64_t value = 0;
    for (; i < text->size() && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
        value = value * 10 + ((*text)[i] - '0');
        // Stopping once past 2147483648 keeps the 64-bit value from overflowing on a long run of
        // digits. That bound is one above INT32_MAX, so the magnitude of INT32_MIN still parses
        // exactly.
        if (value > int64_t(INT32_MAX) + 1) break;
    }
    if (negative) value = -value;
    return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Turns "2021-03-07" into "Mar 7, 2021"; the day loses its leading zero. Text after the tenth
// character is ignored, so a full timestamp works as well. Month names are fixed English and don't
// go through localization.
std::optional<std::string> VNExtensionDataSource::dayText(const std::string& isoDay) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (isoDay.size() < 10 || isoDay[4] != '-' || isoDay[7] != '-') return std::nullopt;
    // Checking each digit position first means the std::stoi calls below can't throw.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (!std::isdigit(static_cast<unsigned char>(isoDay[i]))) return std::nullopt;
    }
    int month = std::stoi(isoDay.substr(5, 2));
    int day = std::stoi(isoDay.substr(8, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return std::string(months[month - 1]) + " " + std::to_string(day) + ", " + isoDay.substr(0, 4);
}

// The key follows the action word directly, so its own leading slash separates the two: key
// "/library/metadata/7" and type "movie" end in "://preplay/library/metadata/7#movie" for display,
// or "://play/library/metadata/7#movie" for playback.
std::string VNExtensionDataSource::URLForTypeKeyDisplay(const std::string& type, const std::string& key, bool display) {
    return URIScheme().value_or("") + "://" + (display ? "preplay" : "play") + key + "#" + type;
}

std::string VNExtensionDataSource::titleForTypeElement(const std::string& type, const XMLElement& element) {
    auto attribute = [&](const char* name) { return element.attributeForName(name); };
    if (type == "episode") {
        std::optional<std::string> prefix;
        auto parentIndex = attribute("parentIndex");
        auto index = attribute("index");
        // Season and episode numbers are used only as a pair. If either is missing, the air date
        // takes the prefix's place, and if that is missing or malformed there is no prefix.
        if (parentIndex && index) {
            prefix = fill("S%@ • E%@", {*parentIndex, *index});
        } else if (auto day = attribute("originallyAvailableAt")) {
            prefix = dayText(*day);
        }
        std::string title;
        // Missing parts are skipped together with their separator. Season 2, episode 5, titled
        // "Pilot" of "Show" gives "S2 • E5 - Pilot - Show"; without the numbers and date it is
        // "Pilot - Show".
        for (const auto& part : {prefix, attribute("title"), attribute("grandparentTitle")}) {
            if (!part) continue;
            if (!title.empty()) title += " - ";
            title += *part;
        }
        return title;
    }
    if (type == "season") return fill("Season %@", {attribute("index").value_or("")});
    if (type == "album") return fill("%@ - %@", {attribute("parentTitle").value_or(""), attribute("title").value_or("")});
    return attribute("title").value_or("");
}

VNExtensionDataItemPtr VNExtensionDataSource::buildContentItemWithElement(const XMLElement& element, const std::string& serverURI,
                                                                          const std::string& serverToken, bool continueWatching) {
    auto type = element.attributeForName("type");
    // An element without a type makes no item, since the title, the image and both links depend on
    // it. hub skips the null result.
    if (!type) return nullptr;
    auto item = std::make_shared<VNExtensionDataItem>();
    std::string identifier = element.attributeForName("key").value_or("");
    // A container's key names its children, and the app opens the first item a link's path
    // loads: kept, a season would open as its first episode and a show as its first season.
    if (*type == "album" || *type == "artist" || *type == "season" || *type == "show") {
        // The 9 is the length of "/children". This must happen before the identifier is stored and
        // the links are built, because all three use the trimmed form:
        // "/library/metadata/7/children" becomes "/library/metadata/7".
        for (auto at = identifier.find("/children"); at != std::string::npos; at = identifier.find("/children")) identifier.erase(at, 9);
    }
    item->identifier = identifier;
    item->type = *type;
    item->title = titleForTypeElement(*type, element);
    item->continueWatching = continueWatching;
    // The attributes are divided down by 1000, dropping the remainder: "5400999" becomes 5400. A
    // missing attribute becomes 0, so items built here always have a duration and a position.
    item->duration = integerValue(element.attributeForName("duration")) / 1000;
    item->currentPosition = integerValue(element.attributeForName("viewOffset")) / 1000;
    item->playURL = URLForTypeKeyDisplay(*type, identifier, false);
    item->displayURL = URLForTypeKeyDisplay(*type, identifier, true);
    item->hasPlayedToEnd = integerValue(element.attributeForName("viewCount")) > 0 ? 1 : 0;
    // Continue-watching takes precedence over the type, so an episode in that hub uses "art" and
    // not "grandparentThumb". A missing attribute leaves the image unset; no other attribute is
    // tried.
    const char* image = continueWatching ? "art" : *type == "season" ? "parentThumb" : *type == "episode" ? "grandparentThumb" : "thumb";
    item->imageURLString = element.attributeForName(image);
    item->serverURI = serverURI;
    item->serverToken = serverToken;
    return item;
}

VNExtensionDataDirectoryPtr VNExtensionDataSource::hub(const std::string& hubTitle, const std::vector<XMLNode>& elements, size_t maxCount,
                                                       const std::string& serverURI, const std::string& serverToken,
                                                       const std::string& serverTitle, bool continueWatching) {
    std::vector<VNExtensionDataItemPtr> items;
    // Only elements take a place: a server that puts each item on its own line (ours does) sends a
    // whitespace text between every two items, and counting those would halve every hub.
    size_t visited = 0;
    for (const auto& node : elements) {
        if (visited == maxCount) break;
        if (!node.isElement()) continue;
        // The count covers elements visited, not items built. With a maximum of 3 and one untyped
        // element among the first three, the hub gives 2 items and does not look further for a
        // replacement. A maximum of 0 gives no directory.
        ++visited;
        if (auto item = buildContentItemWithElement(node.asElement(), serverURI, serverToken, continueWatching)) {
            items.push_back(std::move(item));
        }
    }
    // Null stands for a hub with nothing to show; appendDirectoriesFromHubsDocument leaves such
    // hubs out.
    if (items.empty()) return nullptr;
    auto directory = std::make_shared<VNExtensionDataDirectory>();
    // The identifier is the hub's title as the server sent it, not its hubIdentifier. Directory
    // equality compares this value, then the items.
    directory->identifier = hubTitle;
    // Placeholders are filled strictly from left to right, so a translation has to keep the hub
    // title before the server title.
    directory->title = fill(localized("%@ on %@", "Top shelf title"), {hubTitle, serverTitle});
    directory->items = std::move(items);
    return directory;
}

// Wraps the record in a directory with a single item, so playing music takes the same form as a
// server hub. Both links open the full-screen player, and the item has no duration, position or
// played flag.
VNExtensionDataDirectoryPtr VNExtensionDataSource::hubForNowPlayingWithInfo(const VNExtensionNowPlayingInfo& info,
                                                                            const std::string& serverURI, const std::string& serverToken) {
    auto item = std::make_shared<VNExtensionDataItem>();
    item->identifier = "nowPlayingItem";
    item->type = "nowPlayingItem";
    // With an artist but no title the artist alone names the entry.
    item->title = info.title() ? *info.title() : info.artist().value_or("");
    const std::string link = URIScheme().value_or("") + "://fullScreenPlayer";
    item->displayURL = link;
    item->playURL = link;
    item->imageURLString = info.imageURL();
    item->serverURI = serverURI;
    item->serverToken = serverToken;
    auto directory = std::make_shared<VNExtensionDataDirectory>();
    directory->identifier = "Now Playing";
    directory->title = localized("Now Playing", "Title for currently playing music in top shelf / today widget");
    directory->items = {item};
    return directory;
}

// Adds to whatever result already holds, in this order: continue-watching hubs, hubs matching the
// preferred media type, then the remaining on-deck and recent hubs. Hubs with other identifiers
// are ignored.
void VNExtensionDataSource::appendDirectoriesFromHubsDocument(std::vector<VNExtensionDataDirectoryPtr>& result, const XMLDocument& document,
                                                              size_t maxCount, const std::optional<std::string>& preferredMediaType,
                                                              const std::string& serverURI, const std::string& serverToken,
                                                              const std::string& serverTitle) {
    std::vector<std::string> identifiers;
    for (const auto& node : document.nodesForXPath("//MediaContainer/Hub")) {
        if (auto id = node.asElement().attributeForName("hubIdentifier")) identifiers.push_back(*id);
    }
    // Stays unset for a missing or unknown media type, and the hubs then keep the order of the two
    // queries below. For television, on-deck is preferred when the document has that hub,
    // otherwise recent television.
    std::optional<std::string> preferred;
    if (preferredMediaType == "television") {
        preferred = std::find(identifiers.begin(), identifiers.end(), "home.ondeck") != identifiers.end() ? "home.ondeck"
                                                                                                          : "home.television.recent";
    } else if (preferredMediaType == "movie") {
        preferred = "home.movies.recent";
    } else if (preferredMediaType == "music") {
        preferred = "home.music.recent";
    }
    auto directoryOf = [&](const XMLNode& node, bool continueWatching) {
        auto element = node.asElement();
        return hub(element.attributeForName("title").value_or(""), element.children(), maxCount, serverURI, serverToken, serverTitle,
                   continueWatching);
    };
    for (const auto& node : document.nodesForXPath("//MediaContainer/Hub[@hubIdentifier='home.continue']")) {
        auto directory = directoryOf(node, true);
        if (!directory) continue;
        result.push_back(directory);
        // Once a continue-watching directory is shown, music loses its priority and its recent hub
        // takes its ordinary place. Television and movie preferences are kept.
        if (preferred == "home.music.recent") preferred.reset();
    }
    // Preferred hubs go in after the now-playing and continue-watching directories. With those two
    // present this is 2: on-deck is appended at 2, then a preferred "home.movies.recent" is
    // inserted at 2 and moves on-deck to 3. Advancing the index keeps several matches in document
    // order.
    size_t insertion = result.size();
    for (const char* path :
         {"//MediaContainer/Hub[@hubIdentifier='home.ondeck']", "//MediaContainer/Hub[contains(@hubIdentifier, '.recent')]"}) {
        for (const auto& node : document.nodesForXPath(path)) {
            auto directory = directoryOf(node, false);
            if (!directory) continue;
            if (preferred && node.asElement().attributeForName("hubIdentifier") == preferred) {
                result.insert(result.begin() + std::ptrdiff_t(insertion++), directory);
            } else {
                result.push_back(directory);
            }
        }
    }
}

std::vector<VNExtensionDataDirectoryPtr> VNExtensionDataSource::topShelfItemsMaxCountPerHubPreferLastMediaType(size_t maxCount,
                                                                                                               bool preferLastMediaType) {
    // The function blocks until the response arrives, which would freeze the main thread, so it
    // logs and returns nothing there.
    if (platform::dispatch::RunLoop::main().isCurrent()) {
        VN_LOG_ERROR("VNExtensionDataSource: the synchronous fetch was called on the main thread");
        return {};
    }
    auto keychain = VNExtensionSharedKeychain::keychain();
    std::optional<std::string> serverURL, serverName, serverToken;
    {
        // The address, name and token belong together and are used together below, so they are
        // read within one lock scope. The scope closes before the request starts, so the lock is
        // not held during the network wait.
        VNExtensionSharedKeychain::UnitLock unit(false);
        serverURL = keychain.stringForKey(VNExtensionKeychainServerURLKey);
        serverName = keychain.stringForKey(VNExtensionKeychainServerNameKey);
        serverToken = keychain.stringForKey(VNExtensionKeychainServerTokenKey);
    }
    auto lastMediaType = keychain.stringForKey(VNExtensionKeychainLastMediaTypeKey);
    // Without all three values and a web address nothing is returned, not even the now-playing
    // entry, which needs the address and token for its item.
    if (!serverName || !serverURL || !serverToken || !isWebURL(*serverURL)) {
        VN_LOG_WARNING("Warning: VNExtensionDataSource doesn't have enough information from the keychain to operate.");
        return {};
    }

    std::vector<VNExtensionDataDirectoryPtr> result;
    // Added before the request, so this entry comes first and is still returned when the server
    // can't be reached. Data that doesn't decode to a now-playing record is passed over.
    if (auto data = keychain.dataForKey(VNExtensionKeychainNowPlayingInfoKey); data && !data->empty()) {
        if (auto info = VNExtensionUnarchive(*data).objectAs<VNExtensionNowPlayingInfo>()) {
            result.push_back(hubForNowPlayingWithInfo(*info, *serverURL, *serverToken));
        }
    }

    platform::net::URLRequest request;
    request.URL = *serverURL + "/hubs?excludeFields=summary&excludePhotos=1";
    // The token goes as a header, so it never lands in a URL that a proxy or a log keeps.
    request.setValueForHTTPHeaderField(*serverToken, "X-Vorn-Token");
    request.timeoutInterval = kHubRequestTimeout;

    struct Wait {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared with the handler, so the mutex and condition variable outlive this function's return:
    // the waiting thread can finish while the handler is still releasing the lock.
    auto wait = std::make_shared<Wait>();
    const std::optional<std::string> preferred = preferLastMediaType ? lastMediaType : std::nullopt;
    auto task = hubSession()->dataTaskWithRequest(
        request,
        [&, wait](const std::string& body, const std::optional<platform::net::HTTPURLResponse>& response, platform::ErrorPtr error) {
            // A transport error, a status outside 200 to 299 or an unparsable body adds no hubs,
            // but the code below still marks the wait as done and releases the caller.
            if (!error && response && response->statusCode >= 200 && response->statusCode <= 299) {
                auto document = XMLDocument::documentWithXMLString(body);
                if (document)
                    appendDirectoriesFromHubsDocument(result, document, maxCount, preferred, *serverURL, *serverToken, *serverName);
            }
            std::lock_guard lock(wait->m);
            wait->done = true;
            wait->cv.notify_all();
        });
    task->resume();
    std::unique_lock lock(wait->m);
    // The predicate covers spurious wake-ups and a handler that finishes before the wait begins.
    // Taking the mutex also makes the handler's changes to result visible here.
    wait->cv.wait(lock, [&] { return wait->done; });
    return result;
}

void VNExtensionDataSource::topShelfItemsMaxCountPerHubPreferLastMediaTypeCompletionBlock(size_t maxCount, bool preferLastMediaType,
                                                                                          Completion completion) {
    // The blocking fetch goes to the global queue so that this can be called from the main thread.
    // A failed fetch reaches the completion as an empty list or with the now-playing entry alone;
    // no separate error is passed.
    platform::dispatch::DispatchQueue::global()->async([maxCount, preferLastMediaType, completion = std::move(completion)] {
        auto directories = topShelfItemsMaxCountPerHubPreferLastMediaType(maxCount, preferLastMediaType);
        platform::dispatch::DispatchQueue::main()->async([directories = std::move(directories), completion] {
            // The PIN and managed-user flags are read after the fetch, just before the completion
            // runs, so they reflect the keychain at delivery and not at the time of the call.
            auto keychain = VNExtensionSharedKeychain::keychain();
            if (completion) {
                completion(directories, VNExtensionSharedKeychain::flagForKey(keychain, VNExtensionKeychainServerRequiresPinKey),
                           VNExtensionSharedKeychain::flagForKey(keychain, VNExtensionKeychainUserIsManagedKey));
            }
        });
    });
}

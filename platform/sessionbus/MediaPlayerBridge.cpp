/*
 * Offers the app to the desktop as an MPRIS media player on the D-Bus session bus. Changes of the
 * now-playing dictionary and of remote control reception come in through observers, are parked in
 * Impl under its mutex, and an eventfd wakes the bridge's bus thread. That thread takes the parked
 * values, owns or gives up the bus name, emits property changes and answers calls. Commands from
 * the desktop go the other way, posted to the main run loop for the app's delegate. The connection
 * and both interfaces are set up before the thread starts; the destructor removes the observers
 * first, then stops and joins it.
 */
#include "platform/sessionbus/MediaPlayerBridge.h"

#include "platform/av/RemoteControlEvent.h"
#include "platform/base/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/log/LogFacility.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::sessionbus {

// Named, not anonymous: the bridge's state, declared in the header, holds a Track.
namespace bridge {

constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The object path MPRIS reserves for having no current track; D-Bus allows no empty path in its
// place.
constexpr const char* kNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
constexpr const char* kIdentity = "Vorn";

// What the centre shows, read once from its dictionary when it is set.
struct Track {
    // False when the centre has no dictionary at all; a dictionary without a title still shows,
    // with an empty one.
    bool shown = false;
    std::string title;
    std::optional<std::string> album;
    std::optional<std::string> artist;
    std::optional<int64_t> trackNumber;
    // In seconds. 0 stands for an unknown length: positionOf then sets no upper bound and
    // getMetadata leaves the length out.
    double duration = 0;
    double elapsed = 0;
    double rate = 0;
    // The monotonic moment at which elapsed was read, from which positionOf counts on.
    dispatch::Clock::TimePoint stamp;
    std::shared_ptr<runtime::Object> artworkImage;
};

std::optional<std::string> textFor(const foundation::Dictionary& info, const std::string& key) {
    const foundation::Value* value = info.find(key);
    // An entry of another type counts as absent.
    if (!value || !value->isString()) return std::nullopt;
    return value->stringValue();
}

double numberFor(const foundation::Dictionary& info, const std::string& key) {
    const foundation::Value* value = info.find(key);
    if (!value || !value->isNumber()) return 0;
    double number = value->doubleValue();
    // An infinite duration or rate would end up in llround, whose result for it is unspecified, so
    // it reads as 0.
    return std::isfinite(number) ? number : 0;
}

Track trackFromInfo(const std::optional<foundation::Dictionary>& info) {
    Track track;
    // Taken here and not when the bus thread applies the track, so that the wait in between counts
    // toward the position.
    track.stamp = dispatch::Clock::shared()->monotonic();
    if (!info) return track;
    track.shown = true;
    track.title = textFor(*info, av::MediaItemPropertyTitle).value_or("");
    track.album = textFor(*info, av::MediaItemPropertyAlbumTitle);
    track.artist = textFor(*info, av::MediaItemPropertyArtist);
    if (const foundation::Value* number = info->find(av::MediaItemPropertyAlbumTrackNumber); number && number->isNumber()) {
        track.trackNumber = number->intValue();
    }
    track.duration = std::max(0.0, numberFor(*info, av::MediaItemPropertyPlaybackDuration));
    track.elapsed = std::max(0.0, numberFor(*info, av::NowPlayingInfoPropertyElapsedPlaybackTime));
    track.rate = numberFor(*info, av::NowPlayingInfoPropertyPlaybackRate);
    if (const foundation::Value* artwork = info->find(av::MediaItemPropertyArtwork)) {
        if (auto picture = artwork->objectAs<av::MediaItemArtwork>()) track.artworkImage = picture->image();
    }
    return track;
}

// Elapsed time, rate and picture are left out, because they can change within one item; applyTrack
// compares them separately.
bool sameItem(const Track& a, const Track& b) {
    return a.shown == b.shown && a.title == b.title && a.album == b.album && a.artist == b.artist && a.trackNumber == b.trackNumber &&
           a.duration == b.duration;
}

const char* statusOf(const Track& track) {
    if (!track.shown) return "Stopped";
    // A rate of 0 or below, or none in the dictionary, reads as paused.
    return track.rate > 0 ? "Playing" : "Paused";
}

// Where the item is now: the centre is told the elapsed time every few seconds only, and the
// time runs on at the rate in between, as the phone's display counts it.
double positionOf(const Track& track) {
    if (!track.shown) return 0;
    double position = track.elapsed;
    // Elapsed 30 at rate 1.5, read 4 seconds ago, gives 30 + 6 = 36; a duration of 35 then holds
    // it at 35.
    if (track.rate > 0) position += track.rate * dispatch::Clock::seconds(dispatch::Clock::shared()->monotonic() - track.stamp);
    if (track.duration > 0) position = std::min(position, track.duration);
    return std::max(0.0, position);
}

// MPRIS counts times in signed 64-bit microseconds: 2.5 seconds become 2500000.
int64_t micros(double seconds) { return int64_t(std::llround(seconds * 1e6)); }

// A file URL of a path, every byte outside the unreserved set and "/" escaped.
std::string fileURL(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // Unsigned, because a byte above 0x7F held as a negative char would be invalid for isalnum and
    // would index hex below its start.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url.push_back(char(c));
        } else {
            // The high four bits come first, then the low: a space, 0x20, becomes %20.
            url.push_back('%');
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return url;
}

std::optional<av::EventSubtype> subtypeForMember(const char* member) {
    static const std::pair<const char*, av::EventSubtype> table[] = {
        {"Play", av::EventSubtype::RemoteControlPlay},      {"Pause", av::EventSubtype::RemoteControlPause},
        {"Stop", av::EventSubtype::RemoteControlStop},      {"PlayPause", av::EventSubtype::RemoteControlTogglePlayPause},
        {"Next", av::EventSubtype::RemoteControlNextTrack}, {"Previous", av::EventSubtype::RemoteControlPreviousTrack},
    };
    for (const auto& [name, subtype] : table) {
        // A message without a member name matches no row, and transport answers it with an error.
        if (member && std::strcmp(member, name) == 0) return subtype;
    }
    return std::nullopt;
}

// sd_bus_get_timeout gives an absolute CLOCK_MONOTONIC time in microseconds, so waitForWork needs
// the present time on the same clock and in the same unit.
uint64_t monotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

}  // namespace bridge

using namespace bridge;

// The bridge owns this state and the observers hold it weakly. Once the thread runs, the bus and
// its slots are touched on that thread alone; other threads only change the fields under m and
// call wake.
struct MediaPlayerBridge::Impl : std::enable_shared_from_this<Impl> {
    std::weak_ptr<foundation::Application> application;
    std::shared_ptr<av::NowPlayingInfoCenter> center;
    Options options;
    sd_bus* bus = nullptr;
    sd_bus_slot* rootSlot = nullptr;
    sd_bus_slot* playerSlot = nullptr;
    int wakeFd = -1;
    std::thread thread;
    uint64_t receptionToken = 0;
    uint64_t centerToken = 0;

    // Handed from the application's and the centre's threads to the bus thread.
    mutable std::mutex m;
    bool stopping = false;
    // Holds just the latest wish: reception that ends and begins again between two turns of run
    // leaves the name untouched.
    bool nameWanted = false;
    // Set together with pending and cleared when run copies it; a second change before that
    // replaces the first, so only the newest track is applied.
    bool trackDirty = false;
    Track pending;
    // Empty while no name is owned. The bus thread writes it, and MediaPlayerBridge::ownedName may
    // read it from another thread.
    std::string ownedName;

    // The bus thread's own; the property getters run there too.
    bool nameHandled = false;
    Track track;
    // Goes up with each new item shown and becomes the end of its track id, so that two items
    // following each other never share one.
    uint64_t trackGeneration = 0;
    // The picture last handled, kept even when it could not be encoded or written, so that a
    // failure is not tried again at every update.
    std::shared_ptr<runtime::Object> encodedImage;
    // The picture file now on disk, which this object must delete; empty when there is none.
    std::optional<std::string> artPath;
    uint64_t artworkSerial = 0;

    ~Impl() {
        // Closed here and not at the end of run, because an observer may still call wake after the
        // thread has lost the bus and ended.
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void wake() {
        uint64_t one = 1;
        // The descriptor does not block. A write refused because the counter is full loses
        // nothing, since a full counter wakes poll as well.
        [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    void receptionChanged() {
        // The application is asked before the lock is taken, so its code never runs with m held;
        // one that is gone counts as not receiving.
        auto app = application.lock();
        bool receiving = app && app->isReceivingRemoteControlEvents();
        {
            std::lock_guard lock(m);
            nameWanted = receiving;
        }
        wake();
    }

    void infoChanged(const std::optional<foundation::Dictionary>& info) {
        // Read from the dictionary before locking, so that the bus thread waits for no more than
        // the move.
        Track next = trackFromInfo(info);
        {
            std::lock_guard lock(m);
            pending = std::move(next);
            trackDirty = true;
        }
        wake();
    }

    // Each turn takes over what the other threads left, then lets sd-bus do one piece of work, and
    // waits only when there was none. Stopping is looked at every turn, so a steady stream of
    // messages cannot hold up the destructor.
    void run() {
        for (;;) {
            bool wanted = false;
            std::optional<Track> next;
            {
                std::lock_guard lock(m);
                if (stopping) break;
                wanted = nameWanted;
                if (trackDirty) next = pending;
                trackDirty = false;
            }
            // Done after m is let go: acquireName and releaseName lock it themselves, and a
            // std::mutex cannot be locked twice by one thread.
            if (wanted != nameHandled) {
                // Noted before the try, so a name that could not be had is asked for again only
                // after reception has ended and begun anew.
                nameHandled = wanted;
                wanted ? acquireName() : releaseName();
            }
            if (next) applyTrack(*next);
            int r = sd_bus_process(bus, nullptr);
            if (r < 0) {
                VN_LOG_WARNING(std::string("Lost the session bus: ") + std::strerror(-r) + "; the desktop's media controls stop");
                break;
            }
            // Something was processed, and more may already be queued inside sd-bus where poll
            // cannot see it; waiting is right only after a result of 0.
            if (r > 0) continue;
            waitForWork();
        }
        // The name is given up while the connection still stands, and the slots go before the bus
        // they belong to. The last call flushes what is queued before it closes.
        releaseName();
        removeArtwork();
        sd_bus_slot_unref(rootSlot);
        sd_bus_slot_unref(playerSlot);
        sd_bus_flush_close_unref(bus);
        bus = nullptr;
    }

    void waitForWork() {
        pollfd fds[2] = {};
        fds[0].fd = sd_bus_get_fd(bus);
        // Asked anew for every wait, as sd-bus wants POLLOUT only while it has output left to
        // send.
        fds[0].events = short(sd_bus_get_events(bus));
        fds[1].fd = wakeFd;
        fds[1].events = POLLIN;
        int timeout = -1;
        uint64_t until = 0;
        if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
            uint64_t now = monotonicMicros();
            // Rounded up, so that poll does not return just short of the deadline and spin: 1500
            // microseconds left give 2499 / 1000 = 2 ms. The cap of 60000 keeps the value within
            // an int, and waking early only costs another turn.
            timeout = until > now ? int(std::min<uint64_t>((until - now + 999) / 1000, 60000)) : 0;
        }
        if (::poll(fds, 2, timeout) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            // Reading sets the counter back to 0; left as it is, it would make every later poll
            // return at once.
            [[maybe_unused]] ssize_t got = ::read(wakeFd, &count, sizeof count);
        }
    }

    // Another copy of the app may hold the name already; the convention for a second instance
    // is a name of its own below it.
    void acquireName() {
        std::string name = kBusName;
        // Without flags the request does not queue, so a name held by another connection comes
        // back at once as -EEXIST.
        int r = sd_bus_request_name(bus, name.c_str(), 0);
        if (r == -EEXIST) {
            // In process 4321 this asks for kBusName followed by ".instance4321".
            name += ".instance" + std::to_string(::getpid());
            r = sd_bus_request_name(bus, name.c_str(), 0);
        }
        if (r < 0) {
            VN_LOG_WARNING("Cannot own " + name + " on the session bus: " + std::strerror(-r));
            return;
        }
        std::lock_guard lock(m);
        // Stored only once the bus has granted it, so releaseName never gives back a name that was
        // refused.
        ownedName = name;
    }

    void releaseName() {
        std::string name;
        {
            std::lock_guard lock(m);
            // Swapped out under the lock, so that the bus call runs without it. A second call,
            // such as the one at the end of run, finds an empty name and does nothing.
            name.swap(ownedName);
        }
        if (!name.empty() && bus) sd_bus_release_name(bus, name.c_str());
    }

    void applyTrack(const Track& next) {
        // All comparisons are made against the old track and so must come before it is replaced.
        bool itemChanged = !sameItem(track, next);
        // A jump the display's own counting cannot know of: told to the desktop, which counts
        // the position on by itself as well.
        bool seeked = !itemChanged && next.shown && std::fabs(positionOf(track) - next.elapsed) > 1.5;
        bool statusChanged = std::strcmp(statusOf(track), statusOf(next)) != 0;
        bool controlsChanged = track.shown != next.shown;
        // An item that goes away leaves the number alone, since getMetadata then answers with
        // kNoTrack.
        if (itemChanged && next.shown) ++trackGeneration;
        // Replaced before anything is emitted: sd-bus calls the getters to fill in the changed
        // values, and they read this field.
        track = next;
        bool artChanged = updateArtwork(track.artworkImage);
        std::vector<const char*> names;
        if (itemChanged || artChanged) names.push_back("Metadata");
        if (statusChanged) names.push_back("PlaybackStatus");
        if (controlsChanged) {
            for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"}) names.push_back(name);
        }
        if (!names.empty()) {
            // sd-bus reads the list up to a null pointer.
            names.push_back(nullptr);
            sd_bus_emit_properties_changed_strv(bus, kObjectPath, kPlayerInterface, const_cast<char**>(names.data()));
        }
        // Sends the new position, as track is already replaced. With 40 seconds counted and 60
        // told, the gap of 20 is beyond 1.5 and about 60000000 goes out; with 41 told, nothing
        // does.
        if (seeked) sd_bus_emit_signal(bus, kObjectPath, kPlayerInterface, "Seeked", "x", micros(positionOf(track)));
    }

    // Written under the caches once per picture; a new picture gets a new file name, so a
    // desktop that keeps pictures by URL shows the new one.
    bool updateArtwork(const std::shared_ptr<runtime::Object>& image) {
        // Compared by object, not by content, so the same picture in a new object is encoded
        // again.
        if (image == encodedImage) return false;
        encodedImage = image;
        removeArtwork();
        // Still a change when no new file follows: the old one was just removed, and the desktop
        // must hear that its URL is gone.
        if (!image || !options.artworkEncoder || options.artworkDirectory.empty()) return true;
        auto bytes = options.artworkEncoder(image);
        if (!bytes || bytes->empty()) return true;
        auto files = foundation::FileManager::defaultManager();
        files->createDirectoryAtPath(options.artworkDirectory, true);
        // The third picture of process 4321 becomes artwork-4321-3.jpg; the process id keeps two
        // running copies of the app from writing over each other's files.
        std::string path =
            options.artworkDirectory + "/artwork-" + std::to_string(::getpid()) + "-" + std::to_string(++artworkSerial) + ".jpg";
        // After a failed write artPath stays empty, and getMetadata leaves the picture out.
        if (files->writeDataAtomically(foundation::Data(bytes->data(), bytes->size()), path)) artPath = path;
        return true;
    }

    // Called before each new picture and once more as run ends, so the folder holds at most one
    // file of this bridge.
    void removeArtwork() {
        if (!artPath) return;
        foundation::FileManager::defaultManager()->removeItemAtPath(*artPath);
        artPath.reset();
    }

    void deliver(av::EventSubtype subtype) {
        // The task captures this weak pointer and not the Impl, so it may still run after the
        // bridge is gone.
        std::weak_ptr<foundation::Application> weak = application;
        dispatch::RunLoop::main().perform([weak, subtype] {
            auto app = weak.lock();
            // Reception may have ended while the call waited for the main loop.
            if (!app || !app->isReceivingRemoteControlEvents()) return;
            // A delegate that does not implement the receiver interface lets the command drop
            // without a word.
            if (auto receiver = std::dynamic_pointer_cast<av::RemoteControlEventReceiver>(app->delegate())) {
                receiver->remoteControlReceivedWithEvent(av::RemoteControlEvent::remoteControl(subtype));
            }
        });
    }

    bool receiving() const {
        auto app = application.lock();
        return app && app->isReceivingRemoteControlEvents();
    }

    // --- the bus interfaces (called on the bus thread) ---

    static Impl& of(void* userdata) { return *static_cast<Impl*>(userdata); }

    // Serves all six transport methods, told apart by the member name of the message. The reply
    // says only that the command was passed on, as the app acts on it later on the main loop.
    static int transport(sd_bus_message* message, void* userdata, sd_bus_error* error) {
        Impl& self = of(userdata);
        auto subtype = subtypeForMember(sd_bus_message_get_member(message));
        if (!subtype) return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "No such transport command");
        // Refused here so that the caller gets an error; deliver asks again on the main loop,
        // where a refusal could no longer be reported.
        if (!self.receiving()) return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "The player takes no remote control now");
        self.deliver(*subtype);
        return sd_bus_reply_method_return(message, "");
    }

    static int unsupported(sd_bus_message*, void*, sd_bus_error* error) {
        return sd_bus_error_set(error, SD_BUS_ERROR_NOT_SUPPORTED, "The player does not seek or open locations from here");
    }

    // Raise and Quit do nothing when CanRaise and CanQuit are false.
    static int nothing(sd_bus_message* message, void*, sd_bus_error*) { return sd_bus_reply_method_return(message, ""); }

    static int getFalse(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        // The "b" type takes an int through the variable arguments.
        return sd_bus_message_append(reply, "b", 0);
    }
    static int getTrue(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", 1);
    }
    static int getIdentity(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", kIdentity);
    }
    static int getNoStrings(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        // The 0 is the number of strings that follow, which makes an empty array.
        return sd_bus_message_append(reply, "as", 0);
    }
    // Answers for Rate, MinimumRate and MaximumRate alike, so a desktop finds no other speed to
    // choose.
    static int getUnitRate(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
        return sd_bus_message_append(reply, "d", 1.0);
    }
    static int getStatus(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "s", statusOf(of(userdata).track));
    }
    static int getPosition(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        // Worked out anew at each request; the table gives Position no change flag, and jumps are
        // told through Seeked.
        return sd_bus_message_append(reply, "x", micros(positionOf(of(userdata).track)));
    }
    // Play, pause and the skips reach the local player only while it has something to show.
    static int getShown(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        return sd_bus_message_append(reply, "b", of(userdata).track.shown ? 1 : 0);
    }

    static int getMetadata(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*) {
        Impl& self = of(userdata);
        const Track& track = self.track;
        // From here on r carries the first failure: later appends are skipped, and the negative
        // value goes back to sd-bus.
        int r = sd_bus_message_open_container(reply, 'a', "{sv}");
        if (r < 0) return r;
        // The third item shown gets /vorn/track/3.
        std::string trackID = track.shown ? "/vorn/track/" + std::to_string(self.trackGeneration) : kNoTrack;
        r = sd_bus_message_append(reply, "{sv}", "mpris:trackid", "o", trackID.c_str());
        if (r >= 0 && track.shown) {
            r = sd_bus_message_append(reply, "{sv}", "xesam:title", "s", track.title.c_str());
            if (r >= 0 && track.album) r = sd_bus_message_append(reply, "{sv}", "xesam:album", "s", track.album->c_str());
            // MPRIS takes artists as a list, so the single name is sent as an array of 1.
            if (r >= 0 && track.artist) r = sd_bus_message_append(reply, "{sv}", "xesam:artist", "as", 1, track.artist->c_str());
            if (r >= 0 && track.trackNumber)
                r = sd_bus_message_append(reply, "{sv}", "xesam:trackNumber", "i", int32_t(*track.trackNumber));
            if (r >= 0 && track.duration > 0) r = sd_bus_message_append(reply, "{sv}", "mpris:length", "x", micros(track.duration));
            // The temporary URL lives until the end of the statement, by which time sd-bus has
            // copied it into the message.
            if (r >= 0 && self.artPath) r = sd_bus_message_append(reply, "{sv}", "mpris:artUrl", "s", fileURL(*self.artPath).c_str());
        }
        if (r < 0) return r;
        return sd_bus_message_close_container(reply);
    }
};

namespace {

constexpr uint64_t kConst = SD_BUS_VTABLE_PROPERTY_CONST;
// applyTrack must name a property with this flag whenever its value changes, or a desktop goes on
// showing the one it has cached.
constexpr uint64_t kEmits = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;
using Impl = MediaPlayerBridge::Impl;

// The 0 in each property is an offset that sd-bus adds to the user data, so the getters receive
// the Impl pointer unchanged, as Impl::of expects.
const sd_bus_vtable kRootVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Raise", "", "", Impl::nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Quit", "", "", Impl::nothing, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("CanQuit", "b", Impl::getFalse, 0, kConst),
    SD_BUS_PROPERTY("CanRaise", "b", Impl::getFalse, 0, kConst),
    SD_BUS_PROPERTY("HasTrackList", "b", Impl::getFalse, 0, kConst),
    SD_BUS_PROPERTY("Identity", "s", Impl::getIdentity, 0, kConst),
    SD_BUS_PROPERTY("SupportedUriSchemes", "as", Impl::getNoStrings, 0, kConst),
    SD_BUS_PROPERTY("SupportedMimeTypes", "as", Impl::getNoStrings, 0, kConst),
    SD_BUS_VTABLE_END,
};

// A method served by Impl::transport also needs a row in the table of subtypeForMember; without
// one it answers that the command is unknown.
const sd_bus_vtable kPlayerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Next", "", "", Impl::transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Previous", "", "", Impl::transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Pause", "", "", Impl::transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PlayPause", "", "", Impl::transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Stop", "", "", Impl::transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Play", "", "", Impl::transport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Seek", "x", "", Impl::unsupported, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetPosition", "ox", "", Impl::unsupported, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("OpenUri", "s", "", Impl::unsupported, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("Seeked", "x", 0),
    SD_BUS_PROPERTY("PlaybackStatus", "s", Impl::getStatus, 0, kEmits),
    SD_BUS_PROPERTY("Rate", "d", Impl::getUnitRate, 0, kConst),
    SD_BUS_PROPERTY("MinimumRate", "d", Impl::getUnitRate, 0, kConst),
    SD_BUS_PROPERTY("MaximumRate", "d", Impl::getUnitRate, 0, kConst),
    SD_BUS_PROPERTY("Metadata", "a{sv}", Impl::getMetadata, 0, kEmits),
    SD_BUS_PROPERTY("Position", "x", Impl::getPosition, 0, 0),
    SD_BUS_PROPERTY("CanGoNext", "b", Impl::getShown, 0, kEmits),
    SD_BUS_PROPERTY("CanGoPrevious", "b", Impl::getShown, 0, kEmits),
    SD_BUS_PROPERTY("CanPlay", "b", Impl::getShown, 0, kEmits),
    SD_BUS_PROPERTY("CanPause", "b", Impl::getShown, 0, kEmits),
    SD_BUS_PROPERTY("CanSeek", "b", Impl::getFalse, 0, kConst),
    SD_BUS_PROPERTY("CanControl", "b", Impl::getTrue, 0, kConst),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::string MediaPlayerBridge::sessionBusAddressFromEnvironment() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset variable gives an empty address, which start takes as having no session bus.
    return address ? address : "";
}

// Returns null whenever the player cannot be offered, after a log line unless an argument was
// null, so the caller must be ready to go on without a bridge.
std::unique_ptr<MediaPlayerBridge> MediaPlayerBridge::start(std::shared_ptr<foundation::Application> application,
                                                            std::shared_ptr<av::NowPlayingInfoCenter> center, Options options) {
    if (!application || !center) return nullptr;
    if (options.address.empty()) {
        VN_LOG_INFO("No session bus: media keys and the desktop's now-playing display do not reach the app");
        return nullptr;
    }
    sd_bus* bus = nullptr;
    int r = sd_bus_new(&bus);
    // r keeps the first negative error, and every step after it is skipped.
    if (r >= 0) r = sd_bus_set_address(bus, options.address.c_str());
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
    // The bus's greeting answered: the bus is there, not only an address.
    const char* unique = nullptr;
    if (r >= 0) r = sd_bus_get_unique_name(bus, &unique);
    if (r < 0) {
        VN_LOG_INFO(std::string("No session bus (") + std::strerror(-r) +
                    "): media keys and the desktop's now-playing display do not reach the app");
        // sd-bus accepts a null bus here, which is what is left when sd_bus_new itself failed.
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->application = application;
    impl->center = center;
    impl->options = std::move(options);
    impl->bus = bus;
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Turned into sd-bus's negative error form, so that the checks below treat it like any other
    // step.
    r = impl->wakeFd < 0 ? -errno : 0;
    // sd-bus keeps this raw pointer as user data, so the slots must be released before the Impl
    // goes; run does that, as does the failure path below.
    if (r >= 0) r = sd_bus_add_object_vtable(bus, &impl->rootSlot, kObjectPath, kRootInterface, kRootVtable, impl.get());
    if (r >= 0) r = sd_bus_add_object_vtable(bus, &impl->playerSlot, kObjectPath, kPlayerInterface, kPlayerVtable, impl.get());
    if (r < 0) {
        VN_LOG_WARNING(std::string("Cannot offer the media player on the session bus: ") + std::strerror(-r));
        sd_bus_slot_unref(impl->rootSlot);
        sd_bus_slot_unref(impl->playerSlot);
        sd_bus_flush_close_unref(bus);
        impl->bus = nullptr;
        return nullptr;
    }
    // A strong pointer held by the application or the centre would keep the state alive past the
    // bridge.
    std::weak_ptr<Impl> weak = impl;
    impl->receptionToken = application->addRemoteControlReceptionObserver([weak](bool) {
        if (auto strong = weak.lock()) strong->receptionChanged();
    });
    impl->centerToken = center->addObserver([weak](const std::optional<foundation::Dictionary>& info) {
        if (auto strong = weak.lock()) strong->infoChanged(info);
    });
    // The present state is handed in after the observers are added, so that a change between
    // reading it and observing cannot slip by. It waits in the fields until the thread starts.
    impl->receptionChanged();
    impl->infoChanged(center->nowPlayingInfo());
    // Comes last, since the bus belongs to this thread from here on. The raw pointer holds because
    // the destructor joins the thread before it lets the state go.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<MediaPlayerBridge>(new MediaPlayerBridge(std::move(impl)));
}

MediaPlayerBridge::MediaPlayerBridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

MediaPlayerBridge::~MediaPlayerBridge() {
    // An application that is already gone needs no removal.
    if (auto app = impl_->application.lock()) app->removeRemoteControlReceptionObserver(impl_->receptionToken);
    impl_->center->removeObserver(impl_->centerToken);
    {
        std::lock_guard lock(impl_->m);
        impl_->stopping = true;
    }
    // Without this the thread could sleep in poll with no time limit and the join would never
    // return.
    impl_->wake();
    // The thread gives up the name, deletes the picture and closes the bus before it ends, so all
    // of that is done once the join returns.
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string MediaPlayerBridge::ownedName() const {
    std::lock_guard lock(impl_->m);
    // Copied while the lock is held, as the bus thread may swap the name out at any moment.
    return impl_->ownedName;
}

}  // namespace platform::sessionbus

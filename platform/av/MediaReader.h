#pragma once
// Real media facts from libavformat: opens a file or an http(s) URL, reads its streams, decodes
// the first video frame and reads packets. libavformat opens no socket of its own: every http(s)
// byte (the media, an HLS playlist and its segments) is fetched with Range requests through our
// URL session, so its loopback guard and time-outs apply. The libav headers stay in the .cpp.

#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AVFormatContext;

namespace platform::av {

inline const std::string MediaReaderErrorDomain = "VornMediaReaderErrorDomain";
enum MediaReaderErrorCode : int64_t {
    MediaReaderErrorCannotOpen = 1,
    MediaReaderErrorNotFound = 2,  // the server answered 404
    MediaReaderErrorHTTPStatus = 3,
    MediaReaderErrorInvalidData = 4,
    MediaReaderErrorCancelled = 5,
    MediaReaderErrorRefusedURL = 6,  // a scheme the source may not name (file: inside remote media)
    MediaReaderErrorNetwork = 7,
};

// Four-character media types, as the player's callers compare them.
inline const std::string MediaTypeVideo = "vide";
inline const std::string MediaTypeAudio = "soun";
inline const std::string MediaTypeSubtitle = "sbtl";
inline const std::string MediaTypeClosedCaption = "clcp";

struct TrackFacts {
    int32_t trackID = 0;
    std::string mediaType;  // one of the MediaType constants
    std::string codec;      // four characters ("avc1", "mp4a", "tx3g", ".mp3")
    std::string languageCode;
    std::string title;
    int width = 0;
    int height = 0;
    double frameRate = 0;
    int channels = 0;
    int sampleRate = 0;
    double bitRate = 0;  // bits per second, 0 when unknown
    bool isDefault = false;
};

struct MediaFacts {
    double duration = 0;      // seconds; meaningful when !indefinite
    bool indefinite = false;  // a live stream (no end announced)
    std::string formatName;
    std::vector<TrackFacts> tracks;
    bool firstVideoFrameDecoded = false;
    int64_t bytesRead = 0;
    int64_t mediaRequests = 0;  // http requests made
    // An HLS media playlist: its segments' durations summed (the live edge of one without an
    // end) and the date of its first segment when the list carries programme dates.
    double playlistDuration = 0;
    std::optional<foundation::Date> programDate;
};

struct MediaReaderOptions {
    double timeoutInterval = 30;  // per http request
    std::map<std::string, std::string> HTTPHeaderFields;
    bool decodeFirstVideoFrame = true;
};

class MediaReader {
public:
    explicit MediaReader(std::string URL, MediaReaderOptions options = {});
    ~MediaReader();
    MediaReader(const MediaReader&) = delete;
    MediaReader& operator=(const MediaReader&) = delete;

    // Opens the source and reads its streams (and the first video frame when asked). Blocking;
    // answers null or the error.
    ErrorPtr open();
    const MediaFacts& facts() const;

    // Reads the next packet; false at the end or on an error (then error() says which). The
    // packet's end is in media seconds from the start (negative for a packet without a time or
    // of neither sound nor pictures).
    bool readPacket(int64_t* packetBytes = nullptr, double* packetEnd = nullptr);
    // Later reads start at the last key frame at or before `seconds`.
    bool seekToSeconds(double seconds);
    ErrorPtr error() const;
    int64_t bytesRead() const;

    // Thread-safe: makes a blocked open or read return at once with a cancelled error.
    void interrupt();
    bool isInterrupted() const;

    // The opened demuxer, for a decoder in this folder that reads the same source; null before
    // open() succeeded. Packets read through it are not seen by readPacket.
    AVFormatContext* formatContext() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::av

#pragma once
// What the photo library hands out for a video: an audiovisual asset (a file, or an edit whose
// segments name their source files), an export session that copies the streams of an asset into
// a new file without re-encoding, and a generator of still frames. Media are read with
// libavformat/libavcodec from local files only.

#include "platform/foundation/Graphics.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::photos {

class AVAsset {
public:
    virtual ~AVAsset() = default;
    // The file the asset's media are read from; empty when there is none.
    virtual std::string mediaPath() const = 0;
    // Seconds, probed from the file; 0 when it cannot be read.
    double duration() const;
};
using AVAssetPtr = std::shared_ptr<const AVAsset>;

// A plain file.
class URLAsset : public AVAsset {
public:
    explicit URLAsset(std::string fileURL) : URL_(std::move(fileURL)) {}
    const std::string& URL() const { return URL_; }
    std::string mediaPath() const override;

private:
    std::string URL_;
};

// An edit (a slow-motion video, for one): tracks of segments, each cut from a source file.
struct CompositionTrackSegment {
    std::string sourceURL;
};
struct CompositionTrack {
    enum class MediaType { Video, Audio } mediaType = MediaType::Video;
    std::vector<CompositionTrackSegment> segments;
};
class Composition : public AVAsset {
public:
    explicit Composition(std::vector<CompositionTrack> tracks) : tracks_(std::move(tracks)) {}
    const std::vector<CompositionTrack>& tracks() const { return tracks_; }
    std::vector<const CompositionTrack*> tracksWithMediaType(CompositionTrack::MediaType type) const;
    // The first video segment's source.
    std::string mediaPath() const override;

private:
    std::vector<CompositionTrack> tracks_;
};

inline constexpr const char* AssetExportPresetHighestQuality = "AVAssetExportPresetHighestQuality";
inline constexpr const char* FileTypeQuickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char* FileTypeAppleM4V = "com.apple.m4v-video";
inline constexpr const char* FileTypeMPEG4 = "public.mpeg-4";

struct TimeRange {
    double start = 0;
    double duration = std::numeric_limits<double>::infinity();  // to the end
};

// Copies the audio and video streams of an asset into a new file of the output type. The file is
// created exclusively (never over an existing file, never through a link, mode 0600); a failed or
// cancelled export leaves no file behind.
class AssetExportSession : public std::enable_shared_from_this<AssetExportSession> {
public:
    enum class Status { Unknown = 0, Waiting = 1, Exporting = 2, Completed = 3, Failed = 4, Cancelled = 5 };

    static std::shared_ptr<AssetExportSession> create(AVAssetPtr asset, std::string presetName);

    const AVAssetPtr& asset() const { return asset_; }
    const std::string& presetName() const { return preset_; }
    std::vector<std::string> supportedFileTypes() const;

    void setOutputFileType(std::string type);
    std::string outputFileType() const;
    // A file URL ("file://...") or a plain path.
    void setOutputURL(std::string URL);
    std::string outputURL() const;
    void setTimeRange(TimeRange range);
    TimeRange timeRange() const;

    float progress() const { return progress_.load(); }
    Status status() const { return status_.load(); }
    // Empty unless the export failed.
    std::string error() const;

    // Runs on a worker; the handler runs there once the export has ended (see status()).
    void exportAsynchronously(std::function<void()> handler);
    void cancelExport();

private:
    AssetExportSession(AVAssetPtr asset, std::string presetName);
    void run();

    AVAssetPtr asset_;
    std::string preset_;
    mutable std::mutex m_;
    std::string outputType_;
    std::string outputURL_;
    TimeRange range_;
    std::string error_;
    std::function<void()> handler_;
    std::atomic<float> progress_{0};
    std::atomic<Status> status_{Status::Unknown};
    std::atomic<bool> cancelled_{false};
};
using AssetExportSessionPtr = std::shared_ptr<AssetExportSession>;

// Eight-bit RGBA pixels, rows top to bottom.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

class AssetImageGenerator {
public:
    enum class Result { Succeeded = 0, Failed = 1, Cancelled = 2 };
    using Handler = std::function<void(Result, std::optional<Bitmap>, const std::string& error)>;

    explicit AssetImageGenerator(AVAssetPtr asset) : asset_(std::move(asset)) {}
    // Turns the frame upright as the track's display matrix says.
    void setAppliesPreferredTrackTransform(bool applies) { appliesTransform_ = applies; }
    // The frame is scaled down, keeping its aspect, to fit; zero means the frame's own size.
    void setMaximumSize(graphics::Size size) { maximumSize_ = size; }

    // The frame shown at value/timescale seconds (the last one when the time is past the end).
    // The handler runs on a worker.
    void generateImageAsynchronously(int64_t value, int32_t timescale, Handler handler) const;
    // The same on the calling thread.
    std::optional<Bitmap> copyImageAtTime(double seconds, std::string* error) const;

private:
    AVAssetPtr asset_;
    bool appliesTransform_ = false;
    graphics::Size maximumSize_;
};

}  // namespace platform::photos

/*
 * Exports a media asset to a new movie file by copying its streams without re-encoding, and
 * decodes single frames of an asset into RGBA bitmaps. Both paths ask the asset for a local path,
 * open it through Input and run on a global dispatch queue when called asynchronously. An export
 * session moves from Unknown to Waiting to Exporting and then to one end state. Its settings and
 * handler sit behind a mutex, while status, progress and the cancel flag are read and written
 * outside it. Type, URL and range must be set before the export starts, since run takes one copy
 * of them.
 */
#include "platform/photos/MediaExport.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/log/LogFacility.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace platform::photos {
namespace {

std::string pathOfURL(const std::string& URL) { return URL.rfind("file://", 0) == 0 ? URL.substr(7) : URL; }

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// An input opened on a local file only: the library's media never reach the network.
struct Input {
    AVFormatContext* context = nullptr;
    // Also covers an open that got only halfway: avformat_open_input leaves context null when it
    // fails, while a failed stream probe leaves it set and it is closed here.
    ~Input() {
        if (context) avformat_close_input(&context);
    }
    int open(const std::string& path) {
        AVDictionary* options = nullptr;
        // The whitelist also binds whatever the demuxer opens by itself, such as the entries of a
        // playlist, so a local file cannot pull in a remote one.
        av_dict_set(&options, "protocol_whitelist", "file", 0);
        int rc = avformat_open_input(&context, path.c_str(), nullptr, &options);
        // The open leaves the options it did not use in the dictionary, so it is freed on success
        // and failure alike.
        av_dict_free(&options);
        if (rc < 0) return rc;
        return avformat_find_stream_info(context, nullptr);
    }
};

// A missing timestamp becomes NAN, which callers must test with isfinite before comparing. With a
// base of 1/90000, ts 180000 gives 2.0 seconds.
double streamSeconds(int64_t ts, AVRational base) { return ts == AV_NOPTS_VALUE ? NAN : double(ts) * av_q2d(base); }

// The muxer for a file type; nothing for a type the session cannot write.
const char* muxerForFileType(const std::string& type) {
    if (type == FileTypeQuickTimeMovie) return "mov";
    if (type == FileTypeAppleM4V || type == FileTypeMPEG4) return "mp4";
    return nullptr;
}

// The output file, written through our own descriptor so it is made exclusively.
struct Output {
    // The AVIOContext keeps the address of this field as its opaque pointer, so an Output must
    // stay where it is while io lives.
    int fd = -1;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    // The format context goes first because its pb points at io, and the descriptor last because
    // io writes through it. avio_context_free leaves the buffer alone, and the library may have
    // replaced the one first handed over, so io->buffer is what gets freed.
    ~Output() {
        if (context) avformat_free_context(context);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        if (fd >= 0) ::close(fd);
    }
    static int write(void* opaque, uint8_t* data, int size) {
        int fd = *static_cast<int*>(opaque);
        int done = 0;
        // A write may take fewer bytes than asked or be interrupted by a signal, so it repeats
        // until the whole block is out; the muxer is told either the full size or an error.
        while (done < size) {
            ssize_t n = ::write(fd, data + done, size_t(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return AVERROR(errno ? errno : EIO);
            done += int(n);
        }
        return size;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        int fd = *static_cast<int*>(opaque);
        // With AVSEEK_SIZE the library asks for the file's size and not for a move, so the
        // position is put back after measuring the end.
        if (whence == AVSEEK_SIZE) {
            off_t here = ::lseek(fd, 0, SEEK_CUR), end = ::lseek(fd, 0, SEEK_END);
            ::lseek(fd, here, SEEK_SET);
            return end;
        }
        // AVSEEK_FORCE is a flag of the library that lseek does not know, so it is masked out of
        // whence.
        off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }
};

}  // namespace

// Opens and probes the file on each call, so it is not cheap. The container's duration is in
// microseconds: 2500000 gives 2.5. An unreadable file or an unknown duration gives 0.
double AVAsset::duration() const {
    Input input;
    if (input.open(mediaPath()) < 0 || input.context->duration == AV_NOPTS_VALUE) return 0;
    return double(input.context->duration) / AV_TIME_BASE;
}

std::string URLAsset::mediaPath() const { return pathOfURL(URL_); }

// The pointers lead into tracks_ and hold only as long as that vector is not changed.
std::vector<const CompositionTrack*> Composition::tracksWithMediaType(CompositionTrack::MediaType type) const {
    std::vector<const CompositionTrack*> found;
    for (const auto& track : tracks_)
        if (track.mediaType == type) found.push_back(&track);
    return found;
}

// The first segment of the first video track decides the path. It is empty when there is no video
// track or that track has no segments.
std::string Composition::mediaPath() const {
    auto video = tracksWithMediaType(CompositionTrack::MediaType::Video);
    if (video.empty() || video.front()->segments.empty()) return {};
    return pathOfURL(video.front()->segments.front().sourceURL);
}

// A session must be owned by a shared_ptr, because exportAsynchronously calls shared_from_this.
std::shared_ptr<AssetExportSession> AssetExportSession::create(AVAssetPtr asset, std::string presetName) {
    return std::shared_ptr<AssetExportSession>(new AssetExportSession(std::move(asset), std::move(presetName)));
}

AssetExportSession::AssetExportSession(AVAssetPtr asset, std::string presetName)
    : asset_(std::move(asset)), preset_(std::move(presetName)) {}

std::vector<std::string> AssetExportSession::supportedFileTypes() const {
    return {FileTypeQuickTimeMovie, FileTypeAppleM4V, FileTypeMPEG4};
}

void AssetExportSession::setOutputFileType(std::string type) {
    std::lock_guard lock(m_);
    outputType_ = std::move(type);
}
std::string AssetExportSession::outputFileType() const {
    std::lock_guard lock(m_);
    return outputType_;
}
void AssetExportSession::setOutputURL(std::string URL) {
    std::lock_guard lock(m_);
    outputURL_ = std::move(URL);
}
std::string AssetExportSession::outputURL() const {
    std::lock_guard lock(m_);
    return outputURL_;
}
// Times are in seconds. A negative start counts as 0, and a duration that is not finite means up
// to the end of the asset.
void AssetExportSession::setTimeRange(TimeRange range) {
    std::lock_guard lock(m_);
    range_ = range;
}
TimeRange AssetExportSession::timeRange() const {
    std::lock_guard lock(m_);
    return range_;
}
std::string AssetExportSession::error() const {
    std::lock_guard lock(m_);
    return error_;
}

// The handler is stored before the status changes, so run finds it however soon the queue starts
// it.
void AssetExportSession::exportAsynchronously(std::function<void()> handler) {
    {
        std::lock_guard lock(m_);
        handler_ = std::move(handler);
    }
    // The queued block holds this reference, so the session outlives a caller that drops its own.
    auto self = shared_from_this();
    Status expected = Status::Unknown;
    // The exchange lets a single call move the session from Unknown to Waiting. When it fails it
    // writes the actual status into expected, which the test below relies on.
    if (!status_.compare_exchange_strong(expected, Status::Waiting)) {
        // Cancelled before it began, or exported already: the handler still hears the end.
        if (expected != Status::Cancelled) VN_LOG_WARNING("An export session exports once.");
        dispatch::DispatchQueue::global()->async([self] {
            std::function<void()> handler;
            {
                std::lock_guard lock(self->m_);
                // Moved out under the lock and called after it is released, so the handler may use
                // the session's locking accessors without deadlock.
                handler = std::move(self->handler_);
            }
            if (handler) handler();
        });
        return;
    }
    dispatch::DispatchQueue::global()->async([self] { self->run(); });
}

// The flag stops a waiting or running export at its next packet, and run then reports Cancelled.
// The exchange marks only a session that has not begun; a finished one keeps its status.
void AssetExportSession::cancelExport() {
    cancelled_ = true;
    Status expected = Status::Unknown;
    status_.compare_exchange_strong(expected, Status::Cancelled);
}

void AssetExportSession::run() {
    std::string type, path;
    TimeRange range;
    {
        std::lock_guard lock(m_);
        type = outputType_;
        path = pathOfURL(outputURL_);
        range = range_;
    }
    status_ = Status::Exporting;
    bool created = false;
    // The one way out of run. The error is stored before the status, so whoever sees an end state
    // finds the text already there, and the handler runs last with the lock released.
    auto finish = [&](Status status, std::string error) {
        // created turns true only after the exclusive open succeeded, so a file that was there
        // before the export is never removed.
        if (status != Status::Completed && created) ::unlink(path.c_str());
        std::function<void()> handler;
        {
            std::lock_guard lock(m_);
            error_ = std::move(error);
            handler = std::move(handler_);
        }
        status_ = status;
        if (handler) handler();
    };

    // Type, path and input are checked before the output is created, so these failures leave
    // nothing on disk.
    const char* muxer = muxerForFileType(type);
    if (!muxer) return finish(Status::Failed, "Unsupported output file type: " + type);
    if (path.empty() || !asset_) return finish(Status::Failed, "No output URL or asset.");
    Input input;
    if (int rc = input.open(asset_->mediaPath()); rc < 0) return finish(Status::Failed, "Cannot read the asset: " + avErrorText(rc));

    Output output;
    // O_EXCL refuses a name that exists already and O_NOFOLLOW a symbolic link at its end; the
    // file is readable and writable by its owner only.
    output.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (output.fd < 0) return finish(Status::Failed, "Cannot create the output file: " + std::string(std::strerror(errno)));
    created = true;
    if (avformat_alloc_output_context2(&output.context, nullptr, muxer, nullptr) < 0 || !output.context)
        return finish(Status::Failed, "No muxer for the output file type.");

    // Input stream index -> output stream index; -1 for streams left out.
    std::vector<int> mapping(input.context->nb_streams, -1);
    int mapped = 0;
    for (unsigned i = 0; i < input.context->nb_streams; ++i) {
        AVStream* in = input.context->streams[i];
        auto kind = in->codecpar->codec_type;
        // Cover art is stored as a video stream holding one picture; the attached-picture flag
        // keeps it from becoming a track.
        if ((kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO) || (in->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        // The result is 1 only when the container is known to take the codec; 0 and the negative
        // "cannot tell" both leave the stream out.
        if (avformat_query_codec(output.context->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) continue;
        AVStream* out = avformat_new_stream(output.context, nullptr);
        if (!out || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) return finish(Status::Failed, "Cannot add a stream.");
        // The tag belongs to the source container and may be invalid in this one; 0 lets the muxer
        // pick its own.
        out->codecpar->codec_tag = 0;
        // Only a wish: writing the header may choose another time base, which is why packets are
        // rescaled to out->time_base later.
        out->time_base = in->time_base;
        // The pixels are copied as stored, so without this matrix of nine 32-bit values a rotated
        // recording would play on its side.
        if (const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            if (uint8_t* copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, sizeof(int32_t) * 9))
                std::memcpy(copy, matrix, sizeof(int32_t) * 9);
        }
        mapping[i] = mapped++;
    }
    if (mapped == 0) return finish(Status::Failed, "The asset has no stream the output file type can hold.");

    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    output.io = avio_alloc_context(buffer, kBufferSize, 1, &output.fd, nullptr, &Output::write, &Output::seek);
    if (!output.io) {
        // No context took the buffer over, so the destructor would not free it.
        av_free(buffer);
        return finish(Status::Failed, "Out of memory.");
    }
    output.context->pb = output.io;
    output.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (int rc = avformat_write_header(output.context, nullptr); rc < 0)
        return finish(Status::Failed, "Cannot write the file header: " + avErrorText(rc));

    // With start 2, duration 5 and a total of 6 seconds, end is 7 and span is 4, so a packet at 3
    // reports 0.25. An unknown total counts as 0, and a span that is not positive leaves progress
    // alone until the end.
    double total = input.context->duration == AV_NOPTS_VALUE ? 0 : double(input.context->duration) / AV_TIME_BASE;
    double start = std::max(0.0, range.start);
    double end = std::isfinite(range.duration) ? start + range.duration : INFINITY;
    double span = std::isfinite(end) ? std::min(end, total) - start : total - start;
    // Copied video can only be decoded from a key frame, so reading starts at the one at or before
    // the start. Stream -1 makes the time count in AV_TIME_BASE units.
    if (start > 0) av_seek_frame(input.context, -1, int64_t(start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);

    AVPacket* packet = av_packet_alloc();
    int rc = 0;
    while (!cancelled_ && (rc = av_read_frame(input.context, packet)) >= 0) {
        // A stream announced only during the read (a transport stream whose programme gains one) was not
        // chosen above and has no place in the output.
        int target = size_t(packet->stream_index) < mapping.size() ? mapping[size_t(packet->stream_index)] : -1;
        AVStream* in = input.context->streams[packet->stream_index];
        double at = streamSeconds(packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts, in->time_base);
        // Packets past the end are skipped and reading goes on, because streams are interleaved
        // and reordered frames may bring an earlier time later. A packet without a time is kept.
        if (target < 0 || (std::isfinite(at) && at >= end)) {
            av_packet_unref(packet);
            continue;
        }
        AVStream* out = output.context->streams[target];
        if (start > 0) {
            // Moves the range's start to zero in the input's own units: for 2 seconds at a base of
            // 1/600 the shift is 1200, and pts 1500 becomes 300. Packets between the key frame and
            // the start turn negative.
            int64_t shift = av_rescale_q(int64_t(start * AV_TIME_BASE), AV_TIME_BASE_Q, in->time_base);
            if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        }
        av_packet_rescale_ts(packet, in->time_base, out->time_base);
        packet->stream_index = target;
        // The byte position refers to the input file and means nothing in the output; -1 is
        // unknown.
        packet->pos = -1;
        // Clamped below because packets from the key frame may precede the start, and held at 0.99
        // until the trailer is written and synced.
        if (std::isfinite(at) && span > 0) progress_ = float(std::clamp((at - start) / span, 0.0, 0.99));
        rc = av_interleaved_write_frame(output.context, packet);
        av_packet_unref(packet);
        if (rc < 0) break;
    }
    av_packet_free(&packet);
    // Tested before rc, so a cancel noticed here wins even over a copy that had reached the end of
    // the input.
    if (cancelled_) return finish(Status::Cancelled, {});
    if (rc < 0 && rc != AVERROR_EOF) return finish(Status::Failed, "Cannot copy the streams: " + avErrorText(rc));
    if (int done = av_write_trailer(output.context); done < 0)
        return finish(Status::Failed, "Cannot finish the file: " + avErrorText(done));
    avio_flush(output.io);
    // Write errors stay recorded in io->error, and the flush returns nothing, so both it and the
    // sync are checked before the export counts as completed.
    if (output.io->error < 0 || ::fsync(output.fd) != 0) return finish(Status::Failed, "Cannot write the output file.");
    progress_ = 1.0f;
    finish(Status::Completed, {});
}

namespace {

// One decoded frame as RGBA, turned by a multiple of a quarter turn clockwise and fitted into the
// maximum size (when there is one) on the way: only the pixels kept are converted, each the
// upright frame's pixel nearest its centre. A frame of 16000 x 16000 pixels takes a gigabyte as
// RGBA, and as much again turned, for a thumbnail of a hundred.
std::optional<Bitmap> toBitmap(const AVFrame* frame, int quarterTurns, const graphics::Size& maximum, std::string* error) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
    // Accepts 8-bit YUV with separate luma and chroma planes, NV12 included. RGB, palette, packed,
    // grey and deeper formats are refused, since the sampling below reads one byte per component.
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)) || desc->nb_components < 3 ||
        !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->comp[0].depth != 8 || desc->comp[1].depth != 8 || desc->comp[2].depth != 8) {
        if (error) *error = "Unsupported pixel format";
        return std::nullopt;
    }
    // Brings any count into 0 to 3; -1, a quarter turn counter-clockwise, becomes 3.
    quarterTurns = ((quarterTurns % 4) + 4) % 4;
    const bool swap = quarterTurns % 2 == 1;
    const int uprightWidth = swap ? frame->height : frame->width, uprightHeight = swap ? frame->width : frame->height;
    Bitmap bitmap;
    bitmap.width = uprightWidth;
    bitmap.height = uprightHeight;
    if (maximum.width > 0 && maximum.height > 0 && (uprightWidth > maximum.width || uprightHeight > maximum.height)) {
        // The smaller ratio keeps the proportions: 4000 x 3000 into 200 x 200 scales by 0.05 to
        // 200 x 150. A very long, thin frame could round to 0, hence the minimum of 1.
        double scale = std::min(maximum.width / uprightWidth, maximum.height / uprightHeight);
        bitmap.width = std::max(1, int(std::lround(uprightWidth * scale)));
        bitmap.height = std::max(1, int(std::lround(uprightHeight * scale)));
    }
    bitmap.rgba.resize(size_t(bitmap.width) * bitmap.height * 4);
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
                     frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
    // Each sample is where the descriptor puts it: chroma may share one plane, interleaved (NV12).
    auto sample = [&](int component, int x, int y) -> double {
        const AVComponentDescriptor& c = desc->comp[component];
        // Chroma planes may be smaller than luma: in 4:2:0 both shifts are 1, so x 101 reads
        // chroma column 50.
        if (component > 0) {
            x >>= desc->log2_chroma_w;
            y >>= desc->log2_chroma_h;
        }
        // Signed arithmetic matters, as linesize is negative for frames stored bottom up.
        return frame->data[c.plane][ptrdiff_t(y) * frame->linesize[c.plane] + ptrdiff_t(x) * c.step + c.offset];
    };
    for (int y = 0; y < bitmap.height; ++y) {
        // Takes the row under the centre of the output row: from 3000 rows to 150, y 0 reads row
        // 10 and y 149 reads row 2990.
        const int uy = bitmap.height == uprightHeight ? y : std::min(uprightHeight - 1, int((y + 0.5) * uprightHeight / bitmap.height));
        for (int x = 0; x < bitmap.width; ++x) {
            const int ux = bitmap.width == uprightWidth ? x : std::min(uprightWidth - 1, int((x + 0.5) * uprightWidth / bitmap.width));
            // The stored pixel that the turn brings to (ux, uy).
            int sx = ux, sy = uy;
            // For one clockwise turn the upright top left (0, 0) comes from the stored bottom left
            // (0, height - 1).
            if (quarterTurns == 1) sx = uy, sy = frame->height - 1 - ux;
            if (quarterTurns == 2) sx = frame->width - 1 - ux, sy = frame->height - 1 - uy;
            if (quarterTurns == 3) sx = frame->width - 1 - uy, sy = ux;
            double Y = sample(0, sx, sy);
            double U = sample(1, sx, sy) - 128.0;
            double V = sample(2, sx, sy) - 128.0;
            if (!fullRange) {
                // Limited range keeps luma in 16 to 235 and chroma within 224 steps; this
                // stretches both to the full scale, so 235 becomes 255.
                Y = (Y - 16) * 255.0 / 219.0;
                U *= 255.0 / 224.0;
                V *= 255.0 / 224.0;
            }
            // The conversion can overshoot: Y 255 with V 10 gives a red of 269, which would wrap
            // in a byte.
            auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
            uint8_t* p = &bitmap.rgba[(size_t(y) * bitmap.width + x) * 4];
            p[0] = clamp(Y + 1.402 * V);
            p[1] = clamp(Y - 0.344136 * U - 0.714136 * V);
            p[2] = clamp(Y + 1.772 * U);
            p[3] = 255;
        }
    }
    return bitmap;
}

}  // namespace

// Returns the frame nearest the request as the stream's timestamps and half a frame's tolerance
// allow, or none with the reason in error when that is not null.
std::optional<Bitmap> AssetImageGenerator::copyImageAtTime(double seconds, std::string* error) const {
    auto fail = [error](std::string text) -> std::optional<Bitmap> {
        if (error) *error = std::move(text);
        return std::nullopt;
    };
    Input input;
    if (!asset_) return fail("No asset");
    if (int rc = input.open(asset_->mediaPath()); rc < 0) return fail(avErrorText(rc));
    int index = av_find_best_stream(input.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return fail("The asset has no video track");
    AVStream* stream = input.context->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return fail("No decoder for the video track");
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(avcodec_alloc_context3(codec),
                                                                       [](AVCodecContext* c) { avcodec_free_context(&c); });
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0) return fail("Cannot set up the decoder");
    decoder->thread_count = 1;
    if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0) return fail(avErrorText(rc));
    // The result is not checked: if the seek fails, decoding simply runs on from where the input
    // stands.
    if (seconds > 0)
        av_seek_frame(input.context, index, av_rescale_q(int64_t(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, stream->time_base),
                      AVSEEK_FLAG_BACKWARD);

    // Decode from the key frame before the time up to the first frame at or after it; past the
    // end the last frame decoded stands.
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> kept(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    // Half of this is the tolerance below. At 30 frames a second, a frame at 0.99 satisfies a
    // request for 1.0, since 0.99 + 0.0167 passes it. An unknown rate means no tolerance.
    double frameStep = stream->avg_frame_rate.num > 0 ? 1 / av_q2d(stream->avg_frame_rate) : 0;
    bool have = false, reached = false, draining = false;
    while (!reached) {
        if (!draining) {
            int rc = av_read_frame(input.context, packet.get());
            if (rc < 0) {
                draining = true;
                // The null packet tells the decoder that input is over, so it hands out the frames
                // it still holds back.
                avcodec_send_packet(decoder.get(), nullptr);
            } else {
                if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
                av_packet_unref(packet.get());
            }
        }
        // Takes frames until the decoder has none, which leaves it ready for the next packet. A
        // negative result means more input is needed, or, while draining, that nothing is left.
        for (;;) {
            int rc = avcodec_receive_frame(decoder.get(), frame.get());
            if (rc < 0) {
                if (draining) reached = true;
                break;
            }
            double at = streamSeconds(frame->best_effort_timestamp, stream->time_base);
            // av_frame_move_ref overwrites its target without releasing it, so the previous frame
            // must be let go first.
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            have = true;
            // A frame without a usable time cannot be compared, so it is accepted at once rather
            // than decoding the whole file.
            if (!std::isfinite(at) || at + frameStep / 2 >= seconds) {
                reached = true;
                break;
            }
        }
    }
    if (!have) return fail("No frame could be decoded");
    int quarterTurns = 0;
    if (appliesTransform_)
        if (const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
            // The matrix gives the counter-clockwise angle that shows the frame upright.
            double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
            // An angle of -90 gives one clockwise turn; others round to the nearest quarter. A
            // degenerate matrix yields NAN and leaves the frame unturned.
            if (std::isfinite(angle)) quarterTurns = int(std::lround(-angle / 90));
        }
    return toBitmap(kept.get(), quarterTurns, maximumSize_, error);
}

// The time is value / timescale, so 90 over 30 is 3 seconds; a timescale of 0 or less asks for the
// start. The handler runs once, on the global queue.
void AssetImageGenerator::generateImageAsynchronously(int64_t value, int32_t timescale, Handler handler) const {
    double seconds = timescale > 0 ? double(value) / timescale : 0;
    // The block works on its own copy, so the caller may change or destroy this generator
    // meanwhile.
    auto copy = std::make_shared<AssetImageGenerator>(*this);
    dispatch::DispatchQueue::global()->async([copy, seconds, handler = std::move(handler)] {
        std::string error;
        auto image = copy->copyImageAtTime(seconds, &error);
        if (image)
            handler(Result::Succeeded, std::move(image), {});
        else
            handler(Result::Failed, std::nullopt, error);
    });
}

}  // namespace platform::photos

#include "platform/av/MediaReader.h"

#include "platform/av/HLSPlaylist.h"

#include "platform/foundation/URL.h"
#include "platform/net/URLSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>

namespace platform::av {

// Named rather than file-local: MediaReader::Impl holds these types.
namespace media_io {

static bool isHTTP(const std::string& URL) { return URL.rfind("http://", 0) == 0 || URL.rfind("https://", 0) == 0; }

static ErrorPtr makeError(int64_t code, const std::string& description) {
    return Error::make(MediaReaderErrorDomain, code, {{LocalizedDescriptionKey, foundation::Value(description)}});
}

static std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// One session for every media fetch of the process: its connections are kept and reused between
// the Range requests of a file and the segments of a playlist.
static std::shared_ptr<net::URLSession> mediaSession() {
    static std::mutex m;
    static std::shared_ptr<net::URLSession> session;
    std::lock_guard g(m);
    if (!session || session->isInvalidated()) {
        // The session's I/O thread takes the name of the thread that starts it, commonly an asset's
        // loader; it serves every reader of the process, so it gets a name of its own.
        char caller[16] = {};
        pthread_getname_np(pthread_self(), caller, sizeof caller);
        pthread_setname_np(pthread_self(), "av.media-io");
        session = net::URLSession::sessionWithConfiguration(net::URLSessionConfiguration::ephemeralSessionConfiguration(),
                                                            dispatch::DispatchQueue::createSerial("platform.av.media-session"));
        pthread_setname_np(pthread_self(), caller);
    }
    return session;
}

// A resource's bytes between a reader and its transfer: absolute offset o sits at (o - base)
// modulo the capacity, so nothing moves while the reader drains and the transfer appends. It grows
// (by doubling) only when a transfer brings more than fits. While the reader keeps up, the writes
// go back to the ring's front (restart), so that the bytes pass through a few megabytes that stay
// in the cache rather than through the whole ring, whose far parts went cold.
class ByteRing {
public:
    ByteRing() = default;
    ByteRing(ByteRing&& other) noexcept { *this = std::move(other); }
    ByteRing& operator=(ByteRing&& other) noexcept {
        data_ = std::move(other.data_);
        capacity_ = std::exchange(other.capacity_, 0);
        base_ = std::exchange(other.base_, 0);
        return *this;
    }
    size_t capacity() const { return capacity_; }

    // Makes room for `count` bytes, keeping those in [start, end).
    void reserve(int64_t start, int64_t end, size_t count) {
        size_t needed = size_t(end - start) + count;
        if (needed <= capacity_) return;
        size_t grown = std::max<size_t>(capacity_, initialCapacity);
        while (grown < needed) grown *= 2;
        ByteRing bigger;
        bigger.data_.reset(new uint8_t[grown]);
        bigger.capacity_ = grown;
        bigger.base_ = start;
        for (int64_t at = start; at < end;) {
            size_t n = contiguous(at, end);
            bigger.write(at, data_.get() + index(at), n);
            at += int64_t(n);
        }
        *this = std::move(bigger);
    }
    // Moves the few bytes in [start, end) to the front when the next write would land past the
    // part of the ring kept warm; they must not wrap. Answers whether it did.
    bool restart(int64_t start, int64_t end) {
        size_t from = index(start), count = size_t(end - start);
        if (capacity_ == 0 || index(end) < warmBytes || from + count > capacity_ || count > from) return false;
        std::memcpy(data_.get(), data_.get() + from, count);
        base_ = start;
        return true;
    }
    // Room must have been made for these bytes.
    void write(int64_t at, const uint8_t* from, size_t count) {
        while (count > 0) {
            size_t n = std::min(count, capacity_ - index(at));
            std::memcpy(data_.get() + index(at), from, n);
            from += n;
            at += int64_t(n);
            count -= n;
        }
    }
    void read(int64_t at, uint8_t* to, size_t count) const {
        while (count > 0) {
            size_t n = std::min(count, capacity_ - index(at));
            std::memcpy(to, data_.get() + index(at), n);
            to += n;
            at += int64_t(n);
            count -= n;
        }
    }

private:
    static constexpr size_t initialCapacity = 2 << 20;
    static constexpr size_t warmBytes = 2 << 20;
    size_t index(int64_t at) const { return size_t(at - base_) & (capacity_ - 1); }
    size_t contiguous(int64_t at, int64_t end) const { return std::min<size_t>(capacity_ - index(at), size_t(end - at)); }

    std::unique_ptr<uint8_t[]> data_;
    size_t capacity_ = 0;  // a power of two
    int64_t base_ = 0;     // the offset that sits at the ring's front
};

// Rings of readers that ended, for the next ones: the pages of a fresh allocation fault in one by
// one as the transfer first writes them, which costs more than the copy itself, and a player opens
// reader after reader. A few are kept, each at most a full buffer.
class RingPool {
public:
    // The largest kept.
    static ByteRing take() {
        std::lock_guard g(mutex());
        auto& rings = spare();
        if (rings.empty()) return {};
        auto largest = std::max_element(rings.begin(), rings.end(), byCapacity);
        auto ring = std::move(*largest);
        rings.erase(largest);
        return ring;
    }
    // Kept if there is room, or in place of a smaller one.
    static void give(ByteRing ring) {
        if (ring.capacity() == 0) return;
        std::lock_guard g(mutex());
        auto& rings = spare();
        if (rings.size() < kept) {
            rings.push_back(std::move(ring));
            return;
        }
        auto smallest = std::min_element(rings.begin(), rings.end(), byCapacity);
        if (smallest->capacity() < ring.capacity()) *smallest = std::move(ring);
    }

private:
    static constexpr size_t kept = 2;
    static bool byCapacity(const ByteRing& a, const ByteRing& b) { return a.capacity() < b.capacity(); }
    // Never destroyed: a reader may end while the process exits.
    static std::mutex& mutex() {
        static auto* m = new std::mutex;
        return *m;
    }
    static std::vector<ByteRing>& spare() {
        static auto* rings = new std::vector<ByteRing>;
        return *rings;
    }
};

// What one reader shares with its http sources: the interrupt flag, the task in flight, counters.
struct Control {
    std::atomic<bool> interrupted{false};
    std::mutex m;
    std::condition_variable cv;
    net::URLSessionDataTaskPtr task;
    std::atomic<int64_t> bytesRead{0};
    std::atomic<int64_t> requests{0};
    std::atomic<bool> readingPackets{false};  // the streams are known: the demuxer reads on in order
    ErrorPtr firstError;                      // the first http failure, kept for the reader's error

    // The buffer of a transfer that ended, kept for the next one (with `m` held): a source jumps
    // about while a file opens, and a new allocation would fault its pages in each time.
    ByteRing spareRing;
    ~Control() { RingPool::give(std::move(spareRing)); }

    void fail(ErrorPtr error) {
        std::lock_guard g(m);
        if (!firstError) firstError = std::move(error);
    }
};

// The first byte of "bytes 100-199/200", or -1.
static int64_t rangeStart(const std::string& contentRange) {
    if (contentRange.rfind("bytes ", 0) != 0 || contentRange.size() < 7 || contentRange[6] < '0' || contentRange[6] > '9') return -1;
    errno = 0;
    char* end = nullptr;
    long long first = std::strtoll(contentRange.c_str() + 6, &end, 10);
    return errno == 0 && end && *end == '-' ? int64_t(first) : -1;
}

// The size in a Content-Length or after a Content-Range's slash: -1 (unknown) for anything but
// plain digits, so that a size a server spelt wrongly or as negative never ends the reads at its
// leading digits; one past any number counts as the largest.
static int64_t announcedSize(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return -1;
    int64_t size = -1;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
    return error == std::errc::result_out_of_range ? std::numeric_limits<int64_t>::max() : size;
}

// The bytes of one http(s) resource, streamed by an open-ended Range request ("bytes=N-") whose
// body arrives in a ring the reader drains: a byte is copied once on its way in and once on its way
// out (straight into a packet, for the demuxer's large reads). The buffer is bounded: a transfer that runs too far
// ahead of the reader is paused (its connection kept, the server held back by the transport) and
// let go again once the reader has drained half of it. A paused transfer that the server or the
// time-out ends meanwhile is not an error: a new one starts where it stopped once the reader gets
// there. A seek outside what is buffered starts a new transfer at the new offset.
class HttpSource {
public:
    HttpSource(std::string URL, std::shared_ptr<Control> control, const MediaReaderOptions& options)
        : URL_(std::move(URL)), control_(std::move(control)), options_(options) {}
    ~HttpSource() { stopStream(); }

    int read(uint8_t* out, int size) {
        if (size <= 0) return 0;
        std::unique_lock g(control_->m);
        for (;;) {
            if (control_->interrupted) return AVERROR_EXIT;
            if (size_ >= 0 && position_ >= size_) return AVERROR_EOF;
            auto stream = stream_;
            if (stream && position_ >= stream->start && position_ < stream->end) {
                int copied = drain(*stream, out, size);
                // Half of what the transfer may run ahead is drained: the body flows again.
                if (stream->paused && stream->end - position_ < stream->allowedAhead(*control_) / 2) {
                    stream->paused = false;
                    auto task = stream->task;
                    g.unlock();
                    task->resume();
                }
                return copied;
            }
            // A body from the resource's start (the range ignored) comes past a position beyond
            // it in time; asked again, the server would only start it over.
            const bool onItsWay = stream && (position_ == stream->end || (stream->wholeBody && position_ > stream->end));
            if (onItsWay && !stream->stopped) {
                if (stream->wholeBody) stream->readUpTo = std::max(stream->readUpTo, position_);
                if (stream->paused) {
                    // A seek straight to the end of what is buffered: nothing drains on the way.
                    stream->paused = false;
                    auto task = stream->task;
                    g.unlock();
                    task->resume();
                    g.lock();
                    continue;
                }
                if (!stream->done) {
                    // Woken for a good batch of bytes rather than for every small one: the longer
                    // the run, the larger the batch, so that a busy machine has fewer switches to make.
                    int64_t batch = std::clamp(position_ - stream->runStart, minimumWakeBatch, maximumWakeBatch);
                    stream->wakeAt = position_ + (size_ >= 0 ? std::min(batch, size_ - position_) : batch);
                    control_->cv.wait(g);
                    stream->wakeAt = -1;
                    continue;
                }
                // The end of what a finished transfer brought; an early end is not retried.
                if (stream->error) return stream->error;
                return AVERROR_EOF;
            }
            // Nothing buffered here and nothing on its way: start a transfer at the position.
            if (!stream || position_ != stream->end) runStart_ = position_;
            g.unlock();
            stopStream();
            int rc = startStream(position_);
            if (rc < 0) return rc;
            g.lock();
        }
    }

    int64_t seek(int64_t offset, int whence) {
        if (whence & AVSEEK_SIZE) {
            std::unique_lock g(control_->m);  // a transfer's handler sets the size
            if (size_ < 0) {
                // Learn the size from the answer to a transfer at the current position.
                if (!stream_ || stream_->done) {
                    g.unlock();
                    stopStream();
                    if (startStream(position_) < 0) return -1;
                    g.lock();
                }
                control_->cv.wait(g,
                                  [&] { return size_ >= 0 || !stream_ || stream_->done || stream_->headersSeen || control_->interrupted; });
            }
            return size_;
        }
        whence &= ~AVSEEK_FORCE;
        std::lock_guard g(control_->m);
        int64_t target = offset;
        if (whence == SEEK_CUR) target = position_ + offset;
        if (whence == SEEK_END) {
            if (size_ < 0) return AVERROR(ENOSYS);
            if (offset > std::numeric_limits<int64_t>::max() - size_) return AVERROR(EINVAL);
            target = size_ + offset;
        }
        if (target < 0) return AVERROR(EINVAL);
        position_ = target;
        return target;
    }

private:
    static constexpr int64_t keptBehind = 128 << 10;
    struct Stream {
        // The bytes from start to end; a little of what the reader has passed stays, for the
        // short steps back a demuxer takes between interleaved tracks.
        ByteRing ring;
        int64_t runStart = 0;  // where the reader's sequential run through the resource began
        int64_t start = 0;     // absolute offset of the first block's first byte
        int64_t end = 0;       // absolute offset past the last byte received
        int64_t readUpTo = 0;  // absolute offset the reader has reached
        int64_t wakeAt = -1;   // the waiting reader wants bytes up to here
        bool headersSeen = false;
        bool done = false;
        bool stopped = false;  // ended on purpose (no longer wanted, or a paused transfer cut off)
        bool paused = false;   // held back until the reader drains what is buffered
        bool everPaused = false;
        bool wholeBody = false;  // the server ignored the range and sends the body from its start
        int error = 0;           // the AVERROR the transfer ended with
        net::URLSessionDataTaskPtr task;

        // How far the transfer may run ahead of the reader: little while the reader jumps about
        // (the header, an index at the end), then as much as it has read in one run; once the
        // demuxer reads packets, as far as the buffer goes, so that the transfer works on while
        // the first frame decodes and the reader's thread comes up.
        int64_t allowedAhead(const Control& control) const {
            if (control.readingPackets.load(std::memory_order_relaxed)) return bufferLimit;
            return std::clamp(readUpTo - runStart, minimumAhead, bufferLimit);
        }

        // With the control's lock held.
        void append(std::string_view bytes) {
            // Of a whole body, what lies well before the reader is passed over, not kept.
            if (wholeBody) {
                const auto passed = size_t(std::clamp<int64_t>(readUpTo - keptBehind - end, 0, int64_t(bytes.size())));
                if (passed > 0) {
                    end += int64_t(passed);
                    start = end;
                    bytes.remove_prefix(passed);
                }
            }
            // The reader has read all there is: only what it passed is kept, and it is little.
            if (readUpTo == end) ring.restart(start, end);
            ring.reserve(start, end, bytes.size());
            ring.write(end, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            end += int64_t(bytes.size());
        }
    };
    // Bounds of how far a transfer runs ahead of the reader (Stream::allowedAhead): up to enough
    // to ride out a reader that is held up for a while. With what the reader passed and the
    // transfer's last piece, the most a ring holds stays under 8 MB.
    static constexpr int64_t minimumAhead = 1 << 20;
    static constexpr int64_t bufferLimit = 7 << 20;
    static constexpr int64_t minimumWakeBatch = 64 << 10;
    static constexpr int64_t maximumWakeBatch = 2 << 20;

    // Copies what is buffered from the position on (at most `size`) and lets the transfer reuse
    // the room the reader has left behind. With the control's lock held.
    int drain(Stream& stream, uint8_t* out, int size) {
        auto n = int(std::min<int64_t>(size, stream.end - position_));
        stream.ring.read(position_, out, size_t(n));
        position_ += n;
        stream.readUpTo = position_;
        stream.start = std::max(stream.start, position_ - keptBehind);
        return n;
    }

    void stopStream() {
        net::URLSessionDataTaskPtr running;
        {
            std::lock_guard g(control_->m);
            auto old = std::move(stream_);
            if (!old) return;
            old->stopped = true;
            // A stopped transfer's handler appends nothing more: its buffer can serve the next.
            if (old->ring.capacity() > control_->spareRing.capacity()) std::swap(control_->spareRing, old->ring);
            RingPool::give(std::move(old->ring));
            if (!old->done) running = old->task;
        }
        // Outside the lock: a cancel may finish the task, whose completion takes the lock.
        if (running) running->cancel();
    }

    int startStream(int64_t from) {
        if (control_->interrupted) return AVERROR_EXIT;
        auto stream = std::make_shared<Stream>();
        stream->start = stream->end = stream->readUpTo = from;
        stream->runStart = std::min(runStart_, from);
        {
            std::lock_guard g(control_->m);
            stream->ring = std::move(control_->spareRing);
            if (stream->ring.capacity() == 0) stream->ring = RingPool::take();
        }
        net::URLRequest request;
        request.URL = URL_;
        request.timeoutInterval = options_.timeoutInterval;
        for (const auto& [name, value] : options_.HTTPHeaderFields) request.setValueForHTTPHeaderField(value, name);
        request.setValueForHTTPHeaderField("bytes=" + std::to_string(from) + "-", "Range");
        auto control = control_;
        std::weak_ptr<Stream> weakStream = stream;
        int64_t* sizeSlot = &size_;
        // The source outlives every handler call: it stops and cancels its transfer first.
        auto task = mediaSession()->dataTaskWithRequest(
            request, [control, weakStream](const std::string&, const std::optional<net::HTTPURLResponse>& response, ErrorPtr error) {
                auto stream = weakStream.lock();
                std::lock_guard g(control->m);
                if (!stream) return;
                stream->done = true;
                if (stream->stopped) {
                    control->cv.notify_all();
                    return;
                }
                int64_t status = response ? response->statusCode : 0;
                if (status == 404) {
                    if (!control->firstError) control->firstError = makeError(MediaReaderErrorNotFound, "The media was not found (404)");
                    stream->error = AVERROR_HTTP_NOT_FOUND;
                } else if (status == 416) {
                    stream->error = AVERROR_EOF;
                } else if (status != 0 && status != 200 && status != 206) {
                    if (!control->firstError) {
                        control->firstError = makeError(MediaReaderErrorHTTPStatus, "The media server answered " + std::to_string(status));
                    }
                    stream->error = AVERROR(EIO);
                } else if (error && stream->everPaused && !control->interrupted) {
                    // Held back by us, then ended by the server or the time-out: the bytes it
                    // brought stand and the reader asks again from where it ended.
                    stream->stopped = true;
                } else if (error) {
                    if (error->code() != net::URLErrorCancelled && !control->firstError) {
                        control->firstError = makeError(MediaReaderErrorNetwork, error->localizedDescription());
                    }
                    stream->error = control->interrupted ? AVERROR_EXIT : AVERROR(EIO);
                }
                control->cv.notify_all();
            });
        std::weak_ptr<net::URLSessionDataTask> weakTask = task;
        // The control holds its last task, which holds this handler past the task's end: a weak
        // hold here, or each reader's control, buffer and task would keep one another alive.
        std::weak_ptr<Control> weakControl = control;
        task->setDataHandler([weakControl, weakStream, weakTask, sizeSlot](const net::HTTPURLResponse& response, std::string_view bytes) {
            auto control = weakControl.lock();
            auto stream = weakStream.lock();
            if (!control || !stream) return false;
            std::unique_lock g(control->m);
            if (stream->stopped || control->interrupted) return false;
            if (!stream->headersSeen) {
                stream->headersSeen = true;
                control->cv.notify_all();  // a size query may be waiting for the headers
                if (response.statusCode != 200 && response.statusCode != 206) return false;
                if (response.statusCode == 200) {
                    // The server ignored the range: the body starts at the beginning.
                    stream->start = stream->end = 0;
                    stream->wholeBody = true;
                    auto length = response.allHeaderFields.valueForField("Content-Length");
                    if (length) *sizeSlot = announcedSize(*length);
                } else {
                    auto range = response.allHeaderFields.valueForField("Content-Range").value_or("");
                    // A part that begins elsewhere than asked is never read as the bytes asked for:
                    // one from earlier reads on from where it begins, as a whole body does; one
                    // from later leaves bytes out.
                    const int64_t first = rangeStart(range);
                    if (first != stream->start) {
                        if (first < 0 || first > stream->start) {
                            if (!control->firstError) {
                                control->firstError = makeError(MediaReaderErrorInvalidData,
                                                                "The media server answered another part than asked for: " + range);
                            }
                            return false;
                        }
                        stream->start = stream->end = first;
                        stream->wholeBody = true;
                    }
                    auto slash = range.rfind('/');
                    if (slash != std::string::npos && range.compare(slash + 1, std::string::npos, "*") != 0) {
                        *sizeSlot = announcedSize(std::string_view(range).substr(slash + 1));
                    }
                }
            }
            control->bytesRead += int64_t(bytes.size());
            stream->append(bytes);
            if (stream->wakeAt >= 0 && stream->end >= stream->wakeAt) control->cv.notify_all();
            if (stream->paused || stream->end - std::max(stream->readUpTo, stream->start) < stream->allowedAhead(*control)) return true;
            // Far enough ahead: these bytes are kept and the next ones wait until the reader drains.
            stream->paused = stream->everPaused = true;
            g.unlock();
            auto task = weakTask.lock();
            if (!task) return true;
            task->suspend();
            g.lock();
            // The reader may have drained meanwhile and found nothing yet to let go.
            bool drained = !stream->paused;
            g.unlock();
            if (drained) task->resume();
            return true;
        });
        stream->task = task;
        {
            std::lock_guard g(control_->m);
            stream_ = stream;
            control_->task = task;
        }
        control_->requests++;
        task->resume();
        return 0;
    }

    std::string URL_;
    std::shared_ptr<Control> control_;
    MediaReaderOptions options_;
    int64_t size_ = -1;
    int64_t position_ = 0;
    int64_t runStart_ = 0;
    std::shared_ptr<Stream> stream_;
};

static int readHttp(void* opaque, uint8_t* buffer, int size) { return static_cast<HttpSource*>(opaque)->read(buffer, size); }
static int64_t seekHttp(void* opaque, int64_t offset, int whence) { return static_cast<HttpSource*>(opaque)->seek(offset, whence); }

static AVIOContext* openHttpContext(const std::string& URL, const std::shared_ptr<Control>& control, const MediaReaderOptions& options) {
    constexpr int bufferSize = 32 << 10;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    if (!buffer) return nullptr;
    auto* source = new HttpSource(URL, control, options);
    AVIOContext* pb = avio_alloc_context(buffer, bufferSize, 0, source, readHttp, nullptr, seekHttp);
    if (!pb) {
        av_free(buffer);
        delete source;
    }
    return pb;
}

static void closeHttpContext(AVIOContext* pb) {
    if (!pb) return;
    delete static_cast<HttpSource*>(pb->opaque);
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

static std::string fourCharacterCode(const AVCodecParameters* p) {
    switch (p->codec_id) {
        case AV_CODEC_ID_H264: return "avc1";
        case AV_CODEC_ID_HEVC: return "hvc1";
        case AV_CODEC_ID_MPEG4: return "mp4v";
        case AV_CODEC_ID_AAC: return "mp4a";
        case AV_CODEC_ID_MP3: return ".mp3";
        case AV_CODEC_ID_AC3: return "ac-3";
        case AV_CODEC_ID_EAC3: return "ec-3";
        case AV_CODEC_ID_FLAC: return "fLaC";
        case AV_CODEC_ID_ALAC: return "alac";
        case AV_CODEC_ID_MOV_TEXT: return "tx3g";
        case AV_CODEC_ID_WEBVTT: return "wvtt";
        case AV_CODEC_ID_EIA_608: return "c608";
        default: break;
    }
    const char* name = avcodec_get_name(p->codec_id);
    std::string code = name ? name : "????";
    code.resize(4, ' ');
    return code;
}

static std::string metadataValue(AVDictionary* metadata, const char* key) {
    auto* entry = av_dict_get(metadata, key, nullptr, 0);
    return entry && entry->value ? entry->value : "";
}

}  // namespace media_io

using namespace media_io;

struct MediaReader::Impl {
    std::string URL;
    MediaReaderOptions options;
    std::shared_ptr<Control> control = std::make_shared<Control>();
    AVFormatContext* context = nullptr;
    AVIOContext* topLevelIO = nullptr;  // ours when the source is http(s)
    std::set<AVIOContext*> nestedIO;    // ours, opened for playlists and segments
    int (*defaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    int (*defaultClose)(AVFormatContext*, AVIOContext*) = nullptr;
    bool remote = false;
    MediaFacts facts;
    ErrorPtr error;
    AVPacket* packet = nullptr;
    // Packets the first-frame decode read, handed out again before the source is read further.
    std::deque<AVPacket*> pending;
    static constexpr int kOpensOfOneResourceWhileOpening = 8;
    std::map<std::string, int> opensWhileOpening;
    int masterListsOpened = 0;
    ErrorPtr looped;  // set when a list was refused for leading round

    ~Impl() {
        if (packet) av_packet_free(&packet);
        dropPending();
        if (context) avformat_close_input(&context);  // closes nested contexts through io_close2
        closeHttpContext(topLevelIO);
    }

    static int interruptCallback(void* opaque) { return static_cast<Control*>(opaque)->interrupted.load() ? 1 : 0; }

    static int ioOpen(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options) {
        auto* self = static_cast<Impl*>(s->opaque);
        std::string target = url ? url : "";
        // Playlists whose variants lead back to a master list (itself, or one naming it) make the
        // demuxer fetch them again and again without ever finding media. Until the streams are
        // known a resource is opened only a few times (a live list reloads, a segment is probed);
        // beyond that the media cannot be read. Reloads while playing are not counted.
        if (!self->control->readingPackets && ++self->opensWhileOpening[target] > kOpensOfOneResourceWhileOpening) {
            return self->refuseList(makeError(MediaReaderErrorInvalidData, "The playlists lead back to themselves: " + target));
        }
        int rc = self->openResource(s, pb, target, flags, options);
        if (rc < 0 || self->control->readingPackets || !namesVariants(*pb)) return rc;
        // A variant is a media playlist: one that is a master list again leads only to more lists
        // (new ones each time, or round). Local media's own master list comes through here too.
        if (++self->masterListsOpened <= (self->remote ? 0 : 1)) return 0;
        ioClose(s, *pb);
        *pb = nullptr;
        return self->refuseList(makeError(MediaReaderErrorInvalidData, "A variant of the playlist is a master playlist: " + target));
    }

    int refuseList(ErrorPtr error) {
        looped = error;
        control->fail(std::move(error));
        return AVERROR_INVALIDDATA;
    }

    int openResource(AVFormatContext* s, AVIOContext** pb, const std::string& target, int flags, AVDictionary** options) {
        if (isHTTP(target)) {
            *pb = openHttpContext(target, control, this->options);
            if (!*pb) return AVERROR(ENOMEM);
            nestedIO.insert(*pb);
            return 0;
        }
        // Media from a server names only http(s) resources: a local path in it never opens.
        if (remote) {
            control->fail(makeError(MediaReaderErrorRefusedURL, "The media names a resource that is not http(s): " + target));
            return AVERROR(EPERM);
        }
        return defaultOpen(s, pb, target.c_str(), flags, options);
    }

    // Whether the resource begins as a master playlist. What is read for it stays in the context's
    // buffer, so the demuxer reads it again from the start without a new request.
    static bool namesVariants(AVIOContext* pb) {
        char head[16 << 10];
        int n = avio_read(pb, reinterpret_cast<unsigned char*>(head), sizeof head);
        avio_seek(pb, 0, SEEK_SET);
        return n > 0 && firstHLSVariantURI(std::string_view(head, size_t(n)));
    }

    static int ioClose(AVFormatContext* s, AVIOContext* pb) {
        auto* self = static_cast<Impl*>(s->opaque);
        if (self->nestedIO.erase(pb)) {
            closeHttpContext(pb);
            return 0;
        }
        if (pb == self->topLevelIO) return 0;
        return self->defaultClose ? self->defaultClose(s, pb) : 0;
    }

    ErrorPtr failure(int code, int64_t fallbackCode, const std::string& what) {
        if (control->interrupted) return makeError(MediaReaderErrorCancelled, "The media read was cancelled");
        {
            std::lock_guard g(control->m);
            if (control->firstError) return control->firstError;
        }
        return makeError(fallbackCode, what + ": " + avErrorText(code));
    }

    ErrorPtr open() {
        // Failures reach callers as errors; libav's own lines would only repeat them on stderr.
        static std::once_flag quiet;
        std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
        context = avformat_alloc_context();
        if (!context) return makeError(MediaReaderErrorCannotOpen, "Out of memory");
        context->opaque = this;
        context->interrupt_callback = {&Impl::interruptCallback, control.get()};
        defaultOpen = context->io_open;
        defaultClose = context->io_close2;
        context->io_open = &Impl::ioOpen;
        context->io_close2 = &Impl::ioClose;

        std::string input = URL;
        remote = isHTTP(URL);
        if (remote) {
            topLevelIO = openHttpContext(URL, control, options);
            if (!topLevelIO) return makeError(MediaReaderErrorCannotOpen, "Out of memory");
            context->pb = topLevelIO;
            context->flags |= AVFMT_FLAG_CUSTOM_IO;
        } else if (URL.rfind("file:", 0) == 0) {
            auto parsed = foundation::URL::URLWithString(URL);
            if (!parsed) return makeError(MediaReaderErrorCannotOpen, "Not a valid file URL");
            input = parsed->path();
        } else if (URL.find("://") != std::string::npos) {
            return makeError(MediaReaderErrorRefusedURL, "Only file and http(s) media can be read");
        }

        AVDictionary* dictionary = nullptr;
        av_dict_set(&dictionary, "protocol_whitelist", "file,crypto", 0);
        // The HLS reader's keep-alive calls work on libavformat's own http contexts only.
        av_dict_set(&dictionary, "http_persistent", "0", 0);
        av_dict_set(&dictionary, "http_multiple", "0", 0);
        int rc = avformat_open_input(&context, input.c_str(), nullptr, &dictionary);
        av_dict_free(&dictionary);
        if (rc < 0) {
            context = nullptr;  // freed by the failed open
            bool unreadable = rc == AVERROR_INVALIDDATA || rc == AVERROR_EOF;
            return failure(rc, unreadable ? MediaReaderErrorInvalidData : MediaReaderErrorCannotOpen, "Cannot open the media");
        }
        rc = avformat_find_stream_info(context, nullptr);
        if (rc < 0) return failure(rc, MediaReaderErrorInvalidData, "Cannot read the media's streams");
        // The demuxer passes over a variant it cannot read; with nothing else left there is no media.
        if (looped && context->nb_streams == 0) return looped;
        control->readingPackets = true;
        readFacts();
        if (facts.formatName == "hls") readPlaylistFacts(input);
        if (options.decodeFirstVideoFrame) facts.firstVideoFrameDecoded = decodeFirstVideoFrame();
        if (control->interrupted) return makeError(MediaReaderErrorCancelled, "The media read was cancelled");
        facts.bytesRead = control->bytesRead;
        facts.mediaRequests = control->requests;
        return nullptr;
    }

    void readFacts() {
        facts.formatName = context->iformat && context->iformat->name ? context->iformat->name : "";
        double duration = -1;
        if (context->duration != AV_NOPTS_VALUE && context->duration > 0) duration = double(context->duration) / AV_TIME_BASE;
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            AVStream* stream = context->streams[i];
            const AVCodecParameters* p = stream->codecpar;
            TrackFacts track;
            track.trackID = stream->id > 0 ? stream->id : int32_t(i + 1);
            switch (p->codec_type) {
                case AVMEDIA_TYPE_VIDEO: track.mediaType = MediaTypeVideo; break;
                case AVMEDIA_TYPE_AUDIO: track.mediaType = MediaTypeAudio; break;
                case AVMEDIA_TYPE_SUBTITLE:
                    track.mediaType = p->codec_id == AV_CODEC_ID_EIA_608 ? MediaTypeClosedCaption : MediaTypeSubtitle;
                    break;
                default: continue;  // data and attachment streams are not tracks a player offers
            }
            // Cover art rides in mp3 files as a one-picture video stream.
            if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
            track.codec = fourCharacterCode(p);
            track.languageCode = metadataValue(stream->metadata, "language");
            if (track.languageCode == "und") track.languageCode.clear();
            track.title = metadataValue(stream->metadata, "title");
            if (track.title.empty()) track.title = metadataValue(stream->metadata, "handler_name");
            track.width = p->width;
            track.height = p->height;
            if (stream->avg_frame_rate.den > 0) track.frameRate = av_q2d(stream->avg_frame_rate);
            track.channels = p->ch_layout.nb_channels;
            track.sampleRate = p->sample_rate;
            track.bitRate = double(p->bit_rate);
            track.isDefault = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
            facts.tracks.push_back(std::move(track));
        }
        // A playlist without its end (an event or live playlist) has no duration yet.
        bool playlist = facts.formatName == "hls";
        facts.indefinite = duration < 0 && playlist;
        facts.duration = std::max(0.0, duration);
    }

    // A playlist's text, read once more (the demuxer keeps what it parsed to itself); up to the
    // parser's bound, and a failed read only leaves the facts as the demuxer gave them. The
    // location is an http(s) URL or, for local media only, a file URL or path.
    std::string playlistText(const std::string& location) {
        std::string text;
        if (!isHTTP(location)) {
            if (remote) return text;  // media from a server names only http(s) resources
            std::string path = location;
            if (location.rfind("file:", 0) == 0) {
                auto parsed = foundation::URL::URLWithString(location);
                if (!parsed) return text;
                path = parsed->path();
            }
            std::ifstream in(path, std::ios::binary);
            text.resize(kHLSPlaylistMaximumBytes + 1);
            in.read(text.data(), std::streamsize(text.size()));
            text.resize(size_t(std::max<std::streamsize>(0, in.gcount())));
            return text;
        }
        ErrorPtr earlier;
        {
            std::lock_guard g(control->m);
            earlier = control->firstError;
        }
        AVIOContext* io = openHttpContext(location, control, options);
        if (!io) return text;
        unsigned char chunk[16 << 10];
        while (text.size() <= kHLSPlaylistMaximumBytes) {
            int n = avio_read(io, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(reinterpret_cast<const char*>(chunk), size_t(n));
        }
        closeHttpContext(io);
        std::lock_guard g(control->m);
        control->firstError = earlier;
        return text;
    }

    void readPlaylistFacts(const std::string& path) {
        const std::string location = remote ? URL : path;
        auto text = playlistText(location);
        auto playlist = parseHLSMediaPlaylist(text);
        if (!playlist) {
            // A master playlist: how the stream runs (its end, its dates) is in its variant's list,
            // which it names relative to itself.
            auto variant = firstHLSVariantURI(text);
            auto base = remote ? foundation::URL::URLWithString(location) : std::optional(foundation::URL::fileURLWithPath(location));
            auto resolved = variant && base ? foundation::URL::URLWithStringRelativeToURL(*variant, *base) : std::nullopt;
            if (resolved) playlist = parseHLSMediaPlaylist(playlistText(resolved->absoluteString()));
        }
        if (!playlist || playlist->segmentCount == 0) return;
        facts.playlistDuration = playlist->duration;
        facts.programDate = playlist->programDate;
        // An event or live list has no end yet, whatever length the demuxer guessed for it.
        if (playlist->endList) {
            facts.indefinite = false;
            if (facts.duration <= 0) facts.duration = playlist->duration;
        } else if (playlist->playlistType != "VOD") {
            facts.indefinite = true;
        }
    }

    void dropPending() {
        for (auto* p : pending) av_packet_free(&p);
        pending.clear();
    }

    bool decodeFirstVideoFrame() {
        int index = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (index < 0) return false;
        const AVCodec* codec = avcodec_find_decoder(context->streams[index]->codecpar->codec_id);
        if (!codec) return false;
        AVCodecContext* decoder = avcodec_alloc_context3(codec);
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        bool decoded = false;
        // The packets read on the way are kept for the reads that follow, so that neither the
        // demuxer nor the transfer has to go back to the start; beyond this many bytes, or after a
        // read error, the source seeks back instead.
        constexpr int64_t keepLimit = 16 << 20;
        int64_t kept = 0;
        bool keep = true;
        // One frame is wanted: frame threads would hold it back until each had a packet.
        if (decoder) decoder->thread_count = 1;
        if (decoder && pkt && frame && avcodec_parameters_to_context(decoder, context->streams[index]->codecpar) >= 0 &&
            avcodec_open2(decoder, codec, nullptr) >= 0) {
            // Bounded: a stream whose first frame needs more than this many packets is broken.
            for (int n = 0; n < 500 && !decoded && !control->interrupted; ++n) {
                int rc = av_read_frame(context, pkt);
                if (rc < 0) {
                    keep = keep && rc == AVERROR_EOF;
                    break;
                }
                if (pkt->stream_index == index && avcodec_send_packet(decoder, pkt) >= 0) {
                    decoded = avcodec_receive_frame(decoder, frame) >= 0;
                }
                kept += pkt->size;
                keep = keep && kept <= keepLimit;
                AVPacket* copy = keep ? av_packet_alloc() : nullptr;
                if (copy) {
                    av_packet_move_ref(copy, pkt);
                    pending.push_back(copy);
                } else {
                    keep = false;
                    av_packet_unref(pkt);
                }
            }
            if (!decoded && avcodec_send_packet(decoder, nullptr) >= 0) decoded = avcodec_receive_frame(decoder, frame) >= 0;
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        avcodec_free_context(&decoder);
        // Later packet reads start from the beginning again.
        if (!keep || control->interrupted) {
            dropPending();
            av_seek_frame(context, -1, 0, AVSEEK_FLAG_BACKWARD);
        }
        return decoded;
    }
};

MediaReader::MediaReader(std::string URL, MediaReaderOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->URL = std::move(URL);
    impl_->options = std::move(options);
}

MediaReader::~MediaReader() = default;

ErrorPtr MediaReader::open() {
    if (impl_->context) return impl_->error;
    impl_->error = impl_->open();
    return impl_->error;
}

const MediaFacts& MediaReader::facts() const { return impl_->facts; }

bool MediaReader::readPacket(int64_t* packetBytes, double* packetEnd) {
    if (!impl_->context || impl_->error) return false;
    if (!impl_->packet) impl_->packet = av_packet_alloc();
    AVPacket* packet = impl_->packet;
    int rc = 0;
    if (!impl_->pending.empty()) {
        AVPacket* kept = impl_->pending.front();
        impl_->pending.pop_front();
        av_packet_move_ref(packet, kept);
        av_packet_free(&kept);
    } else {
        rc = av_read_frame(impl_->context, packet);
    }
    if (rc < 0) {
        if (rc != AVERROR_EOF) impl_->error = impl_->failure(rc, MediaReaderErrorInvalidData, "Cannot read the media");
        return false;
    }
    if (packetBytes) *packetBytes = packet->size;
    if (packetEnd) {
        // Media time from the start of the presentation, as the player counts it. A subtitle cue
        // may last long past what is read: only sound and pictures say how far the media is read.
        const AVStream* stream = impl_->context->streams[packet->stream_index];
        auto type = stream->codecpar->codec_type;
        int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        double end = -1;
        if (at != AV_NOPTS_VALUE && (type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_VIDEO)) {
            end = double(at + std::max<int64_t>(packet->duration, 0)) * av_q2d(stream->time_base);
            if (impl_->context->start_time != AV_NOPTS_VALUE) end -= double(impl_->context->start_time) / AV_TIME_BASE;
        }
        *packetEnd = end;
    }
    av_packet_unref(packet);
    return true;
}

bool MediaReader::seekToSeconds(double seconds) {
    if (!impl_->context || impl_->error) return false;
    impl_->dropPending();
    int64_t target = int64_t(seconds * AV_TIME_BASE);
    if (impl_->context->start_time != AV_NOPTS_VALUE) target += impl_->context->start_time;
    return av_seek_frame(impl_->context, -1, target, AVSEEK_FLAG_BACKWARD) >= 0;
}

ErrorPtr MediaReader::error() const { return impl_->error; }
int64_t MediaReader::bytesRead() const { return impl_->control->bytesRead; }

void MediaReader::interrupt() {
    auto& control = *impl_->control;
    control.interrupted = true;
    net::URLSessionDataTaskPtr task;
    {
        std::lock_guard g(control.m);
        task = control.task;
        control.cv.notify_all();
    }
    if (task) task->cancel();
}

bool MediaReader::isInterrupted() const { return impl_->control->interrupted; }

AVFormatContext* MediaReader::formatContext() const { return impl_->error ? nullptr : impl_->context; }

}  // namespace platform::av

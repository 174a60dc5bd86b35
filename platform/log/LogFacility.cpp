#include "platform/log/LogFacility.h"

#include "platform/base/Clock.h"
#include "platform/base/MainThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <thread>

#include <pthread.h>

namespace platform::log {

void MemorySink::write(const LogMessage& message) {
    std::lock_guard g(m_);
    messages_.push_back(message);
}

std::vector<LogMessage> MemorySink::messages() const {
    std::lock_guard g(m_);
    return messages_;
}

std::vector<std::string> MemorySink::lines() const {
    std::lock_guard g(m_);
    std::vector<std::string> out;
    out.reserve(messages_.size());
    for (auto& m : messages_) out.push_back(m.message);
    return out;
}

bool MemorySink::contains(const std::string& text) const { return countContaining(text) > 0; }

size_t MemorySink::countContaining(const std::string& text) const {
    std::lock_guard g(m_);
    return size_t(
        std::count_if(messages_.begin(), messages_.end(), [&](const LogMessage& m) { return m.message.find(text) != std::string::npos; }));
}

void MemorySink::clear() {
    std::lock_guard g(m_);
    messages_.clear();
}

const char* fileBaseName(const char* path) {
    if (!path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

struct LogFacility::Impl {
    std::atomic<uint32_t> mask{LogLevelMaskDefault};

    std::mutex sinksMutex;
    std::vector<std::shared_ptr<LogSink>> sinks;

    // The background writer. Statements are numbered so flush() can wait for its own point.
    std::mutex queueMutex;
    std::condition_variable queueCv;
    std::deque<LogMessage> queue;
    uint64_t enqueued = 0;
    uint64_t written = 0;
    bool writerStarted = false;
    std::thread::id writerThread;
    bool forkedChild = false;

    std::vector<std::shared_ptr<LogSink>> currentSinks() {
        std::lock_guard g(sinksMutex);
        return sinks;
    }

    void deliver(const LogMessage& message) {
        auto targets = currentSinks();
        for (auto& sink : targets) sink->write(message);
        // A program reads its stored state (and may find it damaged) before its sinks exist, and
        // the sinks themselves come from that state: an error then goes to standard error, the
        // console, rather than nowhere.
        if (targets.empty() && (message.flag & LogFlagError)) {
            std::fprintf(stderr, "E %s:%d | %s\n", message.file.c_str(), message.line, message.message.c_str());
        }
    }

    void startWriterLocked() {
        if (writerStarted || forkedChild) return;
        // Refused a thread (the process's limit), logging must not fail: the message waits in
        // the queue, and the next one or a flush tries again.
        try {
            std::thread([this] { writerLoop(); }).detach();
            writerStarted = true;
        } catch (const std::exception&) {
        }
    }

    // Delivers what is queued on the calling thread; for a process whose writer never started.
    void drainLocked(std::unique_lock<std::mutex>& lk) {
        while (!queue.empty()) deliverFirstQueuedLocked(lk);
        queueCv.notify_all();
    }

    // Hands the oldest queued statement to the sinks outside the queue's lock.
    void deliverFirstQueuedLocked(std::unique_lock<std::mutex>& lk) {
        LogMessage message = std::move(queue.front());
        queue.pop_front();
        lk.unlock();
        deliver(message);
        lk.lock();
        ++written;
    }

    // Returns once every statement queued before the call has reached the sinks. The writer
    // itself (a sink logging while it writes) would wait for the line it is writing: it goes on.
    void waitForQueuedLocked(std::unique_lock<std::mutex>& lk) {
        if (forkedChild) return;
        if (!writerStarted) return drainLocked(lk);
        if (std::this_thread::get_id() == writerThread) return;
        uint64_t target = enqueued;
        queueCv.wait(lk, [&] { return written >= target; });
    }

    static void prepareFork();
    static void parentAfterFork();
    static void childAfterFork();

    void writerLoop() {
        std::unique_lock lk(queueMutex);
        writerThread = std::this_thread::get_id();
        for (;;) {
            queueCv.wait(lk, [&] { return !queue.empty(); });
            deliverFirstQueuedLocked(lk);
            queueCv.notify_all();
        }
    }
};

namespace {

LogFacility::Impl* gForkedImpl = nullptr;

}  // namespace

// A forked child keeps only the thread that forked: it has no writer to wait for, and the
// lines queued so far are the parent's, which its own writer still writes.
void LogFacility::Impl::prepareFork() {
    gForkedImpl->queueMutex.lock();
    gForkedImpl->sinksMutex.lock();
}

void LogFacility::Impl::parentAfterFork() {
    gForkedImpl->sinksMutex.unlock();
    gForkedImpl->queueMutex.unlock();
}

void LogFacility::Impl::childAfterFork() {
    auto* impl = gForkedImpl;
    // No writer is started in the child either: a thread of a forked child of a process with
    // threads can block for good on a lock some vanished thread held at the fork. Its errors
    // are written at once, as they always were; its other lines are not written.
    impl->queue.clear();
    impl->written = impl->enqueued;
    impl->forkedChild = true;
    impl->writerThread = {};
    impl->sinksMutex.unlock();
    impl->queueMutex.unlock();
}

LogFacility::LogFacility() : impl_(new Impl) {
    gForkedImpl = impl_;
    ::pthread_atfork(&Impl::prepareFork, &Impl::parentAfterFork, &Impl::childAfterFork);
}

LogFacility& LogFacility::shared() {
    static LogFacility* facility = new LogFacility;  // never destroyed: the writer thread outlives statics
    return *facility;
}

uint32_t LogFacility::levelMask() const { return impl_->mask.load(); }
void LogFacility::setLevelMask(uint32_t mask) { impl_->mask.store(mask); }
void LogFacility::setVerbose(bool verbose) { setLevelMask(verbose ? LogLevelMaskVerbose : LogLevelMaskDefault); }
bool LogFacility::isEnabled(uint32_t flag) const { return (impl_->mask.load() & flag) != 0; }

void LogFacility::log(uint32_t flag, std::string text, const char* file, const char* function, int line) {
    if (!isEnabled(flag)) return;
    LogMessage message;
    message.flag = flag;
    message.message = std::move(text);
    message.file = fileBaseName(file);
    message.function = function ? function : "";
    message.line = line;
    message.timestamp = dispatch::Clock::shared()->now();
    message.threadId = std::hash<std::thread::id>{}(std::this_thread::get_id());
    message.mainThread = runtime::MainThread::isCurrent();
    if (flag & LogFlagError) {
        message.synchronous = true;
        // After the lines logged before it, as a reader of the log expects, and with them on
        // file should the process end right after.
        {
            std::unique_lock lk(impl_->queueMutex);
            impl_->waitForQueuedLocked(lk);
        }
        impl_->deliver(message);
        return;
    }
    std::lock_guard g(impl_->queueMutex);
    if (impl_->forkedChild) return;
    impl_->startWriterLocked();
    impl_->queue.push_back(std::move(message));
    ++impl_->enqueued;
    impl_->queueCv.notify_all();
}

void LogFacility::addSink(std::shared_ptr<LogSink> sink) {
    if (!sink) return;
    std::lock_guard g(impl_->sinksMutex);
    impl_->sinks.push_back(std::move(sink));
}

void LogFacility::removeSink(const std::shared_ptr<LogSink>& sink) {
    std::lock_guard g(impl_->sinksMutex);
    impl_->sinks.erase(std::remove(impl_->sinks.begin(), impl_->sinks.end(), sink), impl_->sinks.end());
}

void LogFacility::flush() {
    std::unique_lock lk(impl_->queueMutex);
    impl_->startWriterLocked();
    impl_->waitForQueuedLocked(lk);
}

}  // namespace platform::log

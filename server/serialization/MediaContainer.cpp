#include "server/serialization/MediaContainer.h"

#include <time.h>

#include <chrono>
#include <cstdint>

#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {
// User plus system time of the serializing thread: a container is written on one thread, and
// unlike the whole process's clock, which sums every thread under the process's lock on each
// read, this one costs the same however many threads the server runs.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The processor time a serialization took, as the log line shows it (to a tenth of a second).
// Reading a thread's processor clock is a system call, where the monotonic clock is not; a
// thread runs no longer than the time that passes, so while less than the twentieth of a second
// that rounds to 0.1 has passed, the line shows 0.0 without the second read.
class SerializationTimer {
public:
    SerializationTimer() : processBegan_(processSeconds()), began_(std::chrono::steady_clock::now()) {}
    double seconds() const {
        if (std::chrono::steady_clock::now() - began_ < std::chrono::milliseconds(40)) return 0.0;
        return processSeconds() - processBegan_;
    }

private:
    double processBegan_;
    std::chrono::steady_clock::time_point began_;
};
}  // namespace

void MediaContainer::setSerializationRange(int newStart, int newSize, int total) {
    start = newStart;
    size = newSize;
    if (totalSize == -1) totalSize = total;
    // Start and size come from the client's headers: their sum may pass the int range.
    logMessage(LOG_LEVEL_DEBUG, "Setting container serialization range to [%d, %lld] (total=%d)", start,
               static_cast<long long>(start) + size - 1, totalSize);
}

void MediaContainer::writeBody(const std::shared_ptr<SerializationFormatter>& formatter,
                               const std::vector<std::shared_ptr<Serializable>>& list, int total) {
    formatter->openContainer(elementName(), list.size());
    if (start >= 0 && size >= 0) formatter->writeAttribute("totalSize", formatter->formatInt(total));
    for (const auto& [name, value] : attributes) formatter->writeAttribute(name, formatter->formatString(value));
    formatter->beginContainerChildren();
    for (const auto& child : list) child->serialize(formatter);
    formatter->closeContainer(elementName());
}

void MediaContainer::serialize(const std::shared_ptr<SerializationFormatter>& formatter) {
    SerializationTimer timer;
    const int n = static_cast<int>(children.size());
    const int total = totalSize >= 0 ? totalSize : n;
    const bool paged = start >= 0 && size >= 0;
    if (paged) setAttribute("offset", std::to_string(start));
    if (paged && totalSize == -1) {
        if (static_cast<int64_t>(start) + size > total) size = total - start;
        if (size < 0) size = 0;
        std::vector<std::shared_ptr<Serializable>> page;
        if (total > start) page.assign(children.begin() + start, children.begin() + start + size);
        totalSize = total;
        writeBody(formatter, page, total);
        logMessage(LOG_LEVEL_DEBUG, "It took %.1f sec to serialize a partial list with %zu elements (%d total).", timer.seconds(),
                   page.size(), total);
        return;
    }
    writeBody(formatter, children, total);
    logMessage(LOG_LEVEL_DEBUG, "It took %.1f sec to serialize a list with %zu elements.", timer.seconds(), children.size());
}

void MediaContainer::addHeaders(std::vector<std::pair<std::string, std::string>>& headers) {
    if (start < 0 || size < 0) return;
    headers.emplace_back("X-Vorn-Container-Start", std::to_string(start));
    headers.emplace_back("X-Vorn-Container-Total-Size", std::to_string(totalSize));
}

}  // namespace vorn::server

#include "server/http/StreamHandler.h"

namespace vorn::server {

StreamHandler::StreamHandler() : inputRing(kInputRingCapacity) {}

StreamHandler::~StreamHandler() = default;

void StreamHandler::onData(const char* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) inputRing.push_back(data[i]);
    processInput();
}

int StreamHandler::write(const void* data, std::size_t length) {
    std::shared_ptr<StreamConnection> target = connection();
    if (!target) return 0;
    target->streamWrite(data, length);
    return static_cast<int>(length);
}

void StreamHandler::requestWakeUp(int delayMilliseconds) {
    if (std::shared_ptr<StreamConnection> target = connection()) target->scheduleWakeUp(delayMilliseconds);
}

void StreamHandler::attach(std::shared_ptr<StreamConnection> connection) {
    {
        std::lock_guard<std::mutex> lock(connectionMutex_);
        connection_ = std::move(connection);
    }
    onAttached();
}

std::shared_ptr<StreamConnection> StreamHandler::connection() const {
    std::lock_guard<std::mutex> lock(connectionMutex_);
    return connection_;
}

}  // namespace vorn::server

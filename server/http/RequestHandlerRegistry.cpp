#include "server/http/RequestHandlerRegistry.h"

#include <vector>

#include "server/http/VornRequestHandler.h"

namespace vorn::server {

void RequestHandlerRegistry::add(const std::shared_ptr<VornRequestHandler>& handler) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handlers_.insert(handler);
}

std::shared_ptr<VornRequestHandler> RequestHandlerRegistry::findByIdentifier(const std::string& identifier) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    for (const auto& handler : handlers_)
        if (handler->getIdentifier() == identifier) return handler;
    return nullptr;
}

std::shared_ptr<VornRequestHandler> RequestHandlerRegistry::findByPath(const std::string& target) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::shared_ptr<VornRequestHandler> best;
    size_t bestLength = 0;
    for (const auto& handler : handlers_) {
        std::vector<std::string> prefixes;
        handler->getPrefixes(prefixes);
        for (const std::string& prefix : prefixes) {
            bool fits = target == prefix || (target.size() > prefix.size() && target.compare(0, prefix.size(), prefix) == 0 &&
                                             (target[prefix.size()] == '/' || target[prefix.size()] == '?'));
            if (fits && (!best || prefix.size() > bestLength)) {
                best = handler;
                bestLength = prefix.size();
            }
        }
    }
    return best;
}

std::set<std::shared_ptr<VornRequestHandler>> RequestHandlerRegistry::snapshot() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return handlers_;
}

}  // namespace vorn::server

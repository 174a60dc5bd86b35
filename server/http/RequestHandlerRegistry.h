#pragma once
// The server's request handlers, found by identifier or by the longest fitting path prefix.
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vorn::server {

class VornRequestHandler;

class RequestHandlerRegistry {
public:
    void add(const std::shared_ptr<VornRequestHandler>& handler);
    std::shared_ptr<VornRequestHandler> findByIdentifier(const std::string& identifier);
    // A prefix P fits the decoded target when it equals P or continues with "/" or "?".
    std::shared_ptr<VornRequestHandler> findByPath(const std::string& target);
    std::set<std::shared_ptr<VornRequestHandler>> snapshot();

private:
    std::recursive_mutex lock_;
    std::set<std::shared_ptr<VornRequestHandler>> handlers_;
};

}  // namespace vorn::server

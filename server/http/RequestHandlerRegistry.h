#pragma once
// The server's request handlers, found by identifier or by the longest fitting path prefix.
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vorn::server {

class BuiltinAnswers;
class VornRequestHandler;

class RequestHandlerRegistry {
public:
    // The answers the dispatcher gives itself for this server; null takes the server's own.
    explicit RequestHandlerRegistry(std::shared_ptr<BuiltinAnswers> builtinAnswers = nullptr)
        : builtinAnswers_(std::move(builtinAnswers)) {}
    const std::shared_ptr<BuiltinAnswers>& builtinAnswers() const { return builtinAnswers_; }

    void add(const std::shared_ptr<VornRequestHandler>& handler);
    std::shared_ptr<VornRequestHandler> findByIdentifier(const std::string& identifier);
    // A prefix P fits the decoded target when it equals P or continues with "/" or "?".
    std::shared_ptr<VornRequestHandler> findByPath(const std::string& target);
    std::set<std::shared_ptr<VornRequestHandler>> snapshot();

private:
    std::recursive_mutex lock_;
    std::set<std::shared_ptr<VornRequestHandler>> handlers_;
    const std::shared_ptr<BuiltinAnswers> builtinAnswers_;
};

}  // namespace vorn::server

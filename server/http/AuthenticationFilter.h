#pragma once
// The server's one security filter: local requests pass, a fixed set of paths is open to
// everyone, and remote requests otherwise need the user name and password of an account.
#include <memory>
#include <optional>
#include <string>

#include "server/http/SecurityFilter.h"
#include "server/runtime/ServerEventManager.h"

namespace vorn::server {

// What the filter needs to know of an account.
struct AccountCredentials {
    int id = 0;
    std::string name;
    std::string hashedPassword;
};

// The server's accounts as the filter reads them, on every request.
class AccountDirectory {
public:
    virtual ~AccountDirectory() = default;
    virtual std::optional<AccountCredentials> find(int id) = 0;
    // Names compare without regard to case.
    virtual std::optional<AccountCredentials> findByName(const std::string& name) = 0;
};

class AuthenticationFilter : public SecurityFilter, public IServerEventSink {
public:
    // The program hands in the library's accounts; tests hand in their own.
    explicit AuthenticationFilter(std::shared_ptr<AccountDirectory> accounts);
    ~AuthenticationFilter() override;
    AuthenticationFilter(const AuthenticationFilter&) = delete;
    AuthenticationFilter& operator=(const AuthenticationFilter&) = delete;

    using SecurityFilter::check;
    int check(HttpRequest& request, bool isLocal) override;
    // A 401 to a script in a web page goes out as 406, so that the browser shows no
    // password dialog of its own.
    void filterReply(HttpRequest& request, HttpReplyPtr& reply) override;

private:
    std::shared_ptr<AccountDirectory> accounts_;
};

}  // namespace vorn::server

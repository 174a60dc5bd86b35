#pragma once
// "/log": clients write lines into the server log, and "/log/networked" switches on the copy of
// the log sent to the hosted log service. Anyone may call it, so what a client sends goes into
// the log as any request text does (secrets masked, control bytes escaped) and the switch-on
// time is bounded.
#include <functional>
#include <string>
#include <vector>

#include "server/http/VornRequestHandler.h"

namespace vorn::server {

// Switches the networked log copy on for the given minutes; false when it cannot be (no account
// mail or no collector configured). The program hands in the process logger's copy; without
// one the switch refuses every request.
using NetworkedLogSwitch = std::function<bool(int minutes)>;

class LogRequestHandler : public VornRequestHandler {
public:
    static constexpr int kDefaultNetworkedMinutes = 30;
    static constexpr int kMinNetworkedMinutes = 1;
    static constexpr int kMaxNetworkedMinutes = 24 * 60;

    explicit LogRequestHandler(NetworkedLogSwitch networkedSwitch = {}) : networkedSwitch_(std::move(networkedSwitch)) {}
    ~LogRequestHandler() override = default;
    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;

private:
    const NetworkedLogSwitch networkedSwitch_;
};

}  // namespace vorn::server

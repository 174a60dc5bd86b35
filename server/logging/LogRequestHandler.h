#pragma once
// "/log": clients write lines into the server log, and "/log/networked" switches on the copy of
// the log sent to the hosted log service. Anyone may call it, so what a client sends is escaped
// before it reaches the log and the switch-on time is bounded.
#include <functional>
#include <string>
#include <vector>

#include "server/http/VornRequestHandler.h"

namespace vorn::server {

class LogRequestHandler : public VornRequestHandler {
public:
    static constexpr int kDefaultNetworkedMinutes = 30;
    static constexpr int kMinNetworkedMinutes = 1;
    static constexpr int kMaxNetworkedMinutes = 24 * 60;

    ~LogRequestHandler() override = default;
    HttpReplyPtr handle(HttpRequest& request) override;
    void getPrefixes(std::vector<std::string>& prefixes) const override;
    std::string getIdentifier() const override;
};

// Switches the networked log copy on for the given minutes; false when it cannot be (no account
// mail or no collector configured). The program installs the process logger's copy here while
// the server runs; without one the switch refuses every request.
using NetworkedLogSwitch = std::function<bool(int minutes)>;
void setNetworkedLogSwitch(NetworkedLogSwitch networkedSwitch);
bool enableNetworkedLog(int minutes);

// Client text made safe for one log line: CR, LF, NUL and every other control byte, and the
// backslash that introduces the escapes, become backslash escapes.
std::string escapeLogText(const std::string& text);

}  // namespace vorn::server

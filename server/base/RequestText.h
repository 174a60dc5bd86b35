#pragma once
// Request text on its way into a log line: what a peer sent may hold secrets and line breaks,
// and neither may reach the log as sent.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::server {

// Names whose values are secrets wherever a request carries them (query, header, cookie),
// compared without regard to case: X-Vorn-Token, X-Vorn-Pass, auth_token, access_token,
// password and token.
bool isSecretRequestName(std::string_view name);

// The text with every secret value masked ("name=xxxx", "name: xxxx", "name%3Dxxxx") and
// every control byte and backslash escaped ("\r", "\n", "\t", "\\", "\x1b"), so that one
// logged request stays one line and forges none; cut after limit bytes of the original with
// "...". Used for every request text the server logs: malformed requests, request lines and
// parameters, WebSocket messages.
std::string loggableRequestText(std::string_view text, std::size_t limit = 1024);

}  // namespace vorn::server

#pragma once
// The guard every outbound socket of the process passes before it connects or sends. Tests and
// CI set VORN_NET_LOOPBACK_ONLY=1, so that a destination that slipped in from a fixture, a
// redirect or a default setting fails at once, and loudly, instead of reaching a real network.

#include <map>
#include <string>

struct sockaddr;

namespace platform::runtime {

// Empty when a packet may go to the address. While VORN_NET_LOOPBACK_ONLY is "1" only loopback
// addresses pass (127.0.0.0/8, ::1 and 127/8 mapped into IPv6); any other address is refused,
// with a line on standard error and the reason returned ("... 192.0.2.1:80 ..."). The address is
// a resolved one: names are never judged by how they look.
std::string netGuardRefusal(const struct sockaddr* address);

// Empty when the URL's host may be looked up. While VORN_NET_LOOPBACK_ONLY is "1" a host name is
// refused before any lookup, which would itself already leave the machine: only "localhost" and
// address literals pass (their addresses then meet netGuardRefusal). A "host:port" that
// `connectTo` maps ("address:port", as libcurl's connect-to takes it) is judged by what it maps to.
// A refusal writes a line on standard error and answers "refused a lookup of <host> ...".
std::string netGuardNameRefusal(const std::string& url, const std::map<std::string, std::string>& connectTo = {});

// The proxy setting of a transfer to the URL, for CURLOPT_PROXY at each hop: "" (no proxy) when the
// URL's host, or the address `connectTo` maps it to, is "localhost" or a loopback address, and for
// every URL while VORN_NET_LOOPBACK_ONLY is "1"; null, libcurl's own choice from the environment
// (http_proxy and the like), for any other. A proxy the environment names takes 127.0.0.1 for its
// own loopback, and would be handed the tokens this machine's own servers are sent.
const char* proxyForURL(const std::string& url, const std::map<std::string, std::string>& connectTo = {});

}  // namespace platform::runtime

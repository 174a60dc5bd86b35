#pragma once
// Every port the app listens on or reaches on this device, and the address its listeners bind.
// The app runs with the defaults; tests and benchmarks bind 127.0.0.1 and put the ports their
// listeners really took here (0 asks the system for a free one).

#include <cstdint>
#include <string>

struct VNKLocalPorts {
    // The media server running inside the app, reached over loopback only.
    uint16_t embeddedServer = 32400;
    // The local web server other players and the kit reach the app through.
    uint16_t webServer = 32500;
    uint16_t debugWebDAV = 32501;
    uint16_t companion = 32412;
    uint16_t discovery = 32414;
    std::string bindAddress = "0.0.0.0";
    std::string discoveryHost = "255.255.255.255";

    // "http://127.0.0.1:<embeddedServer>": where requests for the embedded server go.
    std::string embeddedServerOrigin() const { return "http://127.0.0.1:" + std::to_string(embeddedServer); }

    // The ports of this process: the defaults until something sets them (before the servers start).
    static VNKLocalPorts shared();
    static void setShared(const VNKLocalPorts& ports);
};

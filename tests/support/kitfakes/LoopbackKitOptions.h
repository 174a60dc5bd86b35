#pragma once
// The kit's assembly options for a test that runs the kit's real assemblies: discovery searches
// and answers stay on loopback ports nobody uses, and the account service's hosts name a loopback
// port nothing answers, so nothing leaves the machine and every account request fails at once.

#include "kit/core/VNKKitAssemblies.h"
#include "tests/support/LoopbackPort.h"

#include <string>

namespace kitfakes {

inline VNKKitAssemblyOptions loopbackKitAssemblyOptions() {
    VNKKitAssemblyOptions options;
    auto& discovery = options.serverDiscovery;
    discovery.searchHost = "127.0.0.1";
    discovery.bindAddress = "127.0.0.1";
    discovery.serverServicePort = vorn::test::closedPort(SOCK_DGRAM);
    discovery.searchResponsePort = vorn::test::closedPort(SOCK_DGRAM);
    discovery.advertizerPort = vorn::test::closedPort(SOCK_DGRAM);
    discovery.playerServicePort = vorn::test::closedPort(SOCK_DGRAM);
    discovery.playerSearchResponsePort = vorn::test::closedPort(SOCK_DGRAM);
    const uint16_t unanswered = vorn::test::closedPort();
    options.cloudHosts.vornTVHost = "127.0.0.1";
    options.cloudHosts.port = unanswered;
    options.cloudHosts.nodeServiceBaseURL = "https://127.0.0.1:" + std::to_string(unanswered);
    options.cloudHosts.pubSubHost = "127.0.0.1";
    return options;
}

}  // namespace kitfakes

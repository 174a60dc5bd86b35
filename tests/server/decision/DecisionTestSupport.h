#pragma once
// Helpers the decision tests share: profiles read from small documents and readable lists.
#include <fstream>
#include <string>
#include <vector>

#include "server/decision/ClientProfileReader.h"
#include "tests/support/ServerTestSupport.h"

namespace vorn::test {

// The profile of one "Client" element named T around body; none when it does not read.
inline server::ClientProfilePtr readClientBody(const std::string& body) {
    TempDir dir;
    const std::string path = dir.path + "/p.xml";
    std::ofstream(path) << "<Client name=\"T\">" + body + "</Client>";
    server::ClientProfileReader reader(path);
    if (!reader.read() || reader.profiles().size() != 1) return nullptr;
    return reader.profiles().front();
}

// "container/video/audio/subtitle" per profile.
inline std::vector<std::string> describeProfiles(const std::vector<server::AudioVideoProfilePtr>& profiles) {
    std::vector<std::string> out;
    for (const auto& p : profiles) out.push_back(p->container + "/" + p->videoCodec + "/" + p->audioCodec + "/" + p->subtitleCodec);
    return out;
}

}  // namespace vorn::test

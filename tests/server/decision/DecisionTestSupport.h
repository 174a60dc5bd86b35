#pragma once
// Helpers the decision tests share: profiles read from small documents and readable lists.
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/decision/ClientProfileReader.h"
#include "server/decision/MediaDecisionEngine.h"
#include "tests/server/remote/RemoteTestSupport.h"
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

// One run of the engine over an item document, with the log it wrote.
struct Decision {
    explicit Decision(const std::string& element) : parsed(element) {}
    ParsedItem parsed;
    CapturedLog log;
    server::MetadataItemDecisionInfoPtr result;

    const server::MediaItemDecisionInfo& chosen() const { return *result->chosenMediaDecision; }
    const server::MediaPartDecisionInfo& part() const { return *chosen().selectedPartDecision; }
    // The engine's reasons about the item titled M, in order.
    std::vector<std::string> reasons() const {
        std::vector<std::string> out;
        for (auto& [level, line] : log.lines())
            if (line.rfind("MDE: M: ", 0) == 0) out.push_back(line.substr(8));
        return out;
    }
};

using Tweak = std::function<void(server::DecisionRequest&)>;

inline std::unique_ptr<Decision> runDecision(const std::string& element, const server::ClientProfilePtr& profile, const Tweak& tweak = {}) {
    auto decision = std::make_unique<Decision>(element);
    server::DecisionRequest request;
    request.profile = profile;
    request.settings = std::make_shared<server::MediaSettings>();
    request.protocol = "http";
    request.item = decision->parsed.item;
    if (tweak) tweak(request);
    decision->result = server::MediaDecisionEngine::decide(request);
    return decision;
}

}  // namespace vorn::test

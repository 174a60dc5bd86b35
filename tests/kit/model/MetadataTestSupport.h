#pragma once
// Shared pieces of the item, tag, sort and watch-state tests: fixture files, a server with a
// fixed identifier, and error-line capture.

#include "kit/model/VNKContainer.h"
#include "kit/servers/VNKServer.h"
#include "platform/log/LogFacility.h"
#include "tests/support/kitfakes/FakeContentSource.h"
#include "tests/support/kitfakes/FakeServer.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace metadata_test {

inline std::string fixtureText(const std::string& name) {
    std::ifstream in(std::string(VORN_TEST_FIXTURES) + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::shared_ptr<FakeContentSource> sourceOnServer(const std::string& identifier) {
    return FakeContentSource::serverLibrary(FakeServer::withBaseURL(std::nullopt, identifier));
}

// A container read from text and bound to a content source, as a loader leaves it.
inline VNKContainerPtr containerFromText(const std::string& text, const std::shared_ptr<VNKContentSource>& source = nullptr) {
    auto container = VNKModel::modelWithXMLString<VNKContainer>(text);
    if (container && source) container->setContentSource(source);
    return container;
}

class ErrorLines {
public:
    ErrorLines() : sink_(std::make_shared<platform::log::MemorySink>()) { platform::log::LogFacility::shared().addSink(sink_); }
    ~ErrorLines() { platform::log::LogFacility::shared().removeSink(sink_); }
    std::vector<std::string> lines() {
        platform::log::LogFacility::shared().flush();
        std::vector<std::string> out;
        for (auto& m : sink_->messages()) {
            if (m.flag == platform::log::LogFlagError) out.push_back(m.message);
        }
        return out;
    }
    bool contains(const std::string& text) {
        for (auto& line : lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::shared_ptr<platform::log::MemorySink> sink_;
};

}  // namespace metadata_test

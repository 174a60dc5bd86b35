#pragma once
// Shared pieces of the item, tag, sort and watch-state tests: fixture files, a server with a
// fixed identifier, and error-line capture.

#include "FakeContentSource.h"
#include "kit/model/VNKContainer.h"
#include "kit/servers/VNKServer.h"
#include "platform/log/LogFacility.h"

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

// A server that is only an identity: the item tests never make requests through it.
class IdentityServer : public VNKServer {
public:
    explicit IdentityServer(std::string identifier) {
        descriptor_ = std::make_shared<VNKDeviceDescriptor>();
        descriptor_->identifier = std::move(identifier);
    }
    bool owned() const override { return true; }
    std::shared_ptr<VNKDeviceDescriptor> descriptor() const override { return descriptor_; }
    std::shared_ptr<VNKConnectionDescriptor> connectionDescriptor() const override { return nullptr; }
    VNKConnectionRoute connectionRoute() const override { return VNKConnectionRouteLAN; }
    bool supportsLiveTV() const override { return false; }
    VNKDataTaskPtr dataTaskWithMethodURLStringParametersRequestModifierCompletionHandler(const std::string&, const std::string&,
                                                                                        const platform::foundation::Dictionary*,
                                                                                        RequestModifier, DataTaskCompletion) override {
        return nullptr;
    }

private:
    std::shared_ptr<VNKDeviceDescriptor> descriptor_;
};

inline std::shared_ptr<FakeContentSource> sourceOnServer(const std::string& identifier) {
    return FakeContentSource::serverLibrary(std::make_shared<IdentityServer>(identifier));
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

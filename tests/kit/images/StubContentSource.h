#pragma once
// A content source that offers nothing of its own: an identifier and a server. Image tests derive
// from it for the parts they need.

#include "kit/Foundation/VNKContentSource.h"

#include <memory>
#include <string>

namespace vorn::test {

struct StubContentSource : VNKContentSource {
    explicit StubContentSource(std::string identifier, std::shared_ptr<VNKServer> server = nullptr)
        : identifier_(std::move(identifier)), server_(std::move(server)) {}
    int64_t type() const override { return VNKContentSourceTypeServer; }
    std::string identifier() const override { return identifier_; }
    std::shared_ptr<VNKServer> server() const override { return server_; }
    bool providesProtocol(int64_t) const override { return false; }
    bool supportsFeature(int64_t) const override { return false; }
    std::string pathForFeature(int64_t) const override { return {}; }
    std::shared_ptr<VNKNetworkTask> containerWithMethodPathParametersRequestModifierCompletionHandler(
        const std::string&, const std::string&, const platform::foundation::Dictionary*, RequestModifier, ContainerCompletion) override {
        return nullptr;
    }

    const std::string identifier_;
    const std::shared_ptr<VNKServer> server_;
};

}  // namespace vorn::test

#pragma once
// The account service as a server: requests to its paths carry the identity headers and the
// account token. The account manager implements it.

#include "kit/servers/VNKServer.h"

class VNKNetworkTask;

class VNKCloud : public VNKServer {
public:
    VN_CLASS(VNKCloud, VNKServer)
    // For an XML answer the response object is the parsed document. Completes on the main thread.
    using Completion = std::function<void(const std::shared_ptr<VNKNetworkTask>& task, const platform::foundation::Value& responseObject,
                                          const platform::ErrorPtr& error)>;
    virtual std::shared_ptr<VNKNetworkTask> GETParametersCompletionHandler(const std::string& path,
                                                                           const platform::foundation::Dictionary* parameters,
                                                                           Completion completion) = 0;
};

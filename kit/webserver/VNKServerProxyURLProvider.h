#pragma once
// The local web server's server proxy as playback sees it: the same resource of a server reached
// through the proxy ("http://127.0.0.1:<port>/serverproxy/<server id>/<path>").

#include "platform/foundation/URL.h"

#include <memory>
#include <optional>

class VNKServer;

class VNKServerProxyURLProvider {
public:
    virtual ~VNKServerProxyURLProvider() = default;
    virtual std::optional<platform::foundation::URL> proxiedURLWithURLServer(const platform::foundation::URL& url,
                                                                             const std::shared_ptr<VNKServer>& server) const = 0;
};

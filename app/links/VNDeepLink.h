#pragma once
// One link from outside the app: what to do (the URL's host) with which item of which server.

#include "platform/base/Object.h"

#include <memory>
#include <optional>
#include <string>

class VNDeepLink : public platform::runtime::Object {
    VN_CLASS(VNDeepLink, Object)

    std::optional<std::string> action;
    std::optional<std::string> metadataKey;
    std::optional<std::string> metadataType;
    std::optional<std::string> serverIdentifier;

    // A link of the widget's scheme: the host is the action and the path the item's key.
    static std::shared_ptr<VNDeepLink> parseExtensionDeepLink(const std::string& URLString);
    // A link of the external scheme: the host is the action; "metadataKey", "metadataType" and
    // "server" come from the query. Never null.
    static std::shared_ptr<VNDeepLink> parseThirdPartyDeepLink(const std::string& URLString);

    // Links come from any web page, so the only keys requested are an item's own path or its
    // children: "/library/metadata/<digits>" with an optional "/children".
    static bool isAcceptedMetadataKey(const std::string& key);
};

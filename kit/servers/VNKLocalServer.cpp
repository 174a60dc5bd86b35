/*
 * Builds the device descriptor and the server object for the media server embedded in the app, and
 * the headers that answer a discovery search. The factory method fixes the order of construction:
 * constructor, component providers, then init, which lets the base class set itself up before it
 * marks the server's facts. The discovery headers are put together anew at each call from what the
 * accessors return at that moment.
 */
#include "kit/servers/VNKLocalServer.h"

#include "kit/device/VNKDeviceFunctions.h"

using platform::foundation::Dictionary;
using platform::foundation::Value;

VNKDeviceDescriptorPtr VNKLocalServer::localServerDeviceDescriptor() {
    return localServerDeviceDescriptorWithIdentifierName(VNKUniqueClientIdentifier(), VNKDeviceName());
}

VNKDeviceDescriptorPtr VNKLocalServer::localServerDeviceDescriptorWithIdentifierName(const std::string& identifier,
                                                                                     const std::string& name) {
    return std::make_shared<VNKDeviceDescriptor>(identifier, name, VNKDeviceKind::Server, VNKDeviceType::Embedded);
}

std::shared_ptr<VNKLocalServer> VNKLocalServer::create(std::shared_ptr<VNKAccountController> accountController,
                                                       std::shared_ptr<VNKConnectionManagerProvider> connectionManagerProvider,
                                                       VNKServerComponentProviders providers, VNKDeviceDescriptorPtr descriptor,
                                                       std::shared_ptr<VNKServerInfo> info) {
    auto server = std::make_shared<VNKLocalServer>(std::move(accountController), std::move(descriptor), std::move(info));
    // The parameter is this function's own copy, so clearing the entry leaves the caller's set of
    // providers as it was.
    providers.activityManagerProvider = nullptr;
    server->setComponentProviders(std::move(connectionManagerProvider), std::move(providers));
    // make_shared runs only the constructor, so init is called by hand, after the providers are in
    // place.
    server->init();
    return server;
}

VNKLocalServer::VNKLocalServer(std::shared_ptr<VNKAccountController> accountController, VNKDeviceDescriptorPtr descriptor,
                               std::shared_ptr<VNKServerInfo> info)
    : VNKServerDevice(std::move(accountController), std::move(descriptor), std::move(info)) {}

void VNKLocalServer::init() {
    VNKServerDevice::init();
    // Without an info object the flag is set nowhere and the server still comes up.
    if (auto facts = info()) facts->setObjectForKeyedSubscript(Value(true), "allowsChannelAccess");
}

Dictionary VNKLocalServer::headersForServiceAdvertizer(VNKServiceAdvertizer&) {
    Dictionary headers;
    headers.setObjectForKey(Value(std::string("vorn/media-server")), "Content-Type");
    if (auto deviceName = name()) headers.setObjectForKey(Value(*deviceName), "Name");
    if (auto identifier = deviceIdentifier()) headers.setObjectForKey(Value(*identifier), "Resource-Identifier");
    // A date, so the answer carries its default text, as the player's answers do.
    if (updatedAt_) headers.setObjectForKey(Value(platform::foundation::Date(*updatedAt_)), "Updated-At");
    return headers;
}

#include "kit/network/VNKConnection.h"

VNKConnection::VNKConnection(std::weak_ptr<VNKConnectionDevice> device, VNKConnectionDescriptorPtr descriptor)
    : descriptor_(std::move(descriptor)), device_(std::move(device)) {}

std::shared_ptr<VNKConnectionHolder> VNKConnection::connectionManager() const {
    std::lock_guard lock(mutex_);
    return connectionManager_.lock();
}

void VNKConnection::setConnectionManager(std::weak_ptr<VNKConnectionHolder> manager) {
    std::lock_guard lock(mutex_);
    connectionManager_ = std::move(manager);
}

std::shared_ptr<VNKConnectionDelegate> VNKConnection::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void VNKConnection::setDelegate(std::weak_ptr<VNKConnectionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::string VNKConnection::description() const {
    return Object::description() + "[ " + (descriptor_ ? descriptor_->description() : "(null)") + " ]";
}

platform::net::URLSessionDataTaskPtr VNKConnection::connectWithCompletionHandler(const VNKConnectionCompletion& completion) {
    if (completion) completion(nullptr, nullptr, nullptr);
    return nullptr;
}

void VNKConnection::didDisconnectWithError(const platform::ErrorPtr& error) {
    auto manager = connectionManager();
    if (!manager) return;
    manager->connectionDidDisconnectWithError(std::static_pointer_cast<VNKConnection>(shared_from_this()), error);
}

/*
 * Keeps two servers up together, the media server behind the VNSManager and the local web server.
 * A start or a restart deals with the media server first and the web server second, and a media
 * server that fails to run is logged without holding the web server back. Returning to the
 * foreground triggers the same restart. Either server may be null, in which case its part is
 * skipped. Both start and restart assert the main thread.
 */
#include "kit/core/VNSManager.h"
#include "kit/network/VNKVornEmbeddedServerConnection.h"
#include "kit/webserver/VNKWebServer.h"
#include "platform/foundation/ApplicationLifecycle.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

std::shared_ptr<VNKEmbeddedServerManager> VNKEmbeddedServerManager::create(std::shared_ptr<VNKWebServer> webServer,
                                                                           std::shared_ptr<VNSManager> vornMediaServerManager) {
    auto manager = std::make_shared<VNKEmbeddedServerManager>();
    manager->webServer_ = std::move(webServer);
    manager->vornMediaServerManager_ = std::move(vornMediaServerManager);
    std::weak_ptr<VNKEmbeddedServerManager> weak = manager;
    if (manager->webServer_ && manager->vornMediaServerManager_) {
        // Held weakly because the web server keeps this callback: it must not extend the life of
        // the media server manager. Once that is gone the answer is false.
        std::weak_ptr<VNSManager> starter = manager->vornMediaServerManager_;
        manager->webServer_->setEmbeddedServerStarting([starter] {
            auto strong = starter.lock();
            return strong && strong->isStarting();
        });
    }
    manager->foregroundObserver_ = platform::foundation::NotificationCenter::defaultCenter()->addObserver(
        platform::foundation::ApplicationWillEnterForegroundNotification, nullptr, [weak](const platform::foundation::Notification&) {
            // The notification centre holds this block, so a strong pointer here would keep the
            // manager alive through its own observer.
            if (auto strong = weak.lock()) strong->restart();
        });
    return manager;
}

void VNKEmbeddedServerManager::start() {
    VNK_ASSERT_MAIN_THREAD();
    if (vornMediaServerManager_) {
        platform::ErrorPtr error;
        if (!vornMediaServerManager_->runWithError(&error) && error) {
            VN_LOG_ERROR("Error starting Vorn Media Server: " + error->localizedDescription());
        }
    }
    restartWebServer();
}

void VNKEmbeddedServerManager::restart() {
    VNK_ASSERT_MAIN_THREAD();
    if (vornMediaServerManager_) vornMediaServerManager_->restart();
    restartWebServer();
}

void VNKEmbeddedServerManager::restartWebServer() {
    if (!webServer_) return;
    VN_LOG_INFO("Restarting web server\u2026");
    // With 0 configured and the server running on 50123, the restart asks for 50123 again, read
    // before stop() is called. With 0 configured and no server running, 0 goes through unchanged.
    uint16_t port = webServer_->ports().webServer;
    if (webServer_->isRunning()) {
        // A server set to take any free port keeps the one it took: the embedded server's
        // connections, the discovery answers and whoever was told the port all still name it.
        if (port == 0) port = webServer_->port();
        VN_LOG_INFO("Web server already running, stopping first\u2026");
        webServer_->stop();
    }
    platform::net::WebServerOptions options;
    options.port = port;
    options.bindAddress = webServer_->ports().bindAddress;
    options.automaticallySuspendInBackground = false;
    platform::ErrorPtr error;
    if (!webServer_->startWithOptions(options, &error)) {
        VN_LOG_ERROR("Error starting Local Web Server: " + (error ? error->localizedDescription() : std::string("(null)")));
    }
}

bool VNKEmbeddedServerManager::isEmbeddedServerStarting() const { return vornMediaServerManager_ && vornMediaServerManager_->isStarting(); }

int64_t VNKEmbeddedServerManager::port() const { return webServer_ ? webServer_->port() : 0; }

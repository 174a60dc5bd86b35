#pragma once
// The kit's thirteen assemblies, in container order. Keys are the definitions' selector texts and
// unique over every assembly of the container; a definition names another by key, whatever
// assembly holds it. The few classes that have not landed yet (the companion's resource answer,
// the channel and subscription controllers) hold inert placeholders under their keys, so the
// launch and the application controller find an object everywhere.

#include "kit/Settings/VNKSettingComponentAssembly.h"
#include "kit/assembly/VNKServerComponentAssembly.h"
#include "kit/logging/VNKLogFormatter.h"
#include "kit/servers/VNKCloudDevice.h"
#include "platform/di/Container.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/log/LogFacility.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where the kit reaches out. The defaults are the app's; tests point both at loopback and free
// ports, so nothing leaves the machine and two runs never collide.
struct VNKKitAssemblyOptions {
    // LAN discovery of servers: the search and responder ports (32414 by default) and addresses.
    VNKServerDiscoverySettings serverDiscovery;
    // The account service, its node service and its pub/sub service.
    VNKCloudHosts cloudHosts;
};

// The container the assemblies were composed into, for the collaborators that ask it later (the
// "provider" parameters), and the options the kit's assemblies were made with.
struct VNKContainerSlot {
    std::weak_ptr<platform::di::Container> container;
    VNKKitAssemblyOptions options;
    std::shared_ptr<platform::di::Container> get() const { return container.lock(); }
};

// An account-service answer's element as the runtime argument of "accountWithXMLElement:".
class VNKXMLElementArgument : public platform::runtime::Object {
public:
    explicit VNKXMLElementArgument(platform::foundation::XMLElement element) : element(std::move(element)) {}
    const platform::foundation::XMLElement element;
};

// One kit assembly: its definitions go in registerKitDefinitions.
class VNKKitAssembly : public platform::di::Assembly {
public:
    explicit VNKKitAssembly(std::shared_ptr<VNKContainerSlot> slot) : slot_(std::move(slot)) {}
    void registerDefinitions(platform::di::Registry& registry) final {
        slot_->container = container();
        registerKitDefinitions(registry);
    }

protected:
    virtual void registerKitDefinitions(platform::di::Registry& registry) = 0;
    const std::shared_ptr<VNKContainerSlot>& slot() const { return slot_; }

private:
    std::shared_ptr<VNKContainerSlot> slot_;
};

// The kit's process-wide services: identity, the application controller, tokens, reachability,
// device facts, the cloud, the device component factory and the resource managers that feed the
// server manager, and the per-player helpers.
class VNKAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    // A new instance of each kit assembly, in container order.
    static std::vector<std::shared_ptr<platform::di::Assembly>> allAssemblies(VNKKitAssemblyOptions options = {});
    std::string assemblyName() const override { return "VNKAssembly"; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};

// The account manager and the services built on it.
class VNKAccountComponentAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKAccountComponentAssembly"; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};

// The system-log and console sinks and the three log formatters.
class VNKLoggingComponentAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKLoggingComponentAssembly"; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};

// The usage-metrics engine and a playback monitor per playback engine.
class VNKMetricsComponentAssembly : public VNKKitAssembly {
public:
    using VNKKitAssembly::VNKKitAssembly;
    std::string assemblyName() const override { return "VNKMetricsComponentAssembly"; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;
};

// The playback and player assemblies, named by the name they are made with.
class VNKPlaceholderAssembly : public VNKKitAssembly {
public:
    VNKPlaceholderAssembly(std::shared_ptr<VNKContainerSlot> slot, std::string name)
        : VNKKitAssembly(std::move(slot)), name_(std::move(name)) {}
    std::string assemblyName() const override { return name_; }

protected:
    void registerKitDefinitions(platform::di::Registry& registry) override;

private:
    std::string name_;
};

// The requirements of an app that adds nothing to the kit's settings (the kit's own host, tests).
class VNKKitOnlyRequirementsAssembly : public platform::di::Assembly, public VNKAppAssemblyRequirements {
public:
    std::string assemblyName() const override { return "VNKKitOnlyRequirementsAssembly"; }
    void registerDefinitions(platform::di::Registry&) override {}
    std::vector<std::string> applicationSettingsGlobalKeyPaths() override { return {}; }
    std::map<std::string, std::string> applicationSettingsKeyPathAliases() override { return {}; }
    std::map<std::string, std::string> applicationSettingsKeyPathMetricsNames() override { return {}; }
    std::vector<VNKProtocol> applicationSettingsProtocols() override { return {}; }
    VNKProtocol applicationSettingsRootProtocol() override { return nullptr; }
};

// A log sink that writes each message as its formatter renders it, to standard error (the system
// log) or standard output (the console).
class VNKFormattingLogSink : public platform::log::LogSink {
public:
    enum class Stream { StandardError, StandardOutput };
    explicit VNKFormattingLogSink(Stream stream) : stream_(stream) {}
    // The process's one instance of each sink.
    static std::shared_ptr<VNKFormattingLogSink> sharedSystemLogSink();
    static std::shared_ptr<VNKFormattingLogSink> sharedConsoleSink();

    std::shared_ptr<VNKLogFormatter> logFormatter() const;
    void setLogFormatter(std::shared_ptr<VNKLogFormatter> formatter);
    bool colorsEnabled() const { return colors_; }
    void setColorsEnabled(bool enabled) { colors_ = enabled; }
    void write(const platform::log::LogMessage& message) override;

private:
    const Stream stream_;
    mutable std::mutex m_;
    std::shared_ptr<VNKLogFormatter> formatter_;
    std::atomic<bool> colors_{false};
};

#pragma once
// The keychain: generic-password items keyed by (access group, service, account). Values are
// secrets: they are never logged and never written in the clear. The file backend keeps one
// AES-256-GCM encrypted file per access group, its key in a 0600 key file beside it, in a 0700
// folder; every write happens under flock by a temporary file and a rename.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

namespace platform::security {

inline const std::string KeychainErrorDomain = "VornKeychainErrorDomain";

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    // Nothing (and no error) when there is no such item.
    virtual std::optional<foundation::Data> read(const std::string& group, const std::string& service, const std::string& account,
                                                 ErrorPtr* outError) = 0;
    virtual bool write(const std::string& group, const std::string& service, const std::string& account, const foundation::Data& data,
                       ErrorPtr* outError) = 0;
    virtual bool remove(const std::string& group, const std::string& service, const std::string& account, ErrorPtr* outError) = 0;
};

class InMemoryKeychainBackend final : public KeychainBackend {
public:
    std::optional<foundation::Data> read(const std::string& group, const std::string& service, const std::string& account,
                                         ErrorPtr* outError) override;
    bool write(const std::string& group, const std::string& service, const std::string& account, const foundation::Data& data,
               ErrorPtr* outError) override;
    bool remove(const std::string& group, const std::string& service, const std::string& account, ErrorPtr* outError) override;

private:
    std::mutex m_;
    std::map<std::tuple<std::string, std::string, std::string>, foundation::Data> items_;
};

class FileKeychainBackend final : public KeychainBackend {
public:
    // The folder is made (0700) on the first write.
    explicit FileKeychainBackend(std::string directory) : directory_(std::move(directory)) {}

    std::optional<foundation::Data> read(const std::string& group, const std::string& service, const std::string& account,
                                         ErrorPtr* outError) override;
    bool write(const std::string& group, const std::string& service, const std::string& account, const foundation::Data& data,
               ErrorPtr* outError) override;
    bool remove(const std::string& group, const std::string& service, const std::string& account, ErrorPtr* outError) override;

    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::mutex m_;  // flock guards other processes; this guards other threads
};

// A view of the items of one service in one access group ("" = the app's own group).
class Keychain {
public:
    Keychain(std::string service, std::string accessGroup = "", std::shared_ptr<KeychainBackend> backend = nullptr);

    // The process-wide backend: a file backend under $VORN_SANDBOX (or $HOME/.vorn) "/Keychain"
    // until a test or the app installs another.
    static std::shared_ptr<KeychainBackend> defaultBackend();
    static void setDefaultBackend(std::shared_ptr<KeychainBackend> backend);

    std::optional<foundation::Data> dataForKey(const std::string& key, ErrorPtr* outError = nullptr) const;
    bool setDataForKey(const foundation::Data& data, const std::string& key, ErrorPtr* outError = nullptr);
    std::optional<std::string> stringForKey(const std::string& key, ErrorPtr* outError = nullptr) const;
    bool setStringForKey(const std::string& value, const std::string& key, ErrorPtr* outError = nullptr);
    bool removeItemForKey(const std::string& key, ErrorPtr* outError = nullptr);

    const std::string& service() const { return service_; }
    const std::string& accessGroup() const { return group_; }

private:
    std::string service_;
    std::string group_;
    std::shared_ptr<KeychainBackend> backend_;
};

}  // namespace platform::security

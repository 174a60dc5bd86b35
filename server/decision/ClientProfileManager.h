#pragma once
// Finds the client profile of a request by the name it sends or by its platform and device,
// among the user's profile files first and the shipped ones second, keeping recent reads.
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "server/decision/ClientProfile.h"

namespace vorn::server {

class HttpRequest;

class ClientProfileManager {
public:
    static constexpr std::size_t kCacheCapacity = 20;
    // Names reach file paths: longer ones, or ones with other characters, are refused.
    static constexpr std::size_t kMaxNameLength = 128;
    static constexpr int kMaxRedirects = 8;

    static ClientProfileManager& GetSingleton();

    // Directories end in "/"; tests build managers over their own.
    ClientProfileManager(std::string userDirectory, std::string resourceDirectory);

    ClientProfilePtr getProfileForRequest(const HttpRequest& request);
    ClientProfilePtr getProfileForDevice(const std::string& platform, const std::string& platformVersion, const std::string& device,
                                         const std::string& model);
    ClientProfilePtr getProfileByName(const std::string& name);
    ClientProfilePtr loadProfileFile(const std::string& path);

    // Letters, digits, blank, ".", ",", "_", "+" and "-", not "..", at most kMaxNameLength bytes.
    static bool isSafeProfileName(const std::string& name);
    std::size_t cachedCount();

private:
    ClientProfilePtr getProfileByName(const std::string& name, std::set<std::string>& visited);
    ClientProfilePtr loadProfileFile(const std::string& path, std::set<std::string>& visited);

    std::string userDirectory_;
    std::string resourceDirectory_;
    std::mutex cacheMutex_;
    // Newest first.
    std::list<std::pair<std::string, ClientProfilePtr>> cache_;
};

}  // namespace vorn::server

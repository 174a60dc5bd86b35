#pragma once
// Where the embedded server keeps its files. Directory texts end in "/".
#include <cstddef>
#include <string>

namespace vorn::server {

std::string getApplicationSupportDirectory();
std::string getApplicationSupportPath(const std::string& relative);
std::string getDatabasesDirectory();
std::string getLogsDirectory();
std::string getCacheDirectory();
std::string getResourcesPath();
std::string getResourcePath(const std::string& relative);

bool ensureDirectoryExists(const std::string& path);
bool createDirectory(const std::string& path, bool quiet = false);
bool fileExists(const std::string& path);

// The bundle's resource directory; defaults to the source tree's resources/ folder. The host sets
// it (ServerServicesOptions::resourcesDirectory); empty restores the default.
void setResourcesDirectory(const std::string& path);

// "Plug-ins-<revision>", then "/" and the sub-path when it is not empty, under the resources.
std::string getPluginsResourcePath(const std::string& subPath = "");

bool isDirectory(const std::string& path);
// Falls back to copy-and-delete when the two paths are on different file systems.
bool renameFile(const std::string& from, const std::string& to, bool quiet = false);
// Deletes everything under the path; failures give false without a message.
bool removeFile(const std::string& path);
bool removeFileNoThrow(const std::string& path);
// For the file writers still to come (mode 0644 when it creates); nothing calls it yet.
int openFile(const std::string& path, int flags);
// Creates a fresh file only this user can read, in the system temporary directory.
int createTemporaryFile(std::string& outputPath);
bool writeFully(int fd, const void* bytes, std::size_t length);
long long seekFile(int fd, long long offset, int origin);
// Offset below 1 reads from the start; length below 1 reads to the end.
std::string readFile(const std::string& path, long long offset = 0, long long length = 0);
// Writes a uniquely named sibling (mode 0600) and renames it over the path, then removes what
// writes of the same path killed half way left behind.
bool writeFileAtomically(const std::string& path, const std::string& text);

// A writer's hold on the temporary sibling it fills: an exclusive flock from creation until the
// sibling is renamed or removed, kept on a descriptor of its own so the writer may close its file
// first. It is what tells another process's sweep that the file is still being written.
class TemporaryFileClaim {
public:
    explicit TemporaryFileClaim(int fd);
    ~TemporaryFileClaim();
    TemporaryFileClaim(const TemporaryFileClaim&) = delete;
    TemporaryFileClaim& operator=(const TemporaryFileClaim&) = delete;

private:
    int fd_ = -1;
};

// Removes the target's siblings named "<target's name><marker><random>", where random is exactly
// randomLength letters or digits (what mkstemp puts in the template), that no writer claims and
// that have not been written to for some seconds. A sibling that is another name of the target
// itself (linked into place, not yet unlinked) goes without being opened. Never fails.
void removeAbandonedTemporaryFiles(const std::string& target, const std::string& marker, std::size_t randomLength);

namespace FileUtils {
bool deleteFile(const std::string& path, bool quiet = false);
}

std::string getFriendlyName();
std::string getPlatformName();
std::string getPlatformVersion();
void getOperatingSystemInfo(std::string& a, std::string& b, std::string& c);

// 10/8, 192.168/16, 127.0.0/24 and 172.16/12; a non-numeric second part of a 172 address throws.
bool isPrivateNetworkAddress(const std::string& address);

}  // namespace vorn::server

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
// Writes a uniquely named sibling (mode 0600) and renames it over the path.
bool writeFileAtomically(const std::string& path, const std::string& text);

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

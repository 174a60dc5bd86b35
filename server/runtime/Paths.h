#pragma once
// Where the embedded server keeps its files. Directory texts end in "/".
#include <string>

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

// The bundle's resource directory; defaults to the source tree's resources/ folder.
void setResourcesDirectoryForTests(const std::string& path);

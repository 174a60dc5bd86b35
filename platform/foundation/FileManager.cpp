#include "platform/foundation/FileManager.h"

#include <filesystem>
#include <system_error>

namespace platform::foundation {

namespace fs = std::filesystem;

std::shared_ptr<FileManager> FileManager::defaultManager() {
    static auto manager = std::make_shared<FileManager>();
    return manager;
}

ErrorPtr posixError(int code, const std::string& path) {
    std::string text = std::generic_category().message(code) + ": " + path;
    return Error::make(POSIXErrorDomain, code, Dictionary{{LocalizedDescriptionKey, Value(text)}, {"NSFilePath", Value(path)}});
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    std::error_code ec;
    auto status = fs::status(path, ec);
    bool exists = !ec && fs::exists(status);
    if (isDirectory) *isDirectory = exists && fs::is_directory(status);
    return exists;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, ErrorPtr* outError) {
    std::error_code ec;
    if (withIntermediateDirectories) {
        fs::create_directories(path, ec);
        if (!ec && !fs::is_directory(path, ec)) ec = std::make_error_code(std::errc::not_a_directory);
    } else {
        if (!fs::create_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) {
        if (outError) *outError = posixError(ec.value(), path);
        return false;
    }
    return true;
}

bool FileManager::removeItemAtPath(const std::string& path, ErrorPtr* outError) {
    std::error_code ec;
    if (fs::remove_all(path, ec) == 0 && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) {
        if (outError) *outError = posixError(ec.value(), path);
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path, ErrorPtr* outError) const {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    if (ec) {
        if (outError) *outError = posixError(ec.value(), path);
        return std::nullopt;
    }
    return names;
}

}  // namespace platform::foundation

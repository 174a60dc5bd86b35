#include "kit/debug/VNKDebugUtils.h"
#include "platform/base/FileContents.h"

#include "kit/Foundation/StringAdditions.h"
#include "kit/device/VNKDeviceFunctions.h"
#include "platform/archive/ZipArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SandboxPaths.h"
#include "platform/log/LogFacility.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

const char* const kSyncFileNames[] = {"SyncMetadata", "SyncEngineInfo", "SyncEngineState",
                                      "SyncStorage",  "SyncOwnership",  "ServerMappings"};

// A file name takes at most 255 bytes, and the name holds the account's user name, of any
// length: a longer one could not be created, and the caller would be handed a path to nothing.
constexpr size_t kMaxFileNameBytes = 255;

// Keeps the name whole when it fits beside ".zip". Otherwise it is cut at the start of a UTF-8
// sequence and given a mark of the whole name, so that two long names sharing their beginning
// (the date comes last) still make two archives and one never replaces the other.
std::string fittedArchiveName(const std::string& name) {
    const std::string extension = ".zip";
    if (name.size() + extension.size() <= kMaxFileNameBytes) return name;
    const std::string mark = "-" + vnk_sha1(name).substr(0, 8);
    size_t cut = kMaxFileNameBytes - extension.size() - mark.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + mark;
}

// A file name is bytes: one in another encoding, or holding a control character, is no text a
// property list can carry, and left as it is it would cost the whole listing.
std::string listedName(const std::string& name) { return platform::foundation::PropertyListSerialization::writableText(name); }

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        parts.push_back(listedName(path.substr(start, slash - start)));
        if (slash == std::string::npos) return parts;
        start = slash + 1;
    }
}

// The listing is built in folders that change in place and becomes a dictionary once, at the
// end. Dictionaries are values: adding a file to one rebuilt its folder's dictionary, and a folder
// of many thousand files (the image cache) then took minutes of the tap that gathers the archive.
struct ListingFolder {
    struct Entry {
        std::unique_ptr<ListingFolder> folder;  // null for a file
        uint64_t size = 0;
    };
    std::vector<std::string> order;  // as first met, the order the dictionary keeps
    std::unordered_map<std::string, Entry> entries;

    Entry& entry(const std::string& name) {
        auto [it, added] = entries.try_emplace(name);
        if (added) order.push_back(name);
        return it->second;
    }
    ListingFolder& folder(const std::vector<std::string>& components) {
        ListingFolder* node = this;
        for (const auto& name : components) {
            auto& found = node->entry(name);
            if (!found.folder) found.folder = std::make_unique<ListingFolder>();
            node = found.folder.get();
        }
        return *node;
    }
    void setFileSize(const std::string& name, uint64_t size) {
        auto& found = entry(name);
        found.folder.reset();
        found.size = size;
    }
    Dictionary dictionary() const {
        Dictionary out;
        for (const auto& name : order) {
            const auto& found = entries.at(name);
            out.setObjectForKey(found.folder ? Value(found.folder->dictionary()) : Value(found.size), name);
        }
        return out;
    }
};

}  // namespace

Dictionary VNKDebugUtils::sandboxHierarchy(const std::string& homeDirectory) {
    ListingFolder root;
    std::error_code error;
    fs::path home = fs::path(homeDirectory).lexically_normal();
    if (!home.has_filename()) home = home.parent_path();  // no trailing slash to relate paths to
    fs::recursive_directory_iterator it(home, fs::directory_options::skip_permission_denied, error), end;
    for (; !error && it != end; it.increment(error)) {
        // Lexically: resolving links would list a link where it points instead of where it lies.
        std::string relative = it->path().lexically_relative(home).generic_string();
        if (relative.empty()) continue;
        std::error_code statError;
        auto status = it->symlink_status(statError);
        if (statError) continue;
        if (fs::is_directory(status)) {
            root.folder(splitPath(relative));
            continue;
        }
        std::error_code sizeError;
        uint64_t size = fs::is_regular_file(status) ? uint64_t(fs::file_size(it->path(), sizeError)) : 0;
        if (sizeError) size = 0;
        std::string parent = fs::path(relative).parent_path().generic_string();
        root.folder(splitPath(parent)).setFileSize(listedName(fs::path(relative).filename().string()), size);
    }
    return root.dictionary();
}

void VNKDebugUtils::recursivleyArchive(platform::archive::ZipArchive& archive, const std::string& path,
                                       const std::optional<std::string>& prefix) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) entries.push_back(it->path());
    for (const auto& entry : entries) {
        std::string name = entry.filename().string();
        std::error_code statError;
        if (fs::is_directory(fs::symlink_status(entry, statError))) {
            recursivleyArchive(archive, entry.string(), prefix ? *prefix + "/" + name : name);
            continue;
        }
        archive.writeFileAtPath(entry.string(), prefix ? *prefix + "/" + name : name);
    }
}

void VNKDebugUtils::withDebugInfoWithFilenameDo(const std::optional<std::string>& filename,
                                                const std::function<void(const std::string& path, const Cleanup& cleanup)>& block) {
    using platform::foundation::SandboxPaths;
    Dictionary hierarchy = sandboxHierarchy(SandboxPaths::root());
    // The name holds the account's user name: a slash in it must not pick another folder.
    std::string name = filename ? *filename : VNKNewUUIDString();
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, '_');
    std::string path = (fs::path(SandboxPaths::temporaryDirectory()) / (fittedArchiveName(name) + ".zip")).string();
    std::error_code ignored;
    fs::create_directories(SandboxPaths::temporaryDirectory(), ignored);

    if (auto archive = platform::archive::ZipArchive::createAtPath(path)) {
        auto plist = platform::foundation::PropertyListSerialization::dataWithPropertyList(Value(hierarchy));
        archive->writeData(plist.value_or(platform::foundation::Data{}), "Hierarchy.plist");
        fs::path privateData = SandboxPaths::applicationSupportDirectory();
        for (const char* name : kSyncFileNames) archive->writeFileAtPath((privateData / "_Global" / "Sync" / name).string(), name);
        recursivleyArchive(*archive, (privateData / "Vorn Media Server" / "Plug-in Support" / "Databases").string(), std::nullopt);
        recursivleyArchive(*archive, (fs::path(SandboxPaths::libraryDirectory()) / "Logs").string(), std::nullopt);
        if (!archive->close()) {
            // Its end never reached the disk (a full one): handed over, the archive would pass
            // for the whole one, so it goes as an archive that could not be made.
            VN_LOG_ERROR("Unable to write the debug archive " + path);
            fs::remove(path, ignored);
        }
    }
    if (!block) return;
    block(path, [path] {
        std::error_code error;
        fs::remove(path, error);
    });
}

std::optional<platform::foundation::Data> VNKDebugUtils::debugInfoData() {
    std::optional<platform::foundation::Data> bytes;
    withDebugInfoWithFilenameDo("VornDebugInfoDataTemp", [&](const std::string& path, const Cleanup& cleanup) {
        if (auto content = platform::readFileBytes(path)) bytes = platform::foundation::Data(std::move(*content));
        cleanup();
    });
    return bytes;
}

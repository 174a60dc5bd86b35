#pragma once
// Packs the app's diagnostic state into one zip for support: a listing of the sandbox with file
// sizes, the sync engine's state files, the embedded server's databases and the app's logs.

#include "platform/base/Value.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::archive {
class ZipArchive;
}

class VNKDebugUtils {
public:
    using Cleanup = std::function<void()>;
    // Builds "<name>.zip" (a new UUID when there is no name; slashes become "_"; a name too long
    // for a file name is cut on a character boundary and marked with a hash of the whole) in the
    // temporary directory, then hands its path and an action that removes it to `block`; the file stays
    // until the caller runs that action.
    static void withDebugInfoWithFilenameDo(const std::optional<std::string>& filename,
                                            const std::function<void(const std::string& path, const Cleanup& cleanup)>& block);
    // The archive's bytes; nothing when it could not be read.
    static std::optional<platform::foundation::Data> debugInfoData();
    // Adds the files below `path` (without following links to directories), named relative to
    // it behind `prefix`.
    static void recursivleyArchive(platform::archive::ZipArchive& archive, const std::string& path,
                                   const std::optional<std::string>& prefix);
    // The sandbox tree: directories as dictionaries, files as their sizes in bytes.
    static platform::foundation::Dictionary sandboxHierarchy(const std::string& homeDirectory);
};

#pragma once
// The app's private folders, all below one root: $VORN_SANDBOX, else $HOME/.vorn/<bundle id>.
// Tests point the root at a temporary folder so nothing touches the real home.

#include <optional>
#include <string>

namespace platform::foundation {

class SandboxPaths {
public:
    static std::string root();
    // Replaces the root for the whole process (nothing: back to the environment's).
    static void setRoot(const std::optional<std::string>& root);

    static std::string libraryDirectory();             // <root>/Library
    static std::string applicationSupportDirectory();  // <root>/Library/Application Support
    static std::string preferencesDirectory();         // <root>/Library/Preferences
    static std::string cachesDirectory();              // <root>/Library/Caches
    static std::string temporaryDirectory();           // <root>/tmp

    // `path` made absolute against the folder the program started in. The app moves into its
    // Application Support folder once the embedded server starts, and a relative folder named by
    // the environment would name a different place from then on.
    static std::string absoluteFromLaunchDirectory(const std::string& path);

    // Makes the folders every app container starts with (Documents, Library with its Caches and
    // Preferences, tmp) where they are missing, as installing the app would; false when one
    // cannot be made, with the first such folder and why in `failure` when it is given.
    static bool createContainerDirectories(std::string* failure = nullptr);
};

}  // namespace platform::foundation

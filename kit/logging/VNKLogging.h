#pragma once
// The process-wide log level of the app and the kit, and the level of the local web server that
// follows it.

#include <cstdint>
#include <functional>

class VNKLogging {
public:
    // Bits: 1 error, 2 warning, 4 info, 8 debug, 16 verbose.
    static void setLogLevel(int32_t level);
    static int32_t logLevel();
    // Sets the web server's level from a kit level (webServerLogLevelForKitLevel).
    static void setWebServerLogLevel(int32_t kitLevel);
    // The web server's scale: 0 most detailed ... 4 errors only.
    static int32_t webServerLogLevelForKitLevel(int32_t kitLevel);
    // The web server installs the receiver of its level; until then levels are only remembered.
    static void setWebServerLogLevelHandler(std::function<void(int32_t)> handler);
    static int32_t webServerLogLevel();
    // The verbose switch: kit level 31 and the web server from kit level 15 when on, 15 and 7 when off,
    // after the one debug line "Verbose logging enabled" or "... disabled" (callers log no other).
    static void setVerboseLogging(bool verbose);
};

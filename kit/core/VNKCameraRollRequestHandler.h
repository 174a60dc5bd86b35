#pragma once
// The device's camera roll as the local web server serves it. For now the path tests the
// embedded-server bridge needs to point camera-roll requests back at this web server.

#include <string>

class VNKCameraRollRequestHandler {
public:
    // Metadata of a camera-roll video: "/:/cameraroll/video/info...".
    static bool isCameraRollVideoPath(const std::string& path) { return path.rfind("/:/cameraroll/video/info", 0) == 0; }
    // Anything the camera-roll channels serve: "/:/cameraroll...".
    static bool isCameraRollChannelPath(const std::string& path) { return path.rfind("/:/cameraroll", 0) == 0; }
};

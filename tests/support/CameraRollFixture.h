#pragma once
// A camera roll written at test time: JPEGs made by OpenCV, clips made by the media fixtures
// tool (one flat colour a second) or opaque bytes where only the name counts, and a
// library.json, in a temporary folder, with the zone and locale pinned so file names from
// creation dates read the same everywhere.

#include "platform/base/FileContents.h"
#include "platform/photos/PhotoLibrary.h"
#include "tests/support/MediaFixtures.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vorn::test {

struct RollItem {
    std::string id;
    int mediaType;  // 1 photo, 2 video
    double created;
    std::string file;  // written into the folder
    std::string uti;
    bool inCloudOnly = false;
    double duration = 0;
    int width = 0, height = 0;  // pixels; a video's resolution comes from here alone
};

class CameraRollFixture {
public:
    explicit CameraRollFixture(const std::string& name) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        std::setlocale(LC_ALL, "C");
        dir = std::filesystem::temp_directory_path() / ("vorn-roll-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~CameraRollFixture() { std::filesystem::remove_all(dir); }

    void writeJPEG(const std::string& file, int width, int height) {
        cv::Mat image(height, width, CV_8UC3);
        cv::randu(image, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255));  // noise keeps the file well above a few KB
        cv::imwrite((dir / file).string(), image);
    }
    // False when the tool that makes clips is missing.
    bool writeClip(const std::string& file, const std::vector<std::string>& colours) {
        if (!MediaFixtures::toolAvailable()) return false;
        MediaFixtures::writeColourClip(dir / file, colours);
        return true;
    }
    void writeBytes(const std::string& file, size_t size) {
        std::ofstream out(dir / file, std::ios::binary);
        for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
    }

    std::shared_ptr<platform::photos::PhotoLibrary> write(const std::vector<RollItem>& items) {
        std::ofstream out(dir / "library.json");
        out.precision(17);
        out << "{\"assets\":[";
        for (size_t i = 0; i < items.size(); ++i) {
            const auto& it = items[i];
            out << (i ? "," : "") << "{\"id\":\"" << it.id << "\",\"mediaType\":" << it.mediaType << ",\"creationDate\":" << it.created
                << ",\"duration\":" << it.duration << ",\"pixelWidth\":" << it.width << ",\"pixelHeight\":" << it.height
                << ",\"inCloudOnly\":" << (it.inCloudOnly ? "true" : "false") << ",\"resources\":[";
            if (!it.file.empty()) out << "{\"file\":\"" << it.file << "\",\"uti\":\"" << it.uti << "\"}";
            out << "]}";
        }
        out << "]}";
        out.close();
        return platform::photos::PhotoLibrary::openFolder(dir.string());
    }

    std::filesystem::path dir;
};

inline std::string readFile(const std::filesystem::path& path) { return platform::readFileContents(path.string()).value_or(std::string()); }

// 2016-03-02 14:05:09 UTC
inline constexpr double kMarch2nd2016 = 1456927509;

}  // namespace vorn::test

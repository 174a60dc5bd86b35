#pragma once
// The real embedded server serving one media file as a library part: vorn-media-server over a
// fixture library on a free loopback port, with the file recorded as part 9700 of section 1. The
// including program defines VORN_MEDIA_SERVER_BINARY, VORN_SERVER_RESOURCES_DIR and
// VORN_GENERATED_SEED, and links vorn_server, libxml2, nlohmann-json and libcurl.

#include "tests/support/LibraryServer.h"
#include "tests/support/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vorn::test {

class MediaPartServer {
public:
    static constexpr int partID = 9700;

    // What a library scan would have recorded of an H.264/AAC movie, for playback decisions.
    struct MovieFacts {
        std::string container = "mp4";
        int width = 320, height = 240;
        int durationMilliseconds = 10000;
    };

    // Serves `file` (copied into the section's folder under its own name), with the movie facts
    // when given.
    explicit MediaPartServer(const std::filesystem::path& file, std::optional<MovieFacts> movie = std::nullopt)
        : port_(closedPort()), server_(std::make_unique<LibraryServer>(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port_)) {
        started_ = server_->waitUntilStarted();
        const std::string folder =
            querySql(server_->fixture().file(), "select root_path from section_locations where library_section_id=1");
        std::filesystem::create_directories(folder);
        const auto copy = std::filesystem::path(folder) / file.filename();
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        extension_ = file.extension().string();
        error_ = execSql(server_->fixture().file(),
                         "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort) values "
                         "(9700,1,1,'g9700','Fixture','Fixture');"
                         "insert into media_items (id, library_section_id, metadata_item_id) values (9700,1,9700);"
                         "insert into media_parts (id, media_item_id, hash, file) values (9700,9700,'h9700','" +
                             copy.string() + "')");
        if (error_.empty() && movie) {
            const std::string w = std::to_string(movie->width), h = std::to_string(movie->height);
            const std::string d = std::to_string(movie->durationMilliseconds);
            error_ = execSql(server_->fixture().file(),
                             "update media_items set container='" + movie->container +
                                 "', video_codec='h264', audio_codec='aac', "
                                 "audio_channels=2, width=" +
                                 w + ", height=" + h + ", duration=" + d +
                                 ", bitrate=500000 where id=9700;"
                                 "update media_parts set duration=" +
                                 d + ", extra_data='ma%3Acontainer=" + movie->container +
                                 "' where id=9700;"
                                 "insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, channels) "
                                 "values (1,9700,9700,0,'h264',0),(2,9700,9700,1,'aac',2)");
        }
    }

    bool ready() const { return started_ && error_.empty(); }
    const std::string& error() const { return error_; }
    LibraryServer& server() { return *server_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>/library/parts/9700/file.<ext>"
    std::string partURL() const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/library/parts/" + std::to_string(partID) + "/file" + extension_;
    }

private:
    int port_;
    std::unique_ptr<LibraryServer> server_;
    bool started_ = false;
    std::string error_;
    std::string extension_;
};

}  // namespace vorn::test

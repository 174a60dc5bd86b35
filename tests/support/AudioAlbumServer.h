#pragma once
// The real embedded server with a fixture album of music tracks: vorn-media-server over a
// fixture library on a free loopback port, with an artist (9800), an album (9801) and one track
// per file (9802, 9803, ...) in the music section, each track's part naming its file. The
// including program defines VORN_MEDIA_SERVER_BINARY, VORN_SERVER_RESOURCES_DIR and
// VORN_GENERATED_SEED, and links vorn_server, libxml2, nlohmann-json and libcurl.

#include "tests/support/AudioFixtures.h"
#include "tests/support/LibraryFixtureContent.h"
#include "tests/support/MediaPartServer.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorn::test {

class AudioAlbumServer {
public:
    static constexpr int artistID = 9800, albumID = 9801, firstTrackID = 9802;

    explicit AudioAlbumServer(const std::vector<AudioFixtureTrack>& tracks, const std::string& codec)
        : port_(closedPort()), server_(std::make_unique<LibraryServer>(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, port_)) {
        started_ = server_->waitUntilStarted();
        const std::string section = std::to_string(LibraryContent::kMusic);
        const std::string folder =
            querySql(server_->fixture().file(), "select root_path from section_locations where library_section_id=" + section);
        std::filesystem::create_directories(folder);
        std::string sql =
            "insert into metadata_items (id, library_section_id, metadata_type, guid, title, title_sort, `index`) values "
            "(9800," +
            section +
            ",8,'g9800','Fixture Artist','Fixture Artist',1);"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`) "
            "values (9801," +
            section + ",9800,9,'g9801','Fixture Album','Fixture Album',1);";
        const std::string container = codec == "flac" || codec == "mp3" ? codec : "mp4";
        for (size_t i = 0; i < tracks.size(); ++i) {
            const std::string id = std::to_string(firstTrackID + int(i));
            const std::string duration = std::to_string(tracks[i].durationMilliseconds);
            const auto copy = std::filesystem::path(folder) / tracks[i].file.filename();
            std::filesystem::copy_file(tracks[i].file, copy, std::filesystem::copy_options::overwrite_existing);
            sql +=
                "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`, duration) "
                "values (" +
                id + "," + section + ",9801,10,'g" + id + "','" + tracks[i].title + "','" + tracks[i].title + "'," + std::to_string(i + 1) +
                "," + duration +
                ");"
                "insert into media_items (id, library_section_id, metadata_item_id, container, audio_codec, audio_channels, duration, "
                "bitrate) values (" +
                id + "," + section + "," + id + ",'" + container + "','" + codec + "',2," + duration +
                ",300000);"
                "insert into media_parts (id, media_item_id, hash, file, duration, extra_data) values (" +
                id + "," + id + ",'h" + id + "','" + copy.string() + "'," + duration + ",'ma%3Acontainer=" + container +
                "');"
                "insert into media_streams (stream_type_id, media_item_id, media_part_id, \"index\", codec, channels) values (2," +
                id + "," + id + ",0,'" + codec + "',2);";
        }
        error_ = execSql(server_->fixture().file(), sql);
    }

    bool ready() const { return started_ && error_.empty(); }
    const std::string& error() const { return error_; }
    LibraryServer& server() { return *server_; }
    int port() const { return port_; }

private:
    int port_;
    std::unique_ptr<LibraryServer> server_;
    bool started_ = false;
    std::string error_;
};

}  // namespace vorn::test

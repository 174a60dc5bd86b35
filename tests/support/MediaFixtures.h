#pragma once
// Media files the playback tests read, made on first use with the ffmpeg tool (bit-exact flags),
// never downloaded: a 10 s 320x240 H.264/AAC movie with three audio tracks and a text track, a
// movie in two parts, a 6 s HLS VOD playlist, a 12 s HLS EVENT playlist without its end whose first
// segment carries a fixed programme date, and a 5 s MP3. They live in a folder of the
// test process and go with it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorn::test {

class MediaFixtures {
public:
    static const MediaFixtures& shared() {
        static MediaFixtures fixtures;
        return fixtures;
    }
    static bool toolAvailable() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

    std::filesystem::path folder;
    std::filesystem::path movie() const { return folder / "movie.mp4"; }
    std::filesystem::path part1() const { return folder / "part1.mp4"; }
    std::filesystem::path part2() const { return folder / "part2.mp4"; }
    std::filesystem::path vodPlaylist() const { return folder / "vod" / "index.m3u8"; }
    std::filesystem::path eventPlaylist() const { return folder / "event" / "index.m3u8"; }
    // The event playlist's first segment was recorded at this date; its live edge is 12 s later.
    static constexpr const char* eventProgramDate = "2026-03-01T20:29:48.000Z";
    static constexpr double eventProgramDateSeconds = 1772396988;  // the same, since 1970
    static constexpr double eventDuration = 12;
    std::filesystem::path song() const { return folder / "song.mp3"; }

    // A 90 s 160x120 H.264/AAC film, long enough for a server to keep a viewing position (it
    // keeps none below a minute). Made on first use beside the set.
    std::filesystem::path film() const {
        static std::once_flag once;
        const auto path = folder / "film.mp4";
        std::call_once(once, [&] {
            if (std::filesystem::exists(path)) return;
            const auto aside = folder / ("film-" + std::to_string(getpid()) + ".mp4");
            run("-f lavfi -i testsrc=duration=90:size=160x120:rate=30 -f lavfi -i sine=frequency=440:duration=90"
                " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -c:a aac -ac 2 -b:a 64k -shortest -movflags +faststart" +
                exactFlags() + "'" + aside.string() + "'");
            std::error_code error;
            std::filesystem::rename(aside, path, error);
            if (error) std::filesystem::remove(aside, error);
        });
        return path;
    }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    static std::string fileURL(const std::filesystem::path& path) { return "file://" + path.string(); }

    // The flags every fixture is made with, so the same command writes the same bytes.
    static std::string exactFlags() { return " -fflags +bitexact -flags:v +bitexact -flags:a +bitexact -threads 1 "; }
    // A 64x48 H.264 clip with AAC sound whose picture is one flat colour per second, in the order
    // given ("red", "0x00ff00", ...), written to `path` in the container its extension names.
    static void writeColourClip(const std::filesystem::path& path, const std::vector<std::string>& colours) {
        std::string graph, inputs;
        for (size_t i = 0; i < colours.size(); ++i) {
            graph += "color=c=" + colours[i] + ":s=64x48:r=30:d=1[c" + std::to_string(i) + "];";
            inputs += "[c" + std::to_string(i) + "]";
        }
        graph += inputs + "concat=n=" + std::to_string(colours.size()) + ":v=1:a=0[v]";
        run("-filter_complex '" + graph + "' -f lavfi -i sine=duration=" + std::to_string(colours.size()) +
            " -map '[v]' -map 0:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 -c:a aac -shortest" + exactFlags() + "'" +
            path.string() + "'");
    }

    static void run(const std::string& arguments) {
        auto command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
        if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make a media fixture: " + command);
    }

private:
    MediaFixtures() {
        auto finished = std::filesystem::temp_directory_path() / "vorn-media-fixtures-2";
        if (std::filesystem::exists(finished / "complete")) {
            folder = finished;
            return;
        }
        std::error_code error;
        std::filesystem::remove_all(finished, error);  // a set left unfinished
        // Made aside and moved in at once, so a concurrent test process never sees half a set.
        folder = finished.string() + "-" + std::to_string(getpid());
        std::filesystem::remove_all(folder);
        make();
        std::ofstream(folder / "complete") << "1\n";
        std::filesystem::rename(folder, finished, error);
        if (error) std::filesystem::remove_all(folder, error);
        folder = finished;
    }

    void make() {
        std::filesystem::create_directories(folder / "vod");
        std::filesystem::create_directories(folder / "event");
        const std::string exact = exactFlags();
        const std::string video = " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 30 ";
        {
            std::ofstream srt(folder / "subtitles.srt");
            srt << "1\n00:00:01,000 --> 00:00:04,000\nHello\n\n2\n00:00:05,000 --> 00:00:09,000\nWorld\n";
        }
        auto dir = "'" + folder.string() + "/";
        run("-f lavfi -i testsrc=duration=10:size=320x240:rate=30 -f lavfi -i sine=frequency=440:duration=10"
            " -f lavfi -i sine=frequency=550:duration=10 -f lavfi -i sine=frequency=660:duration=10 -i " +
            dir +
            "subtitles.srt'"
            " -map 0:v -map 1:a -map 2:a -map 3:a -map 4:s" +
            video +
            " -c:a aac -b:a 64k -c:s mov_text"
            " -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra -metadata:s:a:2 language=deu -metadata:s:s:0 language=eng"
            " -movflags +faststart" +
            exact + dir + "movie.mp4'");
        for (const char* part : {"part1", "part2"}) {
            run("-f lavfi -i testsrc=duration=4:size=320x240:rate=30 -f lavfi -i sine=duration=4" + video + " -c:a aac -shortest" + exact +
                dir + part + ".mp4'");
        }
        auto hls = [&](int seconds) {
            const auto length = std::to_string(seconds);
            return "-f lavfi -i testsrc=duration=" + length + ":size=320x240:rate=30 -f lavfi -i sine=duration=" + length + video +
                   " -c:a aac -shortest -f hls -hls_time 2";
        };
        run(hls(6) + " -hls_playlist_type vod -hls_segment_filename " + dir + "vod/seg%d.ts'" + exact + dir + "vod/index.m3u8'");
        run(hls(int(eventDuration)) + " -hls_playlist_type event -hls_segment_filename " + dir + "event/seg%d.ts'" + exact + dir +
            "event/index.m3u8'");
        // An event playlist still growing: no end yet. The tool would date the segments by the
        // wall clock; a fixed date keeps the fixture the same on every run.
        auto playlist = read(eventPlaylist());
        if (auto at = playlist.find("#EXT-X-ENDLIST"); at != std::string::npos) playlist.erase(at);
        if (auto at = playlist.find("#EXTINF"); at != std::string::npos)
            playlist.insert(at, std::string("#EXT-X-PROGRAM-DATE-TIME:") + eventProgramDate + "\n");
        std::ofstream(eventPlaylist(), std::ios::trunc) << playlist;
        run("-f lavfi -i sine=frequency=330:duration=5 -c:a libmp3lame -b:a 128k" + exact + dir + "song.mp3'");
    }
};

}  // namespace vorn::test

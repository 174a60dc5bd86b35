#pragma once
// Two music tracks of known sample counts at 44.1 kHz (stereo tones of 12.0 s and 2.5 s), as FLAC
// and as AAC in m4a, made with the ffmpeg tool on first use beside the media fixtures. The first
// track is longer than the ten seconds after which a player makes the next track ahead.

#include "tests/support/MediaFixtures.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vorn::test {

struct AudioFixtureTrack {
    std::filesystem::path file;
    std::string title;
    int64_t samples;  // per channel, as written
    int durationMilliseconds;
};

class AudioFixtures {
public:
    static constexpr int sampleRate = 44100;

    // The pair in the container the extension names: ".flac" or ".m4a".
    static std::vector<AudioFixtureTrack> album(const std::string& extension) {
        static std::once_flag once;
        std::call_once(once, [] { make(); });
        const auto folder = MediaFixtures::shared().folder / "album";
        return {{folder / ("tone-a" + extension), "Tone A", 12 * sampleRate, 12000},
                {folder / ("tone-b" + extension), "Tone B", sampleRate * 5 / 2, 2500}};
    }

private:
    static void make() {
        const auto folder = MediaFixtures::shared().folder / "album";
        if (std::filesystem::exists(folder / "complete")) return;
        // Made aside and moved in at once, so a concurrent test process never sees half a pair.
        const auto aside = MediaFixtures::shared().folder / ("album-" + std::to_string(getpid()));
        std::filesystem::create_directories(aside);
        const std::string exact = MediaFixtures::exactFlags();
        struct Tone {
            const char* name;
            int frequency;
            const char* seconds;
        };
        for (const Tone& tone : {Tone{"tone-a", 440, "12"}, Tone{"tone-b", 660, "2.5"}}) {
            const auto flac = aside / (std::string(tone.name) + ".flac");
            MediaFixtures::run("-f lavfi -i sine=frequency=" + std::to_string(tone.frequency) + ":sample_rate=44100 -t " + tone.seconds +
                               " -ac 2 -c:a flac" + exact + "'" + flac.string() + "'");
            MediaFixtures::run("-i '" + flac.string() + "' -c:a aac -b:a 96k" + exact + "'" +
                               (aside / (std::string(tone.name) + ".m4a")).string() + "'");
        }
        std::ofstream(aside / "complete") << "1\n";
        std::error_code error;
        std::filesystem::rename(aside, folder, error);
        if (error) std::filesystem::remove_all(aside, error);
    }
};

}  // namespace vorn::test

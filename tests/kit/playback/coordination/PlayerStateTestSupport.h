#pragma once
// What the theme music and last-playing-state tests share: a player manager of scripted players,
// app settings over the test's storage, and a short tune as WAV bytes made here.

#include "kit/Settings/VNKAppSettings.h"
#include "kit/playback/coordination/VNKActivePlayerSource.h"
#include "kit/servers/VNKDeviceManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/kit/Settings/SettingsTestSupport.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace vorn::test {

// The local player and the active one; switching posts the manager's change notification.
class ScriptedPlayers : public platform::runtime::Object, public VNKActivePlayerSource {
public:
    VN_CLASS(ScriptedPlayers, Object)
    std::shared_ptr<VNKPlayer> localPlayer() const override { return local; }
    std::shared_ptr<VNKPlayer> activePlayer() const override { return active; }
    const platform::runtime::Object* activePlayerChangeSender() const override { return this; }
    void switchTo(std::shared_ptr<VNKPlayer> player) {
        active = std::move(player);
        platform::foundation::NotificationCenter::defaultCenter()->post(VNKDeviceManagerSelectedDeviceDidChange, shared_from_this());
    }
    std::shared_ptr<VNKPlayer> local, active;
};

// `seconds` of a 440 Hz tone, 8 kHz mono 16-bit PCM in a RIFF WAVE file.
inline std::string toneWav(double seconds) {
    const uint32_t rate = 8000, frames = uint32_t(seconds * rate), dataBytes = frames * 2;
    std::string out;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&](uint16_t v) {
        out += char(v & 0xff);
        out += char(v >> 8);
    };
    out += "RIFF";
    u32(36 + dataBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out += "data";
    u32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) u16(uint16_t(int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate))));
    return out;
}

}  // namespace vorn::test

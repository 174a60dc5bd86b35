#pragma once
// What a cast receiver reports of itself, read once from its media status: the player state, the
// device volume and the custom data the receiver application attaches (what it plays, where the
// item comes from, the streams and the bit rate). An immutable value.

#include "platform/base/Object.h"
#include "platform/base/Value.h"

#include <cstdint>
#include <optional>
#include <string>

class VNKVornCastState : public platform::runtime::Object {
    VN_CLASS(VNKVornCastState, Object)

    // `volume` is the device volume from 0.0 to 1.0; `customData` the receiver's dictionary
    // (numbers may arrive as numbers or as numeric texts).
    VNKVornCastState(uint64_t playerState, double volume, const platform::foundation::Dictionary& customData);

    uint64_t playerState() const { return playerState_; }
    uint64_t volume() const { return volume_; }
    int64_t contentType() const { return contentType_; }
    const std::optional<std::string>& containerKey() const { return containerKey_; }
    const std::optional<std::string>& key() const { return key_; }
    int64_t audioStreamID() const { return audioStreamID_; }
    int64_t subtitleStreamID() const { return subtitleStreamID_; }
    int64_t videoBitrate() const { return videoBitrate_; }
    const std::optional<std::string>& serverAddress() const { return serverAddress_; }
    const std::optional<std::string>& serverIdentifier() const { return serverIdentifier_; }
    uint64_t serverPort() const { return serverPort_; }
    const std::optional<std::string>& serverProtocol() const { return serverProtocol_; }
    const std::optional<std::string>& serverToken() const { return serverToken_; }

    // The token is left out: states are logged.
    std::string description() const override;

    // A number or a numeric text by its integer value; anything else 0.
    static int64_t integerValue(const platform::foundation::Value& value);

private:
    uint64_t playerState_ = 0;
    uint64_t volume_ = 0;
    int64_t contentType_ = 0;
    std::optional<std::string> containerKey_, key_;
    int64_t audioStreamID_ = 0, subtitleStreamID_ = 0, videoBitrate_ = 0;
    std::optional<std::string> serverAddress_, serverIdentifier_;
    uint64_t serverPort_ = 0;
    std::optional<std::string> serverProtocol_, serverToken_;
};

/*
 * Declares the stream model and the three enumerations its fields use. Numbers and flags start at
 * a plain default, while texts are optional so that a missing text stays distinct from an empty
 * one. The string-to-enum conversion happens through the two static transformer getters, which the
 * per-key hook hands out.
 */
#pragma once
// One elementary stream (video, audio, subtitles or lyrics) of a media file: a "Stream" child of
// a "Part" element.

#include "kit/model/VNKModel.h"

#include <cstdint>
#include <optional>
#include <string>

// Numbering starts at 1, so 0 is none of these kinds and is free to mean that no type was read.
enum class VNKStreamType : int64_t {
    Video = 1,
    Audio = 2,
    Subtitle = 3,
    Lyric = 4,
};

// These numbers have to agree with the table registered under VNKStringToStreamDecisionType, which
// stores them as plain unsigned values: "burn" there gives 3, which is Burn here.
enum class VNKStreamDecision : uint64_t {
    None = 0,
    Copy = 1,
    Transcode = 2,
    Burn = 3,
    Unavailable = 4,
    Ignore = 5,
    Empty = 6,  // the attribute was there but empty
};

// Tied in the same way to the VNKStringToStreamLocation table, where "sidecar" gives 2. A word
// outside that table reads as 0, Unknown.
enum class VNKStreamLocation : uint64_t {
    Unknown = 0,
    Embedded = 1,
    Sidecar = 2,
    Segmented = 3,
};

class VNKStream : public VNKModel {
    VNK_MODEL(VNKStream, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKStream> create() { return vn::make<VNKStream>(); }

    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr decisionValueTransformer();
    static platform::foundation::ValueTransformerPtr locationValueTransformer();
    std::string description() const override;
    bool shouldSerializeEmptyPropertyValueForKey(const std::string& key) const override;

    int64_t bitrate = 0;
    std::optional<std::string> bitrateMode;
    uint64_t bitDepth = 0;
    bool cabac = false;
    int64_t channels = 0;
    std::optional<std::string> codec;
    std::optional<std::string> colorSpace;
    VNKStreamDecision decision = VNKStreamDecision::None;
    bool defaultSelected = false;
    int64_t dialogNorm = 0;
    bool forced = false;
    std::optional<std::string> format;
    double duration = 0;  // seconds
    double frameRate = 0;
    bool gmc = false;
    int64_t height = 0;
    int64_t iden = 0;
    // Zero is a real position, which is why this field alone starts below zero and has its own
    // case in shouldSerializeEmptyPropertyValueForKey.
    int64_t index = -1;  // -1: the server gave no position
    std::optional<std::string> key;
    std::optional<std::string> language;
    std::optional<std::string> languageCode;
    int64_t level = 0;
    VNKStreamLocation location = VNKStreamLocation::Unknown;
    std::optional<std::string> profile;
    std::optional<std::string> provider;
    bool qpel = false;
    int64_t refFrames = 0;
    int64_t samplingRate = 0;
    bool selected = false;
    // The cast is valid because the enum has a fixed underlying type; a switch over the type has
    // to allow for this unnamed value.
    VNKStreamType type = VNKStreamType(0);
    int64_t width = 0;
    std::optional<std::string> frameRateMode;
    std::optional<std::string> videoResolution;
    std::optional<std::string> scanType;
    std::optional<std::string> title;
    bool hasScalingMatrix = false;
};

using VNKStreamPtr = std::shared_ptr<VNKStream>;

// "<Class:0x...> key=value ..." over the given fields, the kit's debug description of models.
std::string VNKModelDebugDescription(const VNKModel& model, const std::vector<std::string>& keys);

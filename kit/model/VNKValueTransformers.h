#pragma once
// The kit's named value transformers: every attribute of a server's or the account service's XML
// is text, and these fixed, named conversions turn it into property values and back. Models pick
// them per property; other kit code uses the same names wherever it writes such a value.
// All of them are registered once at load (and on first use of a model).

#include "platform/base/Value.h"
#include "platform/foundation/ValueTransformer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The metadata item type with the numbers the servers use.
enum class VNKMetadataType : int64_t {
    Unknown = 0,
    Movie = 1,
    Show = 2,
    Season = 3,
    Episode = 4,
    Trailer = 5,
    Person = 7,
    Artist = 8,
    Album = 9,
    Track = 10,
    Clip = 12,
    Photo = 13,
    PhotoAlbum = 14,
    Playlist = 15,
    PlaylistFolder = 16,
    Podcast = 17,
    // A video item that no text reads as and that is written as "movie".
    MovieVariant = 18,
    Mixed = 19,
    Folder = 20,
    Station = 21,
    AutoTag = 22,
    Tag = 23,
};

// Bits of the controllable options a player announces in its timeline.
enum VNKTimelineControllableOptions : uint64_t {
    VNKTimelineControllableVolume = 1,
    VNKTimelineControllableShuffle = 2,
    VNKTimelineControllableRepeat = 4,
    VNKTimelineControllableAudioStream = 8,
    VNKTimelineControllableVideoStream = 16,
    VNKTimelineControllableSubtitleStream = 32,
    VNKTimelineControllableSkipPrevious = 64,
    VNKTimelineControllableSkipNext = 128,
    VNKTimelineControllableSeekTo = 256,
    VNKTimelineControllableStepBack = 512,
    VNKTimelineControllableStepForward = 1024,
    VNKTimelineControllableStop = 2048,
    VNKTimelineControllablePlayPause = 4096,
};

// The transformer names (each constant's text is the name itself), in registration order.
inline const std::string VNKDayStringToDateTransformer = "VNKDayStringToDateTransformer";
inline const std::string VNKHTTPHeaderStringToDictionaryTransformer = "VNKHTTPHeaderStringToDictionaryTransformer";
inline const std::string VNKLiteralStringToBooleanTransformer = "VNKLiteralStringToBooleanTransformer";
inline const std::string VNKMillisecondStringToTimeIntervalTransformer = "VNKMillisecondStringToTimeIntervalTransformer";
inline const std::string VNKPlaylistTypeStringToContentTypeTransformer = "VNKPlaylistTypeStringToContentTypeTransformer";
inline const std::string VNKStringListToArrayTransformer = "VNKStringListToArrayTransformer";
inline const std::string VNKStringListToContentTypeArrayTransformer = "VNKStringListToContentTypeArrayTransformer";
inline const std::string VNKStringListToMediaProviderProtocolArrayTransformer = "VNKStringListToMediaProviderProtocolArrayTransformer";
inline const std::string VNKStringToAnnouncementStyleTransformer = "VNKStringToAnnouncementStyleTransformer";
inline const std::string VNKStringToBooleanTransformer = "VNKStringToBooleanTransformer";
inline const std::string VNKStringToContentSourceProtocolTransformer = "VNKStringToContentSourceProtocolTransformer";
inline const std::string VNKStringToContentTypeTransformer = "VNKStringToContentTypeTransformer";
inline const std::string VNKStringToDoubleTransformer = "VNKStringToDoubleTransformer";
inline const std::string VNKStringToFilterTypeTransformer = "VNKStringToFilterTypeTransformer";
inline const std::string VNKStringToFloatTransformer = "VNKStringToFloatTransformer";
inline const std::string VNKStringToIntegerTransformer = "VNKStringToIntegerTransformer";
inline const std::string VNKStringToLongLongTransformer = "VNKStringToLongLongTransformer";
inline const std::string VNKStringToMediaGrabStatusTransformer = "VNKStringToMediaGrabStatusTransformer";
inline const std::string VNKStringToMediaProtocolTransformer = "VNKStringToMediaProtocolTransformer";
inline const std::string VNKStringToMetadataTypeTransformer = "VNKStringToMetadataTypeTransformer";
inline const std::string VNKStringToMetadataAspectRatioTransformerName = "VNKStringToMetadataAspectRatioTransformerName";
inline const std::string VNKStringToMyVornSigninStateTransformer = "VNKStringToMyVornSigninStateTransformer";
inline const std::string VNKStringToPartDecisionType = "VNKStringToPartDecisionType";
inline const std::string VNKStringToPlayerStateTransformer = "VNKStringToPlayerStateTransformer";
inline const std::string VNKStringToPlayQueueFlavorTransformerName = "VNKStringToPlayQueueFlavorTransformerName";
inline const std::string VNKStringToServerSettingTypeTransformer = "VNKStringToServerSettingTypeTransformer";
inline const std::string VNKStringToStreamDecisionType = "VNKStringToStreamDecisionType";
inline const std::string VNKStringToStreamLocation = "VNKStringToStreamLocation";
inline const std::string VNKStringToSyncStateTransformer = "VNKStringToSyncStateTransformer";
inline const std::string VNKStringToSyncStateContextTransformer = "VNKStringToSyncStateContextTransformer";
inline const std::string VNKStringToSortDirectionTransformer = "VNKStringToSortDirectionTransformer";
inline const std::string VNKStringToSourceTransformerName = "VNKStringToSourceTransformerName";
inline const std::string VNKStringToVersionTransformer = "VNKStringToVersionTransformer";
inline const std::string VNKStringToPlaceTypeTransformer = "VNKStringToPlaceTypeTransformer";
inline const std::string VNKTimelineTypeStringToContentTypeTransformer = "VNKTimelineTypeStringToContentTypeTransformer";
inline const std::string VNKTimestampStringToDateTransformer = "VNKTimestampStringToDateTransformer";
inline const std::string VNKTimelineControllableStringToControllableOptionsTransformer =
    "VNKTimelineControllableStringToControllableOptionsTransformer";
inline const std::string VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer =
    "VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer";

class VNKValueTransformers {
public:
    using ValueMap = std::vector<std::pair<std::string, platform::foundation::Value>>;

    // Registers every named transformer; runs once however often it is called.
    static void registerAll();
    // The names of every transformer registerAll registers, in registration order.
    static const std::vector<std::string>& allNames();

    // A table transformer: forward is the map's value for the text (else `defaultValue`); reverse
    // is the text mapped to the value (when two texts map to one value, the later one wins; else
    // `reverseDefaultValue`).
    static void registerValueTransformerWithNameTransformedValueClassValueMapDefaultValueReverseDefaultValue(
        const std::string& name, const std::string& transformedValueClass, const ValueMap& valueMap,
        const platform::foundation::Value& defaultValue, const platform::foundation::Value& reverseDefaultValue);
    // A list transformer: splits at ",", drops empty pieces and converts each piece with the
    // component transformer, which is looked up by name at every call (so it may be registered later).
    static void registerStringListTransformerWithNameComponentTransformerName(const std::string& name,
                                                                              const std::string& componentTransformerName);

    // Convenience for callers: the named transformer's forward and reverse results (nil when the
    // name is not registered).
    static platform::foundation::Value transform(const std::string& name, const platform::foundation::Value& value);
    static platform::foundation::Value reverseTransform(const std::string& name, const platform::foundation::Value& value);
    // The named transformer, with every transformer registered first (for models' class hooks).
    static platform::foundation::ValueTransformerPtr named(const std::string& name);
};

// Text helpers shared by the transformers and the models: the platform's number reading of text
// (leading blanks skipped, optional sign, digits up to the first other character, 0 for none).
namespace vnk_text {
int32_t intValue(std::string_view text);
int64_t longLongValue(std::string_view text);
float floatValue(std::string_view text);
double doubleValue(std::string_view text);
// Decimal text of a number as the platform writes it (integers without a fraction).
std::string numberText(const platform::foundation::Value& number);
}  // namespace vnk_text

#pragma once
// One file of a media version: a "Part" element with its streams. Playback builds the file's URL
// from `key`, reads how the server delivers it (`decision`), picks tracks from its streams and
// asks for seek thumbnails from its media index.

#include "kit/model/VNKModel.h"
#include "kit/model/VNKStream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class VNKPartDecision : uint64_t {
    None = 0,
    DirectPlay = 1,
    Transcode = 2,
};

class VNKPart : public VNKModel {
    VNK_MODEL(VNKPart, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    static std::shared_ptr<VNKPart> create() { return vn::make<VNKPart>(); }

    std::string defaultElementName() const override { return "Part"; }
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr decisionValueTransformer();
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& elementName) const override;
    std::string description() const override;

    std::vector<VNKStreamPtr> streams() const { return childrenOfKind<VNKStream>(); }
    std::vector<VNKStreamPtr> streamsWithType(VNKStreamType type) const;
    // The selected stream of the kind; for kinds a file always plays one of (not subtitles or
    // lyrics) the default stream when none is selected.
    VNKStreamPtr selectedStreamWithType(VNKStreamType type) const;
    static bool needsSelectedStreamWithType(VNKStreamType type) { return type != VNKStreamType::Subtitle && type != VNKStreamType::Lyric; }
    // The server path of the seek thumbnail at or before the offset (seconds); nothing without an
    // "sd" media index.
    std::optional<std::string> mediaIndexThumbURLWithOffset(double offset) const;

    bool accessible = false;
    bool exists = false;
    // The file container name. Hides the model's container() (the enclosing answer), as the wire name wins.
    const std::optional<std::string>& container() const { return containerName; }
    std::optional<std::string> containerName;
    VNKPartDecision decision = VNKPartDecision::None;
    double duration = 0;  // seconds
    std::optional<std::string> file;
    int64_t height = 0;
    int64_t iden = 0;
    std::optional<platform::foundation::Array> indexes;
    std::optional<std::string> key;
    bool optimizedForStreaming = false;
    int64_t orientation = 0;
    std::optional<std::string> postURL;
    int64_t size = 0;
    int64_t width = 0;
};

using VNKPartPtr = std::shared_ptr<VNKPart>;

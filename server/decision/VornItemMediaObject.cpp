#include "server/decision/VornItemMediaObject.h"

#include <algorithm>

#include "server/Library/MetadataItem.h"
#include "server/base/Text.h"
#include "server/serialization/SerializationFormatter.h"

namespace vorn::server {

namespace {

bool equalsIgnoringCase(const std::string& a, const char* b) { return a.size() == std::char_traits<char>::length(b) && lowerCase(a) == b; }

// How an indirect media is fetched is no business of the client that reads the answer.
bool isFetchAttribute(const std::string& name) {
    for (const char* fetch : {"indirect", "posturl", "httpheaders", "httpcookies", "useragent"})
        if (equalsIgnoringCase(name, fetch)) return true;
    return false;
}

const std::set<std::string>& urlAttributeNames() {
    static const std::set<std::string> names{"key",
                                             "parentKey",
                                             "grandparentKey",
                                             "thumb",
                                             "parentThumb",
                                             "grandparentThumb",
                                             "banner",
                                             "parentBanner",
                                             "grandparentBanner",
                                             "art",
                                             "parentArt",
                                             "grandparentArt",
                                             "theme",
                                             "parentTheme",
                                             "grandparentTheme",
                                             "mediaTagPrefix",
                                             "sourceIcon",
                                             "composite"};
    return names;
}

int sectionInteger(const std::map<std::string, std::string>& section, const std::string& name, int fallback) {
    auto found = section.find(name);
    int value = fallback;
    if (found == section.end() || !tryParseInt32(found->second, value)) return fallback;
    return value;
}

}  // namespace

const DecisionAttributeNames& DecisionAttributeNames::instance() {
    static const DecisionAttributeNames names{
        {"chapterSource", "duration"},
        {"aspectRatio", "audioChannels", "audioCodec", "bitrate", "container", "displayOffset", "duration", "height",
         "optimizedForStreaming", "protocol", "size", "videoCodec", "videoFrameRate", "videoResolution", "width"},
        {"bitrate", "container", "duration", "has64bitOffsets", "height", "optimizedForStreaming", "orientation", "packetLength",
         "protocol", "size", "timeStamp", "width"}};
    return names;
}

VornItemMediaObject::VornItemMediaObject(VornItemPtr item) : item_(std::move(item)), names_(DecisionAttributeNames::instance()) {}

std::string VornItemMediaObject::elementName() const { return MetadataItem::elementNameForType(metadataTypeForItemType(item_->type())); }

std::string VornItemMediaObject::partSectionName(int part) { return "pma_" + std::to_string(part); }
std::string VornItemMediaObject::partIndexSectionName(int part) { return "pi_" + std::to_string(part); }
std::string VornItemMediaObject::streamSectionName(int part, int stream) {
    return "si_" + std::to_string(part) + "_" + std::to_string(stream);
}

void VornItemMediaObject::setDecisionAttribute(const std::string& section, const std::string& name, const std::string& value) {
    decisionAttributes_[section + ":" + name] = value;
}

VornItemMediaObject::Section VornItemMediaObject::decisionSection(const std::string& section) const {
    Section out;
    const std::string prefix = section + ":";
    for (auto it = decisionAttributes_.lower_bound(prefix);
         it != decisionAttributes_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        out[it->first.substr(prefix.size())] = it->second;
    return out;
}

void VornItemMediaObject::writeUnlessOverridden(const FormatterPtr& formatter, const std::string& name, const std::string& value) {
    if (!hasAttribute(name)) formatter->writeAttribute(name, formatter->formatString(value));
}

void VornItemMediaObject::writeOwnAttributes(const FormatterPtr& formatter) {
    for (const auto& [name, value] : attributes) formatter->writeAttribute(name, formatter->formatString(value));
}

void VornItemMediaObject::serialize(const FormatterPtr& formatter) {
    const std::string name = elementName();
    formatter->openElement(name);
    writeOwnAttributes(formatter);
    writeItemAttributes(formatter, *item_);
    formatter->beginChildren();
    writeMedia(formatter);
    for (const auto& location : item_->locations) writeChild(formatter, "Location", *location);
    for (const auto& thumb : item_->thumbs) writeChild(formatter, "Thumb", *thumb);
    for (const auto& child : item_->children()) writeChild(formatter, child->elementName(), *child);
    formatter->closeElement(name);
}

void VornItemMediaObject::writeChild(const FormatterPtr& formatter, const std::string& name, const VornObject& child) {
    formatter->openElement(name);
    writeOwnAttributes(formatter);
    for (const auto& [attribute, value] : child.properties()) writeUnlessOverridden(formatter, attribute, value);
    formatter->closeEmptyElement();
}

void VornItemMediaObject::writeItemAttributes(const FormatterPtr& formatter, const VornItem& item) {
    beginItemAttributes(formatter, item);
    const bool details = includeDetails(), decided = isItemDecided(item);
    for (const auto& [name, source] : item.properties()) {
        const std::string value = rewritesUrls() && urlAttributeNames().count(name) ? rewriteUrl(name, source) : source;
        if (!includeItemAttribute(item, name, value)) continue;
        if (names_.itemNames.count(name) && (!details || decided)) continue;
        writeUnlessOverridden(formatter, name, value);
    }
    if (decided && details)
        for (const auto& [name, value] : decisionSection("ima")) writeUnlessOverridden(formatter, name, value);
    endItemAttributes(formatter, item);
}

void VornItemMediaObject::writeMedia(const FormatterPtr& formatter) {
    for (const VornMediaPtr& media : item_->media) {
        formatter->openElement("Media");
        writeOwnAttributes(formatter);
        writeMediaAttributes(formatter, media);
        formatter->beginChildren();
        for (std::size_t i = 0; i < media->parts.size(); ++i) {
            const VornPartPtr& part = media->parts[i];
            const int index = int(i);
            formatter->openElement("Part");
            writeOwnAttributes(formatter);
            writePartAttributes(formatter, media, part, index);
            const int count = streamCount(media, part, index);
            if (count <= 0) {
                formatter->closeEmptyElement();
                continue;
            }
            formatter->beginChildren();
            if (isPartDecided(media, part)) {
                writeDecidedStreams(formatter, media, part, index, count);
            } else {
                for (const VornStreamPtr& stream : part->streams) {
                    formatter->openElement("Stream");
                    writeOwnAttributes(formatter);
                    for (const auto& [name, value] : stream->properties()) writeUnlessOverridden(formatter, name, value);
                    endStreamAttributes(formatter, media, part, stream);
                    formatter->closeEmptyElement();
                }
            }
            formatter->closeElement("Part");
        }
        formatter->closeElement("Media");
    }
}

void VornItemMediaObject::writeMediaAttributes(const FormatterPtr& formatter, const VornMediaPtr& media) {
    beginMediaAttributes(formatter, media);
    const bool details = includeDetails(), decided = isMediaDecided(media);
    for (const auto& [name, value] : media->properties()) {
        if (isFetchAttribute(name) || !includeMediaAttribute(media, name, value)) continue;
        if (names_.mediaNames.count(name) && (!details || decided)) continue;
        writeUnlessOverridden(formatter, name, value);
    }
    if (decided && details)
        for (const auto& [name, value] : decisionSection("mma")) writeUnlessOverridden(formatter, name, value);
    endMediaAttributes(formatter, media);
}

void VornItemMediaObject::writePartAttributes(const FormatterPtr& formatter, const VornMediaPtr& media, const VornPartPtr& part,
                                              int index) {
    beginPartAttributes(formatter, media, part, index);
    const bool details = includeDetails(), decided = isPartDecided(media, part);
    for (const auto& [name, value] : part->properties()) {
        if (!includePartAttribute(media, part, name, value)) continue;
        if (names_.partNames.count(name) && (!details || decided)) continue;
        writeUnlessOverridden(formatter, name, value);
    }
    if (decided && details)
        for (const auto& [name, value] : decisionSection(partSectionName(index))) writeUnlessOverridden(formatter, name, value);
    endPartAttributes(formatter, media, part, index);
}

int VornItemMediaObject::streamCount(const VornMediaPtr& media, const VornPartPtr& part, int index) const {
    if (!includeDetails()) return 0;
    if (!isPartDecided(media, part)) return int(part->streams.size());
    // Never more streams than the part has: the writer reads their documents by position.
    return std::min(int(part->streams.size()), sectionInteger(decisionSection(partIndexSectionName(index)), "streams", 0));
}

void VornItemMediaObject::writeDecidedStreams(const FormatterPtr& formatter, const VornMediaPtr& media, const VornPartPtr& part, int index,
                                              int count) {
    std::set<int> selectedTypes;
    for (int j = 0; j < count; ++j) {
        const Section entries = decisionSection(streamSectionName(index, j));
        formatter->openElement("Stream");
        writeOwnAttributes(formatter);
        int id = -1, streamType = -1;
        bool selected = false;
        for (const auto& [name, value] : entries) {
            if (name == "id") {
                if (!tryParseInt32(value, id)) id = -1;
                continue;
            }
            if (name == "selected") {
                int flag = 0;
                selected = tryParseInt32(value, flag) && flag != 0;
                continue;
            }
            int type = 0;
            if (name == "streamType" && tryParseInt32(value, type)) streamType = type;
            writeUnlessOverridden(formatter, name, value);
        }
        if (id == -1) id = j + 1;
        if (!hasAttribute("id")) formatter->writeAttribute("id", formatter->formatInt(id));
        // A client takes the first stream marked selected of each type.
        if (streamType != -1 && selected && selectedTypes.insert(streamType).second) writeUnlessOverridden(formatter, "selected", "1");
        endStreamAttributes(formatter, media, part, findStreamById(part, entries));
        formatter->closeEmptyElement();
    }
}

VornStreamPtr VornItemMediaObject::findStreamById(const VornPartPtr& part, const Section& stream) const {
    auto id = stream.find("id");
    if (id == stream.end()) return nullptr;
    for (const VornStreamPtr& candidate : part->streams) {
        auto own = candidate->properties().find("id");
        if (own != candidate->properties().end() && own->second == id->second) return candidate;
    }
    return nullptr;
}

}  // namespace vorn::server

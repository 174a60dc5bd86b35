/*
 * Describes a media stream as a model: a table of named properties, the element attributes whose
 * names differ from them, and the transformers that turn attribute text into enum values. The
 * property names tie these parts together, since the transformer hook, the serialization rule and
 * the debug text all pick properties by the same strings that declareProperties lists. The file
 * also holds the debug formatter, which reads any model's fields by name.
 */
#include "kit/model/VNKStream.h"

#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKValueTransformers.h"

#include <cstdio>

using platform::foundation::Value;
using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;

VNK_MODEL_REGISTER_BY_NAME(VNKStream);

// Each string here is the name by which a member is reached elsewhere. Renaming "decision",
// "location" or "index" means changing the key comparisons below as well, and "iden", "type" and
// "defaultSelected" are also targets of the attribute table.
void VNKStream::declareProperties(VNKModelPropertyList& list) {
    list.add("bitrate", &VNKStream::bitrate);
    list.add("bitrateMode", &VNKStream::bitrateMode);
    list.add("bitDepth", &VNKStream::bitDepth);
    list.add("cabac", &VNKStream::cabac);
    list.add("channels", &VNKStream::channels);
    list.add("codec", &VNKStream::codec);
    list.add("colorSpace", &VNKStream::colorSpace);
    list.add("decision", &VNKStream::decision);
    list.add("defaultSelected", &VNKStream::defaultSelected);
    list.add("dialogNorm", &VNKStream::dialogNorm);
    list.add("forced", &VNKStream::forced);
    list.add("format", &VNKStream::format);
    list.add("duration", &VNKStream::duration);
    list.add("frameRate", &VNKStream::frameRate);
    list.add("gmc", &VNKStream::gmc);
    list.add("height", &VNKStream::height);
    list.add("iden", &VNKStream::iden);
    list.add("index", &VNKStream::index);
    list.add("key", &VNKStream::key);
    list.add("language", &VNKStream::language);
    list.add("languageCode", &VNKStream::languageCode);
    list.add("level", &VNKStream::level);
    list.add("location", &VNKStream::location);
    list.add("profile", &VNKStream::profile);
    list.add("provider", &VNKStream::provider);
    list.add("qpel", &VNKStream::qpel);
    list.add("refFrames", &VNKStream::refFrames);
    list.add("samplingRate", &VNKStream::samplingRate);
    list.add("selected", &VNKStream::selected);
    list.add("type", &VNKStream::type);
    list.add("width", &VNKStream::width);
    list.add("frameRateMode", &VNKStream::frameRateMode);
    list.add("videoResolution", &VNKStream::videoResolution);
    list.add("scanType", &VNKStream::scanType);
    list.add("title", &VNKStream::title);
    list.add("hasScalingMatrix", &VNKStream::hasScalingMatrix);
}

// Replaces the inherited table rather than extending it.
std::vector<std::pair<std::string, std::string>> VNKStream::propertyKeysForAttributeNames() const {
    // Each pair gives the attribute name first and the property second, so id fills iden and
    // streamType fills type. The name default could not be used for a member, being a C++ keyword.
    return {{"id", "iden"}, {"streamType", "type"}, {"default", "defaultSelected"}};
}

ValueTransformerPtr VNKStream::decisionValueTransformer() {
    // The lookup below goes by name, so the kit's transformers have to be registered first.
    // Repeated calls cost little, as registration runs once.
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKStringToStreamDecisionType);
}

ValueTransformerPtr VNKStream::locationValueTransformer() {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKStringToStreamLocation);
}

std::optional<ValueTransformerPtr> VNKStream::valueTransformerHookForKey(const std::string& key) const {
    // These two enum properties arrive as words, not numbers, and need their own tables; any other
    // key gets the base class's answer.
    if (key == "decision") return decisionValueTransformer();
    if (key == "location") return locationValueTransformer();
    return VNKModel::valueTransformerHookForKey(key);
}

// A missing position reads as -1, so the first stream's position 0 must be written: left out
// like other zeros it would come back from a synced or served copy as "no position".
bool VNKStream::shouldSerializeEmptyPropertyValueForKey(const std::string& key) const {
    return key == "index" || VNKModel::shouldSerializeEmptyPropertyValueForKey(key);
}

std::string VNKStream::description() const {
    return VNKModelDebugDescription(*this,
                                    {"iden", "type", "language", "languageCode", "codec", "channels", "defaultSelected", "selected"});
}

std::string VNKModelDebugDescription(const VNKModel& model, const std::vector<std::string>& keys) {
    char address[32];
    // The %p format takes a void pointer, hence the cast.
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(&model));
    std::string pairs;
    for (const auto& key : keys) {
        if (!pairs.empty()) pairs += " ";
        // Values are fetched by property name, so a key has to be one the model declares. A nil
        // value is still printed, as in "codec=(null)", which keeps missing fields visible.
        Value value = model.propertyValueForKey(key);
        pairs += key + "=" + (value.isNil() ? std::string("(null)") : value.description());
    }
    return std::string("<") + model.className() + ":" + address + " " + pairs + ">";
}

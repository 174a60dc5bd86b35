/*
 * Supplies the property tables for the tag family and the few behaviours that go beyond plain
 * fields: time conversion for chapters, a renamed attribute and a parsed link for reviews, and a
 * filter built from a topic's text. Classes here name their own fields and leave the shared ones
 * to VNKTag's table. The registrations at the end cover the plain tags too, which have no other
 * code in this file.
 */
#include "kit/model/VNKTag.h"

#include "kit/model/VNKItemUtils.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/model/VNKValueTransformers.h"

using platform::foundation::ValueTransformerPtr;

void VNKTag::declareProperties(VNKModelPropertyList& list) {
    list.add("iden", &VNKTag::iden);
    list.add("tag", &VNKTag::tag);
    list.add("ratingKey", &VNKTag::ratingKey);
    list.add("followed", &VNKTag::followed);
    list.add("muted", &VNKTag::muted);
}

void VNKRole::declareProperties(VNKModelPropertyList& list) { list.add("role", &VNKRole::role); }

void VNKChapter::declareProperties(VNKModelPropertyList& list) {
    list.add("endTimeOffset", &VNKChapter::endTimeOffset);
    list.add("index", &VNKChapter::index);
    list.add("startTimeOffset", &VNKChapter::startTimeOffset);
    list.add("thumb", &VNKChapter::thumb);
}

// The two offsets are handled here, and other keys go on to VNKTag, so conversions set up further
// up the hierarchy still apply to a chapter.
std::optional<ValueTransformerPtr> VNKChapter::valueTransformerHookForKey(const std::string& key) const {
    if (key == "endTimeOffset") return endTimeOffsetValueTransformer();
    if (key == "startTimeOffset") return startTimeOffsetValueTransformer();
    return VNKTag::valueTransformerHookForKey(key);
}

// Start and end share one transformer so that both are read in the same unit and can be compared
// or subtracted.
ValueTransformerPtr VNKChapter::endTimeOffsetValueTransformer() { return durationValueTransformer(); }
ValueTransformerPtr VNKChapter::startTimeOffsetValueTransformer() { return durationValueTransformer(); }

void VNKConcert::declareProperties(VNKModelPropertyList& list) {
    list.add("at", &VNKConcert::at);
    list.add("city", &VNKConcert::city);
    list.add("country", &VNKConcert::country);
    list.add("url", &VNKConcert::url);
    list.add("venue", &VNKConcert::venue);
}

void VNKCountry::declareProperties(VNKModelPropertyList& list) {
    list.add("code", &VNKCountry::code);
    list.add("title", &VNKCountry::title);
    list.add("postalCodeFormat", &VNKCountry::postalCodeFormat);
}

void VNKReview::declareProperties(VNKModelPropertyList& list) {
    list.add("link", &VNKReview::link);
    list.add("imageIdentifier", &VNKReview::imageIdentifier);
    list.add("source", &VNKReview::source);
    list.add("text", &VNKReview::text);
}

std::vector<std::pair<std::string, std::string>> VNKReview::propertyKeysForAttributeNames() const {
    // Starts from the inherited pairs and appends one, so the attribute names that other tags
    // understand keep working for reviews. Returning a fresh list here would drop them.
    auto names = VNKTag::propertyKeysForAttributeNames();
    names.emplace_back("image", "imageIdentifier");
    return names;
}

// Inside this class the name URL means this method, so the type has to be written with its full
// namespace.
std::optional<platform::foundation::URL> VNKReview::URL() const {
    if (!link) return std::nullopt;
    return platform::foundation::URL::URLWithString(*link);
}

void VNKTopicModel::declareProperties(VNKModelPropertyList& list) { list.add("filter", &VNKTopicModel::filter); }

std::shared_ptr<VNKFilter> VNKTopicModel::vnkFilter() const {
    // A topic without filter text gives null before any parsing. The tag is passed on as the title
    // even when it is unset.
    if (!filter) return nullptr;
    return VNKFilterFromFilterStringAndTitle(*filter, tag);
}

void VNKAutoTag::declareProperties(VNKModelPropertyList& list) {
    // This class derives from VNKModel and not VNKTag, so it has to list tag itself, and its iden
    // is optional text where VNKTag's is a number.
    list.add("iden", &VNKAutoTag::iden);
    list.add("tag", &VNKAutoTag::tag);
}

void VNKField::declareProperties(VNKModelPropertyList& list) {
    list.add("locked", &VNKField::locked);
    list.add("name", &VNKField::name);
}

// Each model class declared in the header has a line here; a new tag class needs one as well, even
// if it adds no fields.
VNK_MODEL_REGISTER_BY_NAME(VNKTag);
VNK_MODEL_REGISTER_BY_NAME(VNKCollection);
VNK_MODEL_REGISTER_BY_NAME(VNKDirector);
VNK_MODEL_REGISTER_BY_NAME(VNKGenre);
VNK_MODEL_REGISTER_BY_NAME(VNKLabel);
VNK_MODEL_REGISTER_BY_NAME(VNKProducer);
VNK_MODEL_REGISTER_BY_NAME(VNKSimilar);
VNK_MODEL_REGISTER_BY_NAME(VNKWriter);
VNK_MODEL_REGISTER_BY_NAME(VNKMood);
VNK_MODEL_REGISTER_BY_NAME(VNKRole);
VNK_MODEL_REGISTER_BY_NAME(VNKChapter);
VNK_MODEL_REGISTER_BY_NAME(VNKConcert);
VNK_MODEL_REGISTER_BY_NAME(VNKCountry);
VNK_MODEL_REGISTER_BY_NAME(VNKReview);
VNK_MODEL_REGISTER_BY_NAME(VNKTopicModel);
VNK_MODEL_REGISTER_BY_NAME(VNKAutoTag);
VNK_MODEL_REGISTER_BY_NAME(VNKField);

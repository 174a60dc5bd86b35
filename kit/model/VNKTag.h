#pragma once
// The small descriptive children of a library item: genres, people and their roles, collections,
// chapters, concerts, reviews, topics and the rest, one element per entry. The item's child table
// picks the class by element name; apart from a review's URL and a topic's filter they are plain
// field holders.

#include "kit/model/VNKModel.h"

#include "platform/foundation/URL.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKFilter;

class VNKTag : public VNKModel {
    VNK_MODEL(VNKTag, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Tag"; }

    int64_t iden = 0;
    std::optional<std::string> tag;
    std::optional<std::string> ratingKey;
    bool followed = false;
    bool muted = false;
    bool isFollowed() const { return followed; }
    bool isMuted() const { return muted; }
};

#define VNK_PLAIN_TAG(Name, Element) \
    class Name : public VNKTag { \
        VNK_MODEL(Name, VNKTag) \
        std::string defaultElementName() const override { return Element; } \
    };

VNK_PLAIN_TAG(VNKCollection, "Collection")
VNK_PLAIN_TAG(VNKDirector, "Director")
VNK_PLAIN_TAG(VNKGenre, "Genre")
VNK_PLAIN_TAG(VNKLabel, "Label")
VNK_PLAIN_TAG(VNKProducer, "Producer")
VNK_PLAIN_TAG(VNKSimilar, "Similar")
VNK_PLAIN_TAG(VNKWriter, "Writer")
VNK_PLAIN_TAG(VNKMood, "Mood")
#undef VNK_PLAIN_TAG

class VNKRole : public VNKTag {
    VNK_MODEL(VNKRole, VNKTag)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Role"; }

    std::optional<std::string> role;  // the character played
};

class VNKChapter : public VNKTag {
    VNK_MODEL(VNKChapter, VNKTag)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Chapter"; }
    std::optional<platform::foundation::ValueTransformerPtr> valueTransformerHookForKey(const std::string& key) const override;
    static platform::foundation::ValueTransformerPtr endTimeOffsetValueTransformer();
    static platform::foundation::ValueTransformerPtr startTimeOffsetValueTransformer();

    double endTimeOffset = 0;  // seconds
    int64_t index = 0;
    double startTimeOffset = 0;  // seconds
    std::optional<std::string> thumb;
};

class VNKConcert : public VNKTag {
    VNK_MODEL(VNKConcert, VNKTag)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Concert"; }

    std::optional<platform::foundation::Date> at;
    std::optional<std::string> city;
    std::optional<std::string> country;
    std::optional<std::string> url;
    std::optional<std::string> venue;
};

class VNKCountry : public VNKTag {
    VNK_MODEL(VNKCountry, VNKTag)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Country"; }

    std::optional<std::string> code;
    std::optional<std::string> title;
    std::optional<std::string> postalCodeFormat;
};

class VNKReview : public VNKTag {
    VNK_MODEL(VNKReview, VNKTag)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Review"; }
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override;

    std::optional<std::string> link;
    std::optional<std::string> imageIdentifier;
    std::optional<std::string> source;
    std::optional<std::string> text;

    // The link as a URL; nothing when there is no link or it does not parse.
    std::optional<platform::foundation::URL> URL() const;
};

class VNKTopicModel : public VNKTag {
    VNK_MODEL(VNKTopicModel, VNKTag)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Topic"; }

    std::optional<std::string> filter;  // "name=value"

    // The topic's filter titled by its tag; null when the text is not "name=value".
    std::shared_ptr<VNKFilter> vnkFilter() const;
};

// An automatic tag of a photo; its identifier is text, not a number.
class VNKAutoTag : public VNKModel {
    VNK_MODEL(VNKAutoTag, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "AutoTag"; }

    std::optional<std::string> iden;
    std::optional<std::string> tag;
};

// A metadata field of the item that the server keeps locked against automatic updates.
class VNKField : public VNKModel {
    VNK_MODEL(VNKField, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);

    bool locked = false;
    std::optional<std::string> name;
};

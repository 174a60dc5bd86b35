/*
 * Turns short XML texts into model objects and back, and checks what survives the trip. Small
 * model classes declare their members in property tables; parsing fills those members, puts
 * attributes without a member into extraData, and builds child objects through the class hook of
 * the container. Writing walks the same tables in reverse, leaving out values that count as empty.
 * Copying, updating, observing and archiving are checked on the same classes. Error lines go
 * through the one shared log facility, so a capture has to exist before the call whose lines it
 * counts.
 */
#include "kit/Foundation/VNKVersion.h"
#include "kit/model/VNKModel.h"
#include "kit/model/VNKValueTransformers.h"

#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

using platform::foundation::Array;
using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformerPtr;
using platform::foundation::XMLElement;

namespace {

// Collects error lines from the shared facility between construction and destruction. Tests
// compare the complete list or its size, so a capture opened too early would also pick up lines
// from earlier steps of the same test.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<platform::log::MemorySink>()) { platform::log::LogFacility::shared().addSink(sink_); }
    ~LogCapture() { platform::log::LogFacility::shared().removeSink(sink_); }
    std::vector<std::string> errorLines() {
        // Flushing comes before the read, so that a line the facility has not delivered yet is not
        // missed.
        platform::log::LogFacility::shared().flush();
        std::vector<std::string> out;
        for (auto& m : sink_->messages()) {
            if (m.flag == platform::log::LogFlagError) out.push_back(m.message);
        }
        return out;
    }

private:
    std::shared_ptr<platform::log::MemorySink> sink_;
};

// A model with one property of every recognised kind.
class TestItem : public VNKModel {
    VNK_MODEL(TestItem, VNKModel)
    std::string defaultElementName() const override { return "Item"; }
    // The name given here is the key used by the hooks, by key-value coding and, unless it is
    // mapped, by the XML attribute. The member's C++ type decides the property type: int32_t reads
    // as Integer, int64_t as LongLong, and the enum `type` as LongLong too.
    static void declareProperties(VNKModelPropertyList& list) {
        list.add("title", &TestItem::title);
        list.add("key", &TestItem::key);
        list.add("index", &TestItem::index);
        list.add("size", &TestItem::size);
        list.add("rating", &TestItem::rating);
        list.add("duration", &TestItem::duration);
        list.add("watched", &TestItem::watched);
        list.add("addedAt", &TestItem::addedAt);
        list.add("genres", &TestItem::genres);
        list.add("type", &TestItem::type);
        list.add("librarySectionID", &TestItem::librarySectionID);
    }
    std::optional<std::string> title;
    std::string key;
    int32_t index = 0;
    int64_t size = 0;
    float rating = 0;
    // Held in seconds while the XML carries milliseconds, so duration="90000" gives 90.0 and is
    // written as 90000 again.
    double duration = 0;
    bool watched = false;
    std::optional<Date> addedAt;
    std::optional<Array> genres;
    VNKMetadataType type = VNKMetadataType::Unknown;
    // Three values tell three origins apart: -1 is an object made without XML, 7 comes from
    // defaultValues() when the attribute is absent, and a value such as 12 comes from the
    // attribute itself.
    int64_t librarySectionID = -1;

    // Only `type` needs a transformer of its own, between text such as "movie" and the enum. Other
    // keys must go on to the superclass, or its own choices would be lost for this class.
    std::optional<ValueTransformerPtr> valueTransformerHookForKey(const std::string& k) const override {
        if (k == "type") return platform::foundation::ValueTransformer::valueTransformerForName(VNKStringToMetadataTypeTransformer);
        return VNKModel::valueTransformerHookForKey(k);
    }
    // Extends the inherited pairs instead of replacing them, so the superclass's mapping of "id"
    // to `iden` stays in force. The first part is the attribute name and the second the property,
    // and the pair works in both directions: ratingKey="10" lands in `key` and is written as
    // ratingKey.
    std::vector<std::pair<std::string, std::string>> propertyKeysForAttributeNames() const override {
        auto names = VNKModel::propertyKeysForAttributeNames();
        names.emplace_back("ratingKey", "key");
        return names;
    }
    // Applied when a model is read from XML that lacks the attribute. An object from vn::make does
    // not get it and keeps the member's initial -1.
    Dictionary defaultValues() const override { return {{"librarySectionID", Value(int64_t(7))}}; }
};

// Named after the kit's container so that `container()` recognises it.
class VNKContainer : public VNKModel {
    VNK_MODEL(VNKContainer, VNKModel)
    std::string defaultElementName() const override { return "MediaContainer"; }
    static void declareProperties(VNKModelPropertyList& list) {
        list.add("title1", &VNKContainer::title1);
        list.add("iden", &VNKContainer::iden);
    }
    std::optional<std::string> title1;
    std::optional<std::string> iden;
    // Refusing "size" drops the attribute altogether: it reaches neither a member nor extraData,
    // and is not written back. The superclass is still asked about the other keys, so its own
    // refusals hold.
    bool propertyIsSerializable(const std::string& k) const override { return k != "size" && VNKModel::propertyIsSerializable(k); }
    // "Video" and "Item" both build a TestItem, so the class alone cannot tell which element an
    // object came from; the object has to remember its element name. Names not listed fall through
    // to the superclass, which finds no class for "Gadget" or "Part", and these become plain
    // models with an error line.
    std::optional<const VNKModelClass*> classHookForElementName(const std::string& name) const override {
        if (name == "Video" || name == "Item") return &TestItem::staticModelClass();
        if (name == "MediaContainer") return &VNKContainer::staticModelClass();
        return VNKModel::classHookForElementName(name);
    }
};

// Members whose types the property table does not recognise: a 16-bit integer, a pointer to
// another model and a bare Value. Declaring them is allowed, but their property type comes out as
// Unknown.
class UnknownTypes : public VNKModel {
    VNK_MODEL(UnknownTypes, VNKModel)
    static void declareProperties(VNKModelPropertyList& list) {
        list.add("small", &UnknownTypes::small);
        list.add("child", &UnknownTypes::child);
        list.add("anything", &UnknownTypes::anything);
    }
    int16_t small = 0;
    std::shared_ptr<TestItem> child;
    Value anything;
};

// A shared_ptr to VNKVersion is a recognised property type, unlike the shared_ptr to a model in
// UnknownTypes.
class Release : public VNKModel {
    VNK_MODEL(Release, VNKModel)
    static void declareProperties(VNKModelPropertyList& list) { list.add("version", &Release::version); }
    std::shared_ptr<VNKVersion> version;
};

// Writes `watched` even when it is false.
class AlwaysWatched : public TestItem {
    VNK_MODEL(AlwaysWatched, TestItem)
    bool shouldSerializeEmptyPropertyValueForKey(const std::string& k) const override { return k == "watched"; }
};

// Archives under a model's class name with whatever text it is given.
class ForgedArchive : public platform::runtime::Object, public platform::foundation::Coding {
public:
    ForgedArchive(std::string name, std::string xml) : name_(std::move(name)), xml_(std::move(xml)) {}
    // The archive records this name as the object's class, so decoding goes to the named model
    // class rather than to this one. The returned pointer is into name_ and is valid only while
    // this object lives.
    const char* className() const override { return name_.c_str(); }
    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override { coder.encodeObjectForKey(Value(xml_), "xml"); }

private:
    std::string name_;
    std::string xml_;
};

// Shared by several tests, so a changed value here changes what they expect. The item's size is
// above the 32-bit range, `id` and `ratingKey` are mapped names, `custom` and `flavour` have no
// property, and Gadget and Part have no class. The text and the comment are there to be dropped.
const char* kContainerXML = R"(<MediaContainer size="2" title1="Movies" id="c1" hash="abc" custom="kept">)"
                            R"(<Video ratingKey="10" title="Up" index="3" size="9000000000" rating="7.5" duration="90000" watched="1")"
                            R"( addedAt="1500000000" genres="a,b" type="movie" flavour="x">some text<!-- a comment --></Video>)"
                            R"(<Gadget name="g" id="7"><Part file="/a.mkv"/>loose text</Gadget>)"
                            R"(</MediaContainer>)";

TEST(Model, ReadsTypedPropertiesUnmappedAttributesAndChildren) {
    LogCapture log;
    auto container = VNKModel::modelWithXMLString<VNKContainer>(kContainerXML);
    ASSERT_TRUE(container);
    EXPECT_EQ(container->elementName(), "MediaContainer");
    EXPECT_EQ(container->title1.value_or(""), "Movies");
    EXPECT_EQ(container->iden.value_or(""), "c1");  // "id" maps to `iden`
    // Not serialisable: dropped. "hash" is never a property. Unknown attributes are kept as text.
    EXPECT_FALSE(container->extraData().contains("size"));
    EXPECT_EQ(container->extraData().objectForKey("hash"), Value("abc"));
    EXPECT_EQ(container->extraData().objectForKey("custom"), Value("kept"));

    ASSERT_EQ(container->numberOfChildren(), 2u);
    auto item = std::dynamic_pointer_cast<TestItem>((*container)[0]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->elementName(), "Video");
    EXPECT_EQ(item->key, "10");
    EXPECT_EQ(item->title.value_or(""), "Up");
    EXPECT_EQ(item->index, 3);
    EXPECT_EQ(item->size, 9000000000);
    EXPECT_FLOAT_EQ(item->rating, 7.5f);
    EXPECT_DOUBLE_EQ(item->duration, 90.0);  // milliseconds on the wire
    EXPECT_TRUE(item->watched);
    ASSERT_TRUE(item->addedAt);
    EXPECT_EQ(item->addedAt->timeIntervalSince1970(), 1500000000.0);
    EXPECT_EQ(item->genres, (Array{Value("a"), Value("b")}));
    EXPECT_EQ(item->type, VNKMetadataType::Movie);
    EXPECT_EQ(item->librarySectionID, 7);  // from the defaults
    EXPECT_EQ(item->extraData().objectForKey("flavour"), Value("x"));
    // An element read without children has an empty list, not a missing one. An object from
    // vn::make has no list at all until it is given children.
    EXPECT_EQ(item->children(), std::optional<std::vector<VNKModelPtr>>(std::vector<VNKModelPtr>{}));
    EXPECT_EQ(item->parent(), container);
    EXPECT_EQ(item->container(), container);
    EXPECT_FALSE(container->container());

    // An element without a class becomes a plain model that keeps its attributes and children.
    auto gadget = (*container)[1];
    EXPECT_STREQ(gadget->className(), "VNKModel");
    EXPECT_EQ(gadget->elementName(), "Gadget");
    // The name mapping also applies to a plain model. It has no `iden` property to fill, so id="7"
    // is kept in extraData under the mapped name "iden", and is written back as "iden" rather than
    // "id".
    EXPECT_EQ(gadget->extraData().objectForKey("iden"), Value("7"));
    ASSERT_EQ(gadget->numberOfChildren(), 1u);
    EXPECT_EQ((*gadget)[0]->extraData().objectForKey("file"), Value("/a.mkv"));
    // Part's direct parent is the Gadget, so container() has to climb past it to reach the
    // container.
    EXPECT_EQ((*gadget)[0]->container(), container);
    // The whole list is compared, so the order matters: the outer Gadget is reported before the
    // Part inside it, and no other line may appear.
    EXPECT_EQ(log.errorLines(), (std::vector<std::string>{"No class found for element Gadget", "No class found for element Part"}));

    EXPECT_EQ(container->childrenOfKind<TestItem>().size(), 1u);
    EXPECT_EQ(container->indexOfObject(gadget), 1);
    EXPECT_EQ(container->indexOfObject(VNKModel::create()), platform::NotFound);
    size_t visited = 0;
    // The comparison binds before the addition, so this adds 1 for a non-null child and 0 for a
    // null one.
    for (auto& child : *container) visited += child != nullptr;
    EXPECT_EQ(visited, 2u);
}

TEST(Model, ADocumentDeclaringEntitiesBuildsNoModel) {
    // Their references would be read back as attribute text pieced together far past the
    // document's own size; a server's answer never declares any.
    LogCapture log;
    const std::string xml = R"(<!DOCTYPE Item [<!ENTITY a "first entity text, long enough"><!ENTITY b "second entity text, as long too">]>)"
                            R"(<Item title="1 &a; 1" ratingKey="2 &b; 2" custom="3 &a; 3"/>)";
    EXPECT_FALSE(VNKModel::modelWithXMLString<TestItem>(xml));
    EXPECT_EQ(log.errorLines(), std::vector<std::string>{"Error creating XML element Item: The XML document declares entities"});
    // Built-in and numeric references need no declaration and must still be read: &amp; gives "&"
    // and &#49; gives "1", so the title becomes "1 & 1".
    auto item = VNKModel::modelWithXMLString<TestItem>(R"(<Item title="1 &amp; &#49;" ratingKey="2"/>)");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title.value_or(""), "1 & 1");
}

TEST(Model, WritesTheElementBackWithoutEmptyValuesOrText) {
    auto container = VNKModel::modelWithXMLString<VNKContainer>(kContainerXML);
    ASSERT_TRUE(container);
    auto item = std::dynamic_pointer_cast<TestItem>((*container)[0]);
    // These members are changed after reading, so that the write below meets values that count as
    // empty next to ones that do not.
    item->watched = false;
    item->index = 0;
    item->rating = 0.5f;  // integer value zero: empty

    auto written = container->XMLElement();
    EXPECT_EQ(written.name(), "MediaContainer");
    EXPECT_EQ(written.attributeForName("title1").value_or(""), "Movies");
    EXPECT_EQ(written.attributeForName("id").value_or(""), "c1");  // a mapped property goes back under its attribute name
    EXPECT_EQ(written.attributeForName("hash").value_or(""), "abc");
    EXPECT_FALSE(written.attributeForName("size"));

    auto video = written.childElements().at(0);
    EXPECT_EQ(video.name(), "Video");
    EXPECT_EQ(video.attributeForName("ratingKey").value_or(""), "10");
    EXPECT_EQ(video.attributeForName("duration").value_or(""), "90000");
    EXPECT_EQ(video.attributeForName("size").value_or(""), "9000000000");
    EXPECT_EQ(video.attributeForName("addedAt").value_or(""), "1500000000");
    EXPECT_EQ(video.attributeForName("genres").value_or(""), "a,b");
    EXPECT_EQ(video.attributeForName("type").value_or(""), "movie");
    EXPECT_EQ(video.attributeForName("flavour").value_or(""), "x");
    // The source text has no such attribute. Once the default has been filled in on reading, it is
    // an ordinary value and is written like the others.
    EXPECT_EQ(video.attributeForName("librarySectionID").value_or(""), "7");
    // A left-out attribute reads back as the member's initial value, so a rating of 0.5 does not
    // survive being written: it comes back as 0.
    for (const char* empty : {"watched", "index", "rating"}) EXPECT_FALSE(video.attributeForName(empty)) << empty;
    EXPECT_EQ(video.childCount(), 0u);  // text and comments were never kept

    auto gadget = written.childElements().at(1);
    EXPECT_EQ(gadget.attributeForName("name").value_or(""), "g");
    EXPECT_EQ(gadget.attributeForName("iden").value_or(""), "7");
    EXPECT_EQ(gadget.childCount(), 1u);
    EXPECT_EQ(gadget.childElements().at(0).attributeForName("file").value_or(""), "/a.mkv");

    auto document = container->XMLDocument();
    EXPECT_EQ(document.characterEncoding(), "utf-8");
    // What was written reads back to the same values.
    auto again = VNKModel::modelWithXMLString<VNKContainer>(container->XMLString());
    ASSERT_TRUE(again);
    auto itemAgain = std::dynamic_pointer_cast<TestItem>((*again)[0]);
    EXPECT_DOUBLE_EQ(itemAgain->duration, 90.0);
    EXPECT_EQ(itemAgain->type, VNKMetadataType::Movie);
    // Values are lost only in the first write. Reading that text and writing it again must give
    // the same text.
    EXPECT_EQ(again->XMLString(), container->XMLString());
}

TEST(Model, MalformedTextGivesNoModelAndOneErrorLine) {
    LogCapture log;
    EXPECT_FALSE(VNKModel::modelWithXMLString<VNKContainer>("<MediaContainer><Video></MediaContainer>"));
    auto lines = log.errorLines();
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches only at the start, so this checks the prefix. The rest of the
    // line is the parser's own wording and is left open.
    EXPECT_EQ(lines[0].rfind("Error creating XML element MediaContainer: ", 0), 0u) << lines[0];
}

TEST(Model, TransformerWithoutResultKeepsTheInitialValueNotTheDefault) {
    auto item = VNKModel::modelWithXMLString<TestItem>(R"(<Video type="episode" librarySectionID="12"/>)");
    ASSERT_TRUE(item);
    // An attribute in the text wins over the default of 7.
    EXPECT_EQ(item->librarySectionID, 12);
    EXPECT_EQ(item->type, VNKMetadataType::Episode);
    // A made model has the class's element name and no children list yet.
    auto made = vn::make<TestItem>();
    EXPECT_EQ(made->elementName(), "Item");
    EXPECT_FALSE(made->children());
    EXPECT_EQ(made->librarySectionID, -1);
}

TEST(Model, UnrecognisedPropertyTypesAssertAndKeepTheText) {
    LogCapture log;
    auto model = VNKModel::modelWithXMLString<UnknownTypes>(R"(<U small="5" anything="free text"/>)");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->propertyTypeForKey("small"), VNKModelPropertyType::Unknown);
    EXPECT_EQ(model->propertyTypeForKey("child"), VNKModelPropertyType::Unknown);
    EXPECT_EQ(model->propertyTypeForKey("anything"), VNKModelPropertyType::Unknown);
    // The unknown type is reported, yet the value is still stored where the member can take it.
    EXPECT_EQ(model->small, 5);
    EXPECT_EQ(model->anything, Value("free text"));
    auto lines = log.errorLines();
    // Searches for part of a line, so neither the order of the lines nor their number is fixed
    // here. `lines` was taken once, after the model had been read.
    auto has = [&](const std::string& text) {
        for (auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("Unknown scalar type for key: small, char: s"));
    EXPECT_TRUE(has("Unknown object type for key: child, class:TestItem"));

    auto types = vn::make<TestItem>()->propertyTypes();
    EXPECT_EQ(types.at("title"), VNKModelPropertyType::String);
    EXPECT_EQ(types.at("index"), VNKModelPropertyType::Integer);
    EXPECT_EQ(types.at("size"), VNKModelPropertyType::LongLong);
    EXPECT_EQ(types.at("rating"), VNKModelPropertyType::Float);
    EXPECT_EQ(types.at("duration"), VNKModelPropertyType::Double);
    EXPECT_EQ(types.at("watched"), VNKModelPropertyType::Boolean);
    EXPECT_EQ(types.at("addedAt"), VNKModelPropertyType::Date);
    EXPECT_EQ(types.at("genres"), VNKModelPropertyType::Array);
    EXPECT_EQ(types.at("type"), VNKModelPropertyType::LongLong);
    // The element name is not part of the property table, although valueForKey("elementName") does
    // answer it.
    EXPECT_EQ(types.count("elementName"), 0u);
}

TEST(Model, CopiesShareValuesAndOwnTheirChildren) {
    auto container = VNKModel::modelWithXMLString<VNKContainer>(kContainerXML);
    ASSERT_TRUE(container);
    auto copied = std::dynamic_pointer_cast<VNKContainer>(container->copy());
    ASSERT_TRUE(copied);
    EXPECT_NE(copied, container);
    EXPECT_EQ(copied->title1, container->title1);
    EXPECT_EQ(copied->extraData(), container->extraData());
    ASSERT_EQ(copied->numberOfChildren(), 2u);
    // The copy needs child objects of its own. A child has one parent, so a shared child could not
    // belong to both the original and the copy.
    EXPECT_NE((*copied)[0], (*container)[0]);
    EXPECT_EQ((*copied)[0]->parent(), copied);
    EXPECT_EQ(copied->XMLString(), container->XMLString());

    // initWithModel from a plain model of the family: the more general table decides.
    auto item = std::dynamic_pointer_cast<TestItem>((*container)[0]);
    auto rebuilt = VNKModel::createWithModel<TestItem>(*item);
    EXPECT_EQ(rebuilt->title, item->title);
    // The element name comes from the source object; a freshly made TestItem would be called
    // "Item".
    EXPECT_EQ(rebuilt->elementName(), "Video");
    EXPECT_EQ(rebuilt->extraData(), item->extraData());
    // Going to the more general class keeps extraData as it was: typed values such as the title
    // are not moved into it.
    auto general = VNKModel::createWithModel<VNKModel>(*item);
    EXPECT_EQ(general->extraData(), item->extraData());

    LogCapture log;
    // Neither class derives from the other, so there is no common table beyond the base. That
    // gives one error line, but still an object and not null. The capture is opened just above so
    // that it counts this call alone.
    auto mismatched = VNKModel::createWithModel<TestItem>(*container);
    EXPECT_EQ(log.errorLines().size(), 1u);
    EXPECT_TRUE(mismatched);
}

TEST(Model, UpdateValuesReportsWhatChanged) {
    auto receiver = VNKModel::modelWithXMLString<TestItem>(R"(<Video ratingKey="1" index="2"/>)");
    auto same = VNKModel::modelWithXMLString<TestItem>(R"(<Video ratingKey="1" index="2"/>)");
    // The result is empty when nothing differs. Otherwise it holds the values from before the
    // update, by property name, while the receiver already has the new ones.
    EXPECT_FALSE(receiver->updateValuesWithContentsOfModel(*same));

    auto titled = VNKModel::modelWithXMLString<TestItem>(R"(<Video ratingKey="1" index="2" title="New" other="o"/>)");
    auto changes = receiver->updateValuesWithContentsOfModel(*titled);
    ASSERT_TRUE(changes);
    // The title had no value before, which is reported as null; the unchanged key and index are
    // not listed.
    EXPECT_EQ(*changes, (Dictionary{{"title", Value::null()}}));
    EXPECT_EQ(receiver->title.value_or(""), "New");
    EXPECT_FALSE(receiver->extraData().contains("other"));  // extraData is left alone

    auto renumbered = VNKModel::modelWithXMLString<TestItem>(R"(<Video ratingKey="1" index="5" title="New"/>)");
    changes = receiver->updateValuesWithContentsOfModel(*renumbered);
    ASSERT_TRUE(changes);
    // The receiver got its title in the step before, so only the index differs now. The old 2 is
    // reported, as a 64-bit value although the member has 32 bits.
    EXPECT_EQ(*changes, (Dictionary{{"index", Value(int64_t(2))}}));
}

TEST(Model, KeyValueCodingAndObservationGoThroughTheProperties) {
    auto item = vn::make<TestItem>();
    // Declared before the token, so it is destroyed after it and the observer's reference stays
    // valid for as long as the token exists.
    std::vector<Value> seen;
    auto token = item->addObserverForKeyPath("title", platform::runtime::KeyValueObservingOptionNew,
                                             [&](const auto&, const std::string&, const Dictionary& change) {
                                                 seen.push_back(change.objectForKey(platform::runtime::KeyValueChangeNewKey));
                                             });
    item->setValueForKey(Value("Later"), "title");
    EXPECT_EQ(item->valueForKey("title"), Value("Later"));
    EXPECT_EQ(item->title.value_or(""), "Later");
    EXPECT_EQ(seen, (std::vector<Value>{Value("Later")}));
    EXPECT_EQ(item->valueForKey("elementName"), Value("Item"));
}

TEST(Model, SetChildrenPointsParentsHereAndWeakParentsLapse) {
    auto parent = vn::make<VNKContainer>();
    auto child = vn::make<TestItem>();
    parent->setChildren(std::vector<VNKModelPtr>{child});
    EXPECT_EQ(child->parent(), parent);
    EXPECT_EQ(child->container(), parent);
    // This drops the only strong reference. The child must not keep its parent alive, since parent
    // and child would then hold each other and neither would ever be freed.
    parent.reset();
    EXPECT_FALSE(child->parent());
    EXPECT_FALSE(child->container());
}

// Refuses to become the parent of its children, to check that replacing a range asks the model
// first, as setting a parent is not automatic.
class ParentlessModel : public VNKModel {
    VNK_MODEL(ParentlessModel, VNKModel)
    bool shouldSetParentForChildObject(const VNKModelPtr&) override { return false; }
};

TEST(Model, ARangeOfChildrenIsReplacedInTheListItself) {
    // Children named by letters; "-" marks a position given by the replacement.
    auto names = [](const VNKModel& model) {
        std::string out;
        for (auto& child : model) out += child ? child->elementName() : "?";
        return out;
    };
    struct Case {
        // Each case starts from the list a, b, c, d. For {1, 2, 2}, b and c are taken out and two
        // new items put in their place, giving "a--d". For {3, 5, 1}, only d is left from position
        // 3, so the length 5 is cut to 1 and the result is "abc-".
        size_t location, length, replacing;
        std::string expected;
    } cases[] = {
        {1, 2, 2, "a--d"},     // a page filled: same length
        {1, 1, 0, "acd"},      // an item removed
        {4, 0, 3, "abcd---"},  // placeholders appended
        {3, 5, 1, "abc-"},     // a range reaching past the end is cut there
        {9, 1, 1, "abcd-"},    // a location past the end appends
        {0, 4, 2, "--"},
    };
    for (const auto& c : cases) {
        auto parent = vn::make<VNKContainer>();
        std::vector<VNKModelPtr> children;
        for (const char* name : {"a", "b", "c", "d"}) {
            children.push_back(vn::make<TestItem>());
            children.back()->setElementName(name);
        }
        parent->setChildren(children);
        // Remembers where the list's storage lies, to tell a change in place from a new list with
        // the same contents.
        const auto* storage = parent->children()->data();
        std::vector<VNKModelPtr> replacement;
        for (size_t i = 0; i < c.replacing; ++i) {
            replacement.push_back(vn::make<TestItem>());
            replacement.back()->setElementName("-");
        }
        parent->replaceChildrenInRange(c.location, c.length, replacement);
        EXPECT_EQ(names(*parent), c.expected) << c.location << "+" << c.length;
        for (auto& added : replacement) EXPECT_EQ(added->parent(), parent);
        // Checked only where four children become four, as in "a--d" and "abc-". A longer result
        // may need new storage, so its address proves nothing.
        if (c.expected.size() == 4) {
            EXPECT_EQ(parent->children()->data(), storage) << "the list is not copied";
        }
    }

    auto empty = vn::make<VNKContainer>();
    EXPECT_FALSE(empty->children());
    empty->replaceChildrenInRange(0, 0, {vn::make<TestItem>()});
    EXPECT_EQ(empty->numberOfChildren(), 1u) << "a model without a list gets one";
    auto detached = vn::make<ParentlessModel>();
    auto orphan = vn::make<TestItem>();
    detached->replaceChildrenInRange(0, 0, {orphan});
    EXPECT_FALSE(orphan->parent()) << "the model's choice about parents holds";
}

}  // namespace

namespace {

TEST(Model, VersionsReadAsVersionObjectsAndWriteTheirText) {
    auto release = VNKModel::modelWithXMLString<Release>(R"(<Release version="1.2.3.4-abc" />)");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->propertyTypeForKey("version"), VNKModelPropertyType::Version);
    ASSERT_TRUE(release->version);
    EXPECT_EQ(release->version->minorNumber(), 2u);
    // The text keeps all its parts, the "-abc" suffix included, and not just the numbers.
    EXPECT_EQ(release->XMLElement().attributeForName("version").value_or(""), "1.2.3.4-abc");
}

TEST(Model, ArchivesKeepTheModelsOwnXML) {
    using platform::foundation::KeyedArchiver;
    using platform::foundation::KeyedUnarchiver;
    auto container = VNKModel::modelWithXMLString<VNKContainer>(kContainerXML);
    ASSERT_TRUE(container);
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(container));
    ASSERT_TRUE(data);

    // The container's class is enough, although a TestItem comes out inside it: the children
    // travel as part of the container's XML and are not archived objects of their own.
    std::set<std::string> allowed = {"VNKContainer"};
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses(allowed, *data).objectAs<VNKContainer>();
    ASSERT_TRUE(decoded);
    EXPECT_NE(decoded, container);
    EXPECT_EQ(decoded->XMLString(), container->XMLString());
    auto item = std::dynamic_pointer_cast<TestItem>((*decoded)[0]);
    ASSERT_TRUE(item);
    EXPECT_DOUBLE_EQ(item->duration, 90.0);
    EXPECT_EQ(item->parent(), decoded);

    // Text that does not parse decodes to nothing.
    auto forged = std::make_shared<ForgedArchive>("VNKContainer", "<MediaContainer><oops></MediaContainer>");
    auto badData = KeyedArchiver::archivedDataWithRootObject(Value(std::static_pointer_cast<platform::runtime::Object>(forged)));
    ASSERT_TRUE(badData);
    // Archiving the broken text succeeds, because it is only a string at that point. The failure
    // shows on decoding, as a null value rather than a half-built container.
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectFromData(*badData).isNilOrNull());
}

}  // namespace

namespace {

// The writer's emptiness is the kit's: Unicode spaces and separators count as blank too.
TEST(Model, TextOfOnlyUnicodeBlanksIsNotWritten) {
    auto container = VNKModel::modelWithXMLString<VNKContainer>(kContainerXML);
    ASSERT_TRUE(container);
    struct Case {
        const char* title;
        bool written;
    };
    // In the last case one visible letter follows the blank, which is enough for the title to be
    // written.
    for (const Case& c : {Case{"\xc2\xa0\xe3\x80\x80 \n", false}, Case{"\xe2\x80\xa8", false}, Case{"\xc2\xa0x", true}}) {
        container->title1 = c.title;
        EXPECT_EQ(container->XMLElement().attributeForName("title1").has_value(), c.written) << c.title;
    }
}

TEST(Model, AClassMayAskForEmptyValuesToBeWritten) {
    auto item = VNKModel::modelWithXMLString<AlwaysWatched>(R"(<Video watched="0" index="0" title="T"/>)");
    ASSERT_TRUE(item);
    auto element = item->XMLElement();
    // The fallback "missing" separates an attribute that was left out from one written as "0".
    // `index` is zero as well, but the class does not ask for it, so it is dropped.
    EXPECT_EQ(element.attributeForName("watched").value_or("missing"), "0");
    EXPECT_FALSE(element.attributeForName("index"));
    // A subclass inherits its superclass's properties, hooks and attribute names.
    EXPECT_EQ(item->propertyTypeForKey("genres"), VNKModelPropertyType::Array);
    auto mapped = VNKModel::modelWithXMLString<AlwaysWatched>(R"(<Video ratingKey="9"/>)");
    EXPECT_EQ(mapped->key, "9");
}

TEST(Model, ManyThreadsBuildingTheSameClassAgree) {
    const std::string text = R"(<MediaContainer title1="x"><Video ratingKey="1" duration="1000"/></MediaContainer>)";
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        // The threads use `text` and `good` by reference, so they must be joined before either
        // goes out of scope. They only count successes, and the one check runs after the join.
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                auto c = VNKModel::modelWithXMLString<VNKContainer>(text);
                auto item = c ? std::dynamic_pointer_cast<TestItem>((*c)[0]) : nullptr;
                if (item && item->duration == 1.0 && item->key == "1") ++good;
            }
        });
    }
    for (auto& th : threads) th.join();
    // 8 threads with 50 rounds each make 400. A single round with a missing model, a wrong child
    // class or a wrong value leaves the count short.
    EXPECT_EQ(good.load(), 400);
}

}  // namespace

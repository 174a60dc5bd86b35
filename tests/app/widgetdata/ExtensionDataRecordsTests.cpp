/*
 * Checks what widget records keep and lose on a trip through a keyed archive, and what makes two
 * of them equal. Records are written with KeyedArchiver and read back through
 * VNExtensionUnarchive, which answers nil for a class it does not accept or for bytes that are no
 * archive. The server token stays out of the archive, and equality does not look at it, so a
 * decoded directory still equals its source.
 */
#include "app/widgetdata/VNExtensionDataRecords.h"
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

using platform::foundation::KeyedArchiver;
using platform::foundation::Value;

namespace {

// A class the unarchiver knows but the widget's archives must never build.
class ForeignRecord : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(ForeignRecord, Object)
    void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObjectForKey(Value("x"), "x"); }
};

}  // namespace

TEST(ExtensionDataRecords, ArchivesRoundTripWithoutTheToken) {
    auto item = std::make_shared<VNExtensionDataItem>();
    item->identifier = "/library/metadata/7";
    item->type = "album";
    item->continueWatching = true;
    item->playURL = "vornext://play/library/metadata/7#album";
    item->serverURI = "http://127.0.0.1:9";
    item->serverToken = "secret";
    item->duration = 5;
    // Zero is a set value, while currentPosition is left unset; the checks below need each to come
    // back as it went in.
    item->hasPlayedToEnd = 0;
    auto directory = std::make_shared<VNExtensionDataDirectory>();
    directory->identifier = "Recently Added";
    directory->title = "Recently Added on Den";
    directory->items = {item};

    auto data = KeyedArchiver::archivedDataWithRootObject(Value(directory));
    ASSERT_TRUE(data);
    // Searching the archive's whole text catches the token whichever key it might be stored under.
    EXPECT_EQ(data->toString().find("secret"), std::string::npos);
    auto decoded = VNExtensionUnarchive(*data).objectAs<VNExtensionDataDirectory>();
    ASSERT_TRUE(decoded);
    // Equality looks at identifiers alone and would pass with other fields lost, so those are
    // checked one by one below.
    EXPECT_TRUE(decoded->isEqual(*directory));
    ASSERT_EQ(decoded->items.size(), 1u);
    const auto& back = *decoded->items[0];
    EXPECT_FALSE(back.serverToken);
    EXPECT_TRUE(back.continueWatching);
    EXPECT_EQ(back.playURL, item->playURL);
    EXPECT_EQ(back.serverURI, item->serverURI);
    EXPECT_EQ(back.duration, 5);
    EXPECT_EQ(back.hasPlayedToEnd, 0);
    EXPECT_FALSE(back.currentPosition);

    // The absent third value must come back absent: an info that differs only by having "/img"
    // there is unequal.
    auto info = std::make_shared<VNExtensionNowPlayingInfo>("Song", "Band", std::nullopt);
    auto infoBack = VNExtensionUnarchive(*KeyedArchiver::archivedDataWithRootObject(Value(info))).objectAs<VNExtensionNowPlayingInfo>();
    ASSERT_TRUE(infoBack);
    EXPECT_TRUE(infoBack->isEqual(*info));
    EXPECT_EQ(infoBack->hash(), info->hash());
    EXPECT_FALSE(infoBack->isEqual(VNExtensionNowPlayingInfo("Song", "Band", "/img")));
}

TEST(ExtensionDataRecords, ArchivesOfOtherClassesReadAsNothing) {
    // With the class registered the unarchiver is able to build it, so the nil below comes from
    // the refusal of the class and not from an unknown name.
    platform::foundation::KeyedUnarchiver::registerClass(
        "ForeignRecord",
        [](platform::foundation::KeyedUnarchiver&) -> platform::runtime::ObjectPtr { return std::make_shared<ForeignRecord>(); });
    auto foreign = KeyedArchiver::archivedDataWithRootObject(Value(std::make_shared<ForeignRecord>()));
    ASSERT_TRUE(foreign);
    EXPECT_TRUE(VNExtensionUnarchive(*foreign).isNil());
    // Hidden inside a directory's items it fails the whole archive too.
    auto directory = std::make_shared<VNExtensionDataDirectory>();
    directory->identifier = "x";
    // The root is an array with an acceptable directory first and the foreign record second; nil
    // here shows that one refused element takes its good neighbour down with it.
    auto nested = KeyedArchiver::archivedDataWithRootObject(
        Value(platform::foundation::Array{Value(directory), Value(std::make_shared<ForeignRecord>())}));
    ASSERT_TRUE(nested);
    EXPECT_TRUE(VNExtensionUnarchive(*nested).isNil());
    EXPECT_TRUE(VNExtensionUnarchive(platform::foundation::Data::fromString("garbage")).isNil());
}

TEST(ExtensionDataRecords, DirectoriesCompareByIdentifierAndItemIdentifiers) {
    auto make = [](std::string id, std::vector<std::string> items) {
        auto d = std::make_shared<VNExtensionDataDirectory>();
        d->identifier = id;
        for (auto& i : items) {
            auto item = std::make_shared<VNExtensionDataItem>();
            item->identifier = i;
            item->title = "title " + i;
            d->items.push_back(item);
        }
        return d;
    };
    auto a = make("Hub", {"1", "2"});
    auto same = make("Hub", {"1", "2"});
    // Only titles differ now, on the directory and on its first item. The two stay equal and, as
    // equal objects must, share a hash.
    same->title = "Other title";
    same->items[0]->title = "changed";
    EXPECT_TRUE(a->isEqual(*same));
    EXPECT_EQ(a->hash(), same->hash());
    // Order and length both count: {"2", "1"} and {"1"} each differ from {"1", "2"}.
    EXPECT_FALSE(a->isEqual(*make("Hub", {"2", "1"})));
    EXPECT_FALSE(a->isEqual(*make("Hub", {"1"})));
    EXPECT_FALSE(a->isEqual(*make("Other", {"1", "2"})));
    // Compared as objects, as lists and values compare them.
    const platform::runtime::Object& asObject = *same;
    EXPECT_TRUE(a->isEqual(asObject));
    // The item is another class, so the comparison through the base type must answer false instead
    // of reading it as a directory.
    EXPECT_FALSE(a->isEqual(static_cast<const platform::runtime::Object&>(*a->items[0])));
}

#include "tests/kit/model/MetadataTestSupport.h"

#include "kit/model/VNKItemUtils.h"
#include "kit/model/VNKMetadata.h"
#include "kit/model/VNKSortsAndFilters.h"
#include "kit/model/VNKTag.h"
#include "platform/foundation/KeyedArchiver.h"

#include <gtest/gtest.h>

using platform::foundation::Dictionary;
using platform::foundation::KeyedArchiver;
using platform::foundation::KeyedUnarchiver;
using platform::foundation::Value;
using namespace metadata_test;

namespace {

std::shared_ptr<VNKPivotModel> firstPivotOf(const VNKContainerPtr& container) {
    auto pivots = container->childrenOfKind<VNKPivotModel>();
    return pivots.empty() ? nullptr : pivots.front();
}

}  // namespace

TEST(PivotModel, SplitsItsChildrenIntoCategoriesReadyFiltersSortsAndTheDefaultSort) {
    auto container = containerFromText(fixtureText("pivot.xml"));
    ASSERT_TRUE(container);
    auto pivot = firstPivotOf(container);
    ASSERT_TRUE(pivot);
    EXPECT_EQ(pivot->metadataType, VNKMetadataType::Movie);
    EXPECT_EQ(pivot->key(), "/library/sections/2/all?type=1");

    auto categories = pivot->filterCategories();
    ASSERT_EQ(categories.size(), 1u);
    EXPECT_EQ(categories[0]->name, "genre");
    EXPECT_EQ(categories[0]->filterType, VNKFilterType::String);

    auto filters = pivot->filters();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0]->parameters(), (Dictionary{{"unwatched", Value("1")}}));
    EXPECT_EQ(filters[0]->title(), "Unwatched");

    auto sorts = pivot->sorts();
    ASSERT_EQ(sorts.size(), 2u);
    ASSERT_TRUE(pivot->defaultSort());
    EXPECT_EQ(pivot->defaultSort(), sorts[1]);

    // New children: every list follows, also when set through the base class.
    auto lone = std::static_pointer_cast<VNKModel>(sorts[0]);
    pivot->setChildren(std::vector<VNKModelPtr>{lone});
    EXPECT_TRUE(pivot->filterCategories().empty());
    EXPECT_TRUE(pivot->filters().empty());
    EXPECT_EQ(pivot->sorts().size(), 1u);
    EXPECT_FALSE(pivot->defaultSort());
    static_cast<VNKModel&>(*pivot).setChildren(std::vector<VNKModelPtr>{});
    EXPECT_TRUE(pivot->sorts().empty());

    // A type given as a word rather than a number is no type.
    auto pivots = container->childrenOfKind<VNKPivotModel>();
    ASSERT_EQ(pivots.size(), 2u);
    EXPECT_EQ(pivots[1]->metadataType, VNKMetadataType::Unknown);
}

TEST(Sort, DirectionPicksTheQueryValueAndSurvivesArchivingBesideTheDefault) {
    auto sort =
        VNKModel::modelWithXMLString<VNKSort>(R"(<Directory defaultDirection="desc" descKey="year:desc" key="year" title="Year"/>)");
    ASSERT_TRUE(sort);
    EXPECT_EQ(sort->defaultDirection(), VNKSortDirection::Descending);
    EXPECT_EQ(sort->direction(), VNKSortDirection::Descending);
    EXPECT_EQ(sort->parameters(), (Dictionary{{"sort", Value("year:desc")}}));

    sort->setDirection(VNKSortDirection::Ascending);
    EXPECT_EQ(sort->parameters(), (Dictionary{{"sort", Value("year")}}));
    EXPECT_EQ(sort->XMLString().find(" direction="), std::string::npos);

    auto data = KeyedArchiver::archivedDataWithRootObject(Value(sort));
    ASSERT_TRUE(data);
    auto decoded = KeyedUnarchiver::unarchivedObjectFromData(*data).objectAs<VNKSort>();
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->direction(), VNKSortDirection::Ascending);
    EXPECT_EQ(decoded->defaultDirection(), VNKSortDirection::Descending);
    EXPECT_EQ(decoded->key(), "year");

    auto plain = VNKModel::modelWithXMLString<VNKSort>(R"(<Directory key="title" title="Title"/>)");
    EXPECT_EQ(plain->direction(), VNKSortDirection::Ascending);
    EXPECT_EQ(plain->parameters(), (Dictionary{{"sort", Value("title")}}));
    // Descending without a descending value: no parameters rather than a broken one.
    plain->setDirection(VNKSortDirection::Descending);
    EXPECT_TRUE(plain->parameters().empty());
}

TEST(Filter, ParametersEqualityHashAndArchiving) {
    auto spaced = VNKFilter::createWithCategoryNameKeyTitle("studio", "North%20Studio", "North Studio");
    EXPECT_EQ(spaced->parameters(), (Dictionary{{"studio", Value("North Studio")}}));

    auto a = VNKFilter::createWithCategoryNameKeyTitle("genre", "12", "Drama");
    auto b = VNKFilter::createWithCategoryNameKeyTitle("genre", "12", "Another title");
    auto c = VNKFilter::createWithCategoryNameKeyTitle("genre", "13", "Drama");
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(*c));
    auto noKey = VNKFilter::createWithCategoryNameKeyTitle("genre", std::nullopt, "x");
    auto noKey2 = VNKFilter::createWithCategoryNameKeyTitle("genre", std::nullopt, "x");
    EXPECT_FALSE(noKey->isEqual(*noKey2));
    EXPECT_TRUE(noKey->isEqual(*noKey));
    EXPECT_TRUE(noKey->parameters().empty());
    // A broken escape gives no parameters instead of a half-decoded value.
    EXPECT_TRUE(VNKFilter::createWithCategoryNameKeyTitle("genre", "%zz", "x")->parameters().empty());

    auto data = KeyedArchiver::archivedDataWithRootObject(Value(a));
    ASSERT_TRUE(data);
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClasses({"VNKFilter"}, *data).objectAs<VNKFilter>();
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->isEqual(*a));
    EXPECT_EQ(decoded->title(), "Drama");
}

TEST(FilterFromText, OnlyNameEqualsValueMakesAFilter) {
    struct Case {
        std::string text;
        bool made;
        std::string category;
        std::string key;
    } cases[] = {
        {"genre=12", true, "genre", "12"}, {"=12", true, "", "12"},  {"genre=", true, "genre", ""},
        {"genre", false, "", ""},          {"a=b=c", false, "", ""}, {"", false, "", ""},
    };
    for (const auto& c : cases) {
        ErrorLines errors;
        auto filter = VNKFilterFromFilterStringAndTitle(c.text, std::string("Title"));
        EXPECT_EQ(bool(filter), c.made) << c.text;
        if (filter) {
            EXPECT_EQ(filter->categoryName(), c.category);
            EXPECT_EQ(filter->key(), c.key);
            EXPECT_EQ(filter->title(), "Title");
            EXPECT_TRUE(errors.lines().empty()) << c.text;
        } else {
            EXPECT_TRUE(errors.contains("This filter string is no good, it should be in the form `type=something`")) << c.text;
        }
    }
}

TEST(Tags, ItemChildrenBecomeTheirTagClassesWithTheirFields) {
    auto container = containerFromText(fixtureText("movie_detail.xml"));
    ASSERT_TRUE(container);
    auto items = container->childrenOfKind<VNKMetadata>();
    ASSERT_EQ(items.size(), 1u);
    auto movie = items[0];

    auto genres = movie->genres();
    ASSERT_EQ(genres.size(), 2u);
    EXPECT_EQ(genres[0]->tag, "Drama");
    EXPECT_EQ(genres[0]->iden, 5);
    EXPECT_FALSE(genres[0]->isFollowed());
    EXPECT_TRUE(genres[1]->isFollowed());
    EXPECT_EQ(genres[0]->XMLString().find("followed"), std::string::npos);
    EXPECT_NE(genres[1]->XMLString().find("followed=\"1\""), std::string::npos);

    ASSERT_EQ(movie->roles().size(), 1u);
    EXPECT_EQ(movie->roles()[0]->tag, "Alex Actor");
    EXPECT_EQ(movie->roles()[0]->role, "The Driver");
    EXPECT_EQ(movie->directors().size(), 1u);
    EXPECT_EQ(movie->writers().size(), 1u);
    EXPECT_EQ(movie->producers().size(), 1u);
    EXPECT_EQ(movie->collections().size(), 1u);
    EXPECT_EQ(movie->moods().size(), 1u);
    ASSERT_EQ(movie->countries().size(), 1u);
    EXPECT_EQ(movie->countries()[0]->code, "DE");

    auto chapters = movie->chapters();
    ASSERT_EQ(chapters.size(), 2u);
    EXPECT_DOUBLE_EQ(chapters[0]->endTimeOffset, 90.5);
    EXPECT_DOUBLE_EQ(chapters[1]->startTimeOffset, 90.5);
    EXPECT_EQ(chapters[1]->index, 2);
    auto noOffsets = VNKModel::modelWithXMLString<VNKChapter>(R"(<Chapter tag="x"/>)");
    EXPECT_EQ(noOffsets->startTimeOffset, 0);

    auto reviews = movie->reviews();
    ASSERT_EQ(reviews.size(), 2u);
    EXPECT_EQ(reviews[0]->imageIdentifier, "review://fresh");
    EXPECT_NE(reviews[0]->XMLString().find("image=\"review://fresh\""), std::string::npos);
    ASSERT_TRUE(reviews[0]->URL());
    EXPECT_EQ(reviews[0]->URL()->host(), "reviews.example");
    EXPECT_FALSE(reviews[1]->URL());

    auto topics = movie->topics();
    ASSERT_EQ(topics.size(), 2u);
    auto filter = topics[0]->vnkFilter();
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->categoryName(), "genre");
    EXPECT_EQ(filter->key(), "12");
    EXPECT_EQ(filter->title(), "Road movies");
    ErrorLines errors;
    EXPECT_FALSE(topics[1]->vnkFilter());

    auto fields = movie->childrenOfKind<VNKField>();
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_TRUE(fields[0]->locked);
    EXPECT_EQ(fields[0]->name, "title");
}

TEST(Tags, AutoTagKeepsTextIdentifiersWhileTagsReadNumbers) {
    auto autoTag = VNKModel::modelWithXMLString<VNKAutoTag>(R"(<AutoTag id="beach-01" tag="Beach"/>)");
    ASSERT_TRUE(autoTag);
    EXPECT_EQ(autoTag->iden, "beach-01");
    auto tag = VNKModel::modelWithXMLString<VNKTag>(R"(<Tag id="42" tag="x"/>)");
    EXPECT_EQ(tag->iden, 42);
    // Hostile numbers and flags fall back to defaults rather than failing the read.
    auto odd = VNKModel::modelWithXMLString<VNKTag>(R"(<Tag id="not-a-number" followed="maybe" tag="y"/>)");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->iden, 0);
    EXPECT_FALSE(odd->isFollowed());
}

#include "kit/model/VNKServerSettingModel.h"

#include "tests/support/PlatformTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::Value;

namespace {

std::shared_ptr<VNKServerSettingModel> setting(const std::string& attributes, const std::string& children = "") {
    return VNKModel::modelWithXMLString<VNKServerSettingModel>("<Setting " + attributes + ">" + children + "</Setting>");
}

}  // namespace

TEST(ServerSetting, ReadsItsAttributesTypeAndFlags) {
    auto s = setting(R"(id="FriendlyName" key="/:/prefs" label="Name" type="bool" value="1" default="true" hidden="1" advanced="0" )"
                     R"(enumValues="0:Off" country="US")");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->iden, "FriendlyName");
    EXPECT_EQ(s->key, "/:/prefs");
    EXPECT_EQ(s->type, VNKServerSettingTypeBoolean);
    EXPECT_TRUE(s->hidden);
    EXPECT_FALSE(s->advanced);
    EXPECT_EQ(s->rawValue, "1");
    EXPECT_EQ(s->defaultRawValue, "true");
    EXPECT_EQ(s->rawEnumValues, "0:Off");
    // Only the literal text "true" is true.
    EXPECT_FALSE(s->boolValue());
    EXPECT_TRUE(s->defaultBoolValue());
    EXPECT_TRUE(s->countryShouldDisplayPostalCode());
    EXPECT_FALSE(setting(R"(country="CA")")->countryShouldDisplayPostalCode());
    EXPECT_FALSE(setting("")->countryShouldDisplayPostalCode());

    struct TypeCase {
        const char* text;
        int64_t type;
    };
    for (const TypeCase& c :
         {TypeCase{"int", 1}, {"bool", 2}, {"text", 3}, {"double", 4}, {"select", 5}, {"location", 6}, {"group", 7}, {"Int", 0}, {"", 0}}) {
        EXPECT_EQ(setting(std::string("type=\"") + c.text + "\"")->type, c.type) << c.text;
    }
}

TEST(ServerSetting, TypedAccessAnswersAndWritesOnlyForItsOwnType) {
    vorn::test::LogCapture log;
    auto integer = setting(R"(type="int" value="42" default="7")");
    EXPECT_EQ(integer->integerValue(), 42);
    EXPECT_EQ(integer->defaultIntegerValue(), 7);
    EXPECT_EQ(integer->doubleValue(), 0.0);
    EXPECT_FALSE(integer->stringValue());
    EXPECT_FALSE(integer->boolValue());
    integer->setDoubleValue(2.5);
    EXPECT_EQ(integer->rawValue, "42");
    EXPECT_EQ(log.count("Setting type is not double"), 1u);
    integer->setIntegerValue(-3);
    EXPECT_EQ(integer->rawValue, "-3");

    auto real = setting(R"(type="double" value="1.25")");
    EXPECT_EQ(real->doubleValue(), 1.25);
    real->setDoubleValue(2.5);
    EXPECT_EQ(real->rawValue, "2.5");
    real->setBoolValue(true);
    EXPECT_EQ(log.count("Setting type is not boolean"), 1u);

    auto text = setting(R"(type="text" value="abc")");
    EXPECT_EQ(text->stringValue(), "abc");
    text->setStringValue("new");
    EXPECT_EQ(text->rawValue, "new");
    text->setIntegerValue(1);
    EXPECT_EQ(log.count("Setting type is not integer"), 1u);

    auto flag = setting(R"(type="bool" value="false")");
    flag->setBoolValue(true);
    EXPECT_EQ(flag->rawValue, "true");
    EXPECT_TRUE(flag->boolValue());
    flag->setStringValue("x");
    EXPECT_EQ(log.count("Setting type is not string"), 1u);
    EXPECT_EQ(flag->rawValue, "true");
}

TEST(ServerSetting, ChoicesDecodeNamesSkipMalformedPartsAndAreKept) {
    auto integer = setting(R"(type="int" enumValues="0:Off|1:On|2:Auto%20mode")");
    ASSERT_TRUE(integer->hasEnumValues());
    const auto& choices = integer->integerEnumValues();
    ASSERT_TRUE(choices);
    ASSERT_EQ(choices->size(), 3u);
    EXPECT_EQ((*choices)[2]->value, 2);
    EXPECT_EQ((*choices)[2]->name, "Auto mode");
    EXPECT_FALSE(integer->stringEnumValues()) << "choices of another type";
    // A kept list does not follow a later change of the raw choices.
    integer->rawEnumValues = "5:Five";
    EXPECT_EQ(integer->integerEnumValues()->size(), 3u);

    auto skipped = setting(R"(type="int" enumValues="a:b:c|1:One|nocolon")");
    ASSERT_TRUE(skipped->integerEnumValues());
    ASSERT_EQ(skipped->integerEnumValues()->size(), 1u);
    EXPECT_EQ(skipped->integerEnumValues()->front()->name, "One");

    // The value text is not decoded.
    auto text = setting(R"(type="text" enumValues="a%20b:A%20B|x:Y")");
    ASSERT_TRUE(text->stringEnumValues());
    EXPECT_EQ(text->stringEnumValues()->front()->value, "a%20b");
    EXPECT_EQ(text->stringEnumValues()->front()->name, "A B");

    auto real = setting(R"(type="double" enumValues="0.5:Half")");
    ASSERT_TRUE(real->doubleEnumValues());
    EXPECT_EQ(real->doubleEnumValues()->front()->value, 0.5);

    EXPECT_FALSE(setting(R"(type="int" enumValues="nothing")")->integerEnumValues());
    EXPECT_FALSE(setting(R"(type="int")")->hasEnumValues());
}

TEST(ServerSetting, SendingPutsThePrefsParameterThroughTheContentSource) {
    auto s = setting(R"(id="X" key="/:/prefs/K" type="text" value="v")");
    s->sendValueWithCompletionHandler([](const platform::ErrorPtr&) { FAIL() << "no content source, no answer"; });

    auto source = FakeContentSource::serverLibrary();
    s->contentSource = source;
    int answers = 0;
    platform::ErrorPtr seen;
    s->sendValueWithCompletionHandler([&](const platform::ErrorPtr& error) {
        ++answers;
        seen = error;
    });
    ASSERT_EQ(source->requests.size(), 1u);
    EXPECT_EQ(source->requests[0].method, "PUT");
    EXPECT_EQ(source->requests[0].path, "/:/prefs/K");
    ASSERT_TRUE(source->requests[0].parameters);
    EXPECT_EQ(source->requests[0].parameters->count(), 1u);
    EXPECT_EQ(source->requests[0].parameters->objectForKey("prefs[X]"), Value("v"));
    EXPECT_FALSE(source->requests[0].hasRequestModifier);
    auto error = platform::Error::make("test", 7);
    source->answerNext(nullptr, error);
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(seen, error);
}

TEST(ServerSetting, GroupSettingsAreCopiesCarryingTheGroupsContentSource) {
    auto group = setting(R"(id="g" type="group")", R"(<Setting id="a" type="int" value="1"/><Setting id="b" type="bool"/>)");
    auto source = FakeContentSource::serverLibrary();
    group->contentSource = source;
    auto children = group->groupSettings();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->iden, "a");
    EXPECT_EQ(children[0]->integerValue(), 1);
    EXPECT_EQ(children[1]->contentSource, source);
    EXPECT_NE(children[0], group->childrenOfKind<VNKServerSettingModel>()[0]) << "a copy, not the child";
    // The children carry no source of their own, so every call makes fresh copies.
    EXPECT_NE(group->groupSettings()[0], children[0]);
    EXPECT_TRUE(setting(R"(type="group")")->groupSettings().empty());
}

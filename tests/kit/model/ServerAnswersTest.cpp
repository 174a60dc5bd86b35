#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKContainerResponseSerializer.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKRootContainer.h"

#include "tests/kit/model/MetadataTestSupport.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include "platform/foundation/URL.h"
#include "platform/foundation/XMLDocument.h"

#include <gtest/gtest.h>

#include <string>

using platform::foundation::URL;
using platform::foundation::Value;
using platform::foundation::XMLDocument;

using metadata_test::ErrorLines;
using metadata_test::fixtureText;

namespace {

VNKContainerPtr answerAt(const std::string& text, const std::string& path) {
    return VNKContainerResponseSerializer::containerFromXMLDocumentURL(XMLDocument::documentWithXMLString(text),
                                                                       *URL::URLWithString("http://127.0.0.1:32400" + path));
}

}  // namespace

TEST(LibrarySections, ReadFromTheSectionsAnswerWithPathsDisplayTypesAndLocations) {
    auto container = answerAt(fixtureText("server_root_and_sections.xml"), "/library/sections");
    auto libraries = std::dynamic_pointer_cast<VNKLibrariesContainer>(container);
    ASSERT_TRUE(libraries);
    auto sections = libraries->libraries();
    ASSERT_EQ(sections.size(), 2u);
    container->setContentSource(FakeContentSource::serverLibrary());

    EXPECT_EQ(sections[0]->type(), VNKMetadataType::Movie);
    EXPECT_EQ(int64_t(sections[0]->typeForDisplay()), 18);
    EXPECT_EQ(sections[1]->typeForDisplay(), VNKMetadataType::Show);
    EXPECT_EQ(sections[1]->path(), "/library/sections/3");
    EXPECT_TRUE(sections[0]->refreshing);
    ASSERT_EQ(sections[0]->locations().size(), 2u);
    EXPECT_EQ(sections[0]->locations()[1]->path, "/media/more");
    EXPECT_FALSE(sections[0]->XMLElement().attributeForName("path"));
}

TEST(LibrarySections, EqualByUUIDOnTopOfTheItemEquality) {
    auto section = [](const char* key, const char* title, const char* uuid) {
        auto library = VNKLibrary::create();
        library->key = key;
        library->setTitle(title);
        if (uuid) library->uuid = uuid;
        return library;
    };
    auto a = section("1", "Films", "u-1");
    EXPECT_TRUE(a->isEqual(*section("1", "Films", "u-1")));
    EXPECT_EQ(a->hash(), section("1", "Films", "u-1")->hash());
    EXPECT_FALSE(a->isEqual(*section("1", "Other", "u-1")));  // the item equality compares titles
    EXPECT_FALSE(a->isEqual(*section("1", "Films", "u-2")));
    EXPECT_FALSE(section("1", "Films", nullptr)->isEqual(*section("1", "Films", nullptr)));
    EXPECT_TRUE(a->isEqualToLibrary(section("9", "Else", "u-1")));
    EXPECT_FALSE(a->isEqualToLibrary(nullptr));
}

TEST(LibrarySections, MomentCheckRunsOnceThenAnswersFromTheModel) {
    struct Case {
        const char* answer;  // nullptr: the request fails
        bool supported;
    } cases[] = {
        {R"(<MediaContainer><Directory key="all"/><Directory key="cluster"/></MediaContainer>)", true},
        {R"(<MediaContainer><Directory key="all"/></MediaContainer>)", false},
        {nullptr, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "failure");
        auto source = FakeContentSource::serverLibrary();
        auto library = VNKLibrary::create();
        library->key = "4";
        library->setContentSource(source);

        std::vector<bool> answers;
        library->supportsMomentRequestWithCompletion([&](bool supported) { answers.push_back(supported); });
        ASSERT_EQ(source->requests.size(), 1u);
        EXPECT_EQ(source->requests[0].method, "GET");
        EXPECT_EQ(source->requests[0].path, "/library/sections/4");
        auto error = c.answer ? nullptr : std::make_shared<platform::Error>("test", 1);
        source->answerNext(c.answer ? metadata_test::containerFromText(c.answer) : nullptr, error);
        library->supportsMomentRequestWithCompletion([&](bool supported) { answers.push_back(supported); });
        library->supportsMomentRequestWithCompletion(nullptr);

        EXPECT_EQ(source->requests.size(), 1u);
        EXPECT_EQ(answers, std::vector<bool>(2, c.supported));
        EXPECT_TRUE(library->hasCheckedSupportsMomentRequest);
    }
}

// An archived library comes back without its server: a check it cannot send is no answer to keep.
TEST(LibrarySections, MomentCheckWithoutAServerIsAskedAgainOnceItHasOne) {
    auto library = VNKLibrary::create();
    library->key = "4";
    std::vector<bool> answers;
    library->supportsMomentRequestWithCompletion([&](bool supported) { answers.push_back(supported); });
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(library->hasCheckedSupportsMomentRequest);

    auto source = FakeContentSource::serverLibrary();
    library->setContentSource(source);
    library->supportsMomentRequestWithCompletion([&](bool supported) { answers.push_back(supported); });
    ASSERT_EQ(source->requests.size(), 1u);
    source->answerNext(metadata_test::containerFromText(R"(<MediaContainer><Directory key="cluster"/></MediaContainer>)"), nullptr);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_TRUE(library->hasCheckedSupportsMomentRequest);
}

TEST(RootContainer, ReadsIdentityAndCapabilitiesAndWritesThemBack) {
    auto root = std::dynamic_pointer_cast<VNKRootContainer>(answerAt(
        R"(<MediaContainer machineIdentifier="ab12" version="1.2.3.4-abc" sync="1" livetv="7" myVornSigninState="ok" ownerFeatures="a,,b" platform="Linux" transcoderVideo="1" allowMediaDeletion="true" other="x"/>)",
        "/"));
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->supportsSync);
    EXPECT_EQ(root->liveTVVersion, 7);
    EXPECT_EQ(root->myVornSigninState, 3u);
    EXPECT_EQ(root->ownerFeatures, platform::foundation::Array({Value("a"), Value("b")}));
    EXPECT_EQ(root->platformName, "Linux");
    EXPECT_TRUE(root->transcoderVideo);
    EXPECT_FALSE(root->allowMediaDeletion);  // only "1" is true
    ASSERT_TRUE(root->version);
    EXPECT_EQ(root->version->shortStringValue(), "1.2.3.4");

    auto written = root->XMLElement();
    struct Attribute {
        const char* name;
        std::optional<std::string> value;
    } attributes[] = {{"sync", "1"},
                      {"livetv", "7"},
                      {"myVornSigninState", "ok"},
                      {"version", "1.2.3.4-abc"},
                      {"other", "x"},
                      {"platform", "Linux"},
                      {"supportsSync", std::nullopt},
                      {"liveTVVersion", std::nullopt},
                      {"allowMediaDeletion", std::nullopt}};
    for (auto& a : attributes) EXPECT_EQ(written.attributeForName(a.name), a.value) << a.name;
}

TEST(RootContainer, ResponsesWriteTheirCodeOnlyWhenNonzero) {
    auto written = VNKResponse::responseWithCodeStatus(400, "Bad Request")->XMLElement();
    EXPECT_EQ(written.name(), "Response");
    EXPECT_EQ(written.attributeForName("code"), "400");
    EXPECT_EQ(written.attributeForName("status"), "Bad Request");
    EXPECT_FALSE(VNKResponse::responseWithCodeStatus(0, "OK")->XMLElement().attributeForName("code"));
}

TEST(ServerReleases, OfferedOnlyWhenInstallableAndTheFirstOfSeveral) {
    struct Case {
        const char* text;
        std::optional<std::string> readable;
        bool autoUpdateable;
        bool logs;
    } cases[] = {
        {R"(<MediaContainer canInstall="1" autoUpdateVersion="1"><Release key="/r/1" version="1.40.2.1-abc123"/></MediaContainer>)",
         "1.40.2.1", true, false},
        {R"(<MediaContainer canInstall="1"><Release key="/r/1" version="2.0"/><Release key="/r/2" version="3.0"/></MediaContainer>)", "2.0",
         false, true},
        {R"(<MediaContainer canInstall="0"><Release key="/r/1" version="2.0"/></MediaContainer>)", std::nullopt, false, false},
        {R"(<MediaContainer canInstall="1"/>)", std::nullopt, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        ErrorLines errors;
        auto updates = std::dynamic_pointer_cast<VNKVornMediaServerUpdatesContainer>(answerAt(c.text, "/updater/status"));
        ASSERT_TRUE(updates);
        auto release = updates->serverRelease();
        EXPECT_EQ(release ? release->readableVersion() : std::nullopt, c.readable);
        if (release) {
            EXPECT_EQ(release->isAutoUpdateable(), c.autoUpdateable);
        }
        EXPECT_EQ(errors.contains("Server shouldn't offer more than one release"), c.logs);
    }
}

/*
 * Checks how a browser-style language list is turned into a locale and how messages are then
 * looked up in that locale's catalog. Each test works on its own copy of the catalog folder. The
 * translator is a singleton that keeps what it found, so it has to be reset whenever the folder
 * changes, and the next use scans again.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "server/runtime/Paths.h"
#include "server/runtime/Translator.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;

namespace {

// A resource folder holding the test catalogs fr, de and pt_BR, plus a hidden folder.
class TranslatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A copy, because the tests add a hidden folder to the tree and one of them deletes the
        // locale folder.
        std::filesystem::copy(VORN_TEST_CATALOG_RESOURCES, resources.path, std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(resources.path + "/locale/.es/LC_MESSAGES");
        setResourcesDirectory(resources.path);
        // Must follow the change of directory, or a scan could still pick up the previous folder.
        Translator::resetForTests();
    }
    void TearDown() override {
        Translator::resetForTests();
        setResourcesDirectory("");
    }
    std::string nameFor(const std::string& languages) { return localeName(Translator::GetSingleton().localeForLanguages(languages)); }
    vorn::test::TempDir resources;
};

}  // namespace

TEST_F(TranslatorTest, FindsCatalogFoldersButNotHiddenOnes) {
    // Capturing starts before the first GetSingleton after the reset, since that use logs the
    // folders it finds.
    vorn::test::CapturedLog log;
    const auto& catalogs = Translator::GetSingleton().catalogLocales();
    ASSERT_EQ(catalogs.size(), 3u);
    // Keys are lower-cased for matching while the value keeps the folder's own spelling.
    EXPECT_EQ(catalogs.at("pt_br"), "pt_BR");
    EXPECT_EQ(catalogs.count(".es"), 0u);
    EXPECT_EQ(log.countContaining("Translator: Found locale fr"), 1);
    EXPECT_EQ(log.countContaining(".es"), 0);
}

TEST_F(TranslatorTest, LanguageListChoosesTheLocale) {
    // Exact tags are tried first, then the primary languages in header order. For
    // "en-GB,pt-PT,de-AT" no full tag has a folder, and of en, pt and de only de does, so German
    // is chosen.
    const std::pair<const char*, const char*> cases[] = {
        {"fr-CA,en", "fr.UTF-8"},  // primary language of fr_ca
        {"pt-BR", "pt_br.UTF-8"},  // exact tag, lower-cased
        {"", "en-US.UTF-8"},
        {"es-ES,it", "en-US.UTF-8"},
        {"fr;q=0.1,de;q=0.9", "fr.UTF-8"},  // header order, not quality, decides
        {"  DE ; q=0.5 ", "de.UTF-8"},
        {",,de", "de.UTF-8"},
        {"en-GB,pt-PT,de-AT", "de.UTF-8"},  // first remembered primary with a folder; en and pt have none
        {"pt-PT", "en-US.UTF-8"},           // pt_BR is not a primary-language match for pt
    };
    for (const auto& [languages, expected] : cases) EXPECT_EQ(nameFor(languages), expected) << languages;
}

TEST_F(TranslatorTest, TranslatesThroughTheChosenCatalog) {
    Translator& translator = Translator::GetSingleton();
    EXPECT_EQ(translate("Friendly name", translator.localeForLanguages("fr-CA,en")), "Nom convivial");
    EXPECT_EQ(translate("Friendly name", translator.localeForLanguages("de")), "Anzeigename");
    EXPECT_EQ(translate("Friendly name", translator.localeForLanguages("pt-BR")), "Nome amigável");
    EXPECT_EQ(translate("Friendly name", translator.localeForLanguages("es")), "Friendly name");
    // A message the catalog lacks stays English.
    EXPECT_EQ(translate("Library update interval", translator.localeForLanguages("fr")), "Library update interval");
    // A locale that did not come from the translator carries no catalog, so the message itself
    // comes back.
    EXPECT_EQ(translate("Friendly name", std::locale::classic()), "Friendly name");
}

TEST_F(TranslatorTest, MissingLocaleFolderLogsOnceAndGivesEnglish) {
    std::filesystem::remove_all(resources.path + "/locale");
    // SetUp reset the translator before the folder was removed; this second reset makes the scan
    // meet the missing folder.
    Translator::resetForTests();
    vorn::test::CapturedLog log;
    Translator& translator = Translator::GetSingleton();
    EXPECT_TRUE(translator.catalogLocales().empty());
    for (const char* languages : {"fr-CA,en", "pt-BR", ""})
        EXPECT_EQ(localeName(translator.localeForLanguages(languages)), "en-US.UTF-8") << languages;
    EXPECT_EQ(translate("Friendly name", translator.localeForLanguages("fr")), "Friendly name");
    // Several lookups came before this, yet the failed scan is reported once, not per lookup.
    EXPECT_EQ(log.countContaining("Translator: unable to enumerate message files."), 1);
}

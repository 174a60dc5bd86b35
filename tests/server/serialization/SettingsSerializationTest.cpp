#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "server/http/HttpRequest.h"
#include "server/runtime/Paths.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/Translator.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SettingsSerialization.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;

namespace {

class SettingsTest : public vorn::test::FreshInstall {
protected:
    void SetUp() override {
        FreshInstall::SetUp();
        setResourcesDirectory(VORN_TEST_CATALOG_RESOURCES);
        Translator::resetForTests();
    }
    void TearDown() override {
        Translator::resetForTests();
        setResourcesDirectory("");
        FreshInstall::TearDown();
    }

    HttpRequest requestFor(const std::string& languages) {
        HttpRequest request;
        request.locale = Translator::GetSingleton().localeForLanguages(languages);
        return request;
    }

    // The listing as XML text, written the way the settings route writes it.
    std::string listing(const std::string& languages) {
        HttpRequest request = requestFor(languages);
        StringStreamWithPreferenceStrings stream(request);
        auto formatter = createFormatter(stream, kFormatXml, request);
        PreferencesSerialization::serialize(*Preferences::instance(), formatter);
        return stream.str();
    }

    std::string settingOf(const std::string& xml, const std::string& key) {
        std::string::size_type at = xml.find("<Setting id=\"" + key + "\"");
        if (at == std::string::npos) return std::string();
        return xml.substr(at, xml.find("/>", at) - at + 2);
    }

    std::string enumValues(const std::string& languages, const std::string& key) {
        HttpRequest request = requestFor(languages);
        StringStreamWithPreferenceStrings stream(request);
        return PreferencesSerialization::getEnumValuesString(stream, key);
    }
};

std::string attribute(const std::string& element, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(element, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "<absent>";
    return m[1];
}

}  // namespace

TEST_F(SettingsTest, ListingHasEveryNonPrivatePreferenceInOrderWithTranslatedLabels) {
    const std::string xml = listing("fr-CA,en");
    std::vector<std::string> ids;
    std::regex setting("<Setting id=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), setting); it != std::sregex_iterator(); ++it) ids.push_back((*it)[1]);
    ASSERT_EQ(ids.size(), 97u);

    std::vector<std::string> expected;
    for (const auto& p : Preferences::instance()->preferenceList())
        if (!(p->flags & PreferenceFlagPrivate)) expected.push_back(p->id);
    EXPECT_EQ(ids, expected);
    for (const char* hidden : {"ProcessedMachineIdentifier", "VornOnlineToken", "VornOnlineHome", "VornOnlineUsername",
                               "disableRemoteSecurity", "CloudSyncLastUpdatedAt", "MetricsEpoch"})
        EXPECT_EQ(xml.find("\"" + std::string(hidden) + "\""), std::string::npos) << hidden;

    EXPECT_EQ(attribute(settingOf(xml, "FriendlyName"), "label"), "Nom convivial");
    // Untranslated texts stay English.
    EXPECT_EQ(attribute(settingOf(xml, "logDebug"), "label"), "Enable debug logging");
    EXPECT_EQ(xml.rfind("</MediaContainer>"), xml.size() - std::string("</MediaContainer>\n").size());
    EXPECT_EQ(attribute(settingOf(listing("de"), "FriendlyName"), "label"), "Anzeigename");
    EXPECT_EQ(attribute(settingOf(listing(""), "FriendlyName"), "label"), "Friendly name");
}

TEST_F(SettingsTest, SettingAttributesForTextBoolAndEnumeratedPreferences) {
    const std::string xml = listing("en");
    const std::string friendly = settingOf(xml, "FriendlyName");
    EXPECT_EQ(friendly.substr(0, friendly.find(" label=")), "<Setting id=\"FriendlyName\"");
    EXPECT_EQ(attribute(friendly, "default"), "");
    EXPECT_EQ(attribute(friendly, "value"), "");
    EXPECT_EQ(attribute(friendly, "type"), "text");
    EXPECT_EQ(attribute(friendly, "hidden"), "0");
    EXPECT_EQ(attribute(friendly, "advanced"), "0");
    EXPECT_EQ(attribute(friendly, "group"), "general");
    EXPECT_EQ(attribute(friendly, "enumValues"), "<absent>");

    const std::string debug = settingOf(xml, "logDebug");
    EXPECT_EQ(attribute(debug, "type"), "bool");
    EXPECT_EQ(attribute(debug, "default"), "true");
    EXPECT_EQ(attribute(debug, "value"), "true");
    EXPECT_EQ(attribute(debug, "advanced"), "1");
    EXPECT_EQ(attribute(debug, "hidden"), "0");

    Preferences::instance()->platformSetInt("ScheduledLibraryUpdateInterval", 900);
    const std::string interval = settingOf(listing("en"), "ScheduledLibraryUpdateInterval");
    EXPECT_EQ(attribute(interval, "type"), "int");
    EXPECT_EQ(attribute(interval, "default"), "3600");
    EXPECT_EQ(attribute(interval, "value"), "900");
    EXPECT_EQ(attribute(interval, "enumValues").substr(0, 22), "900:every 15 minutes|1");

    // Keys without a label-table entry get empty texts.
    const std::string sort = settingOf(xml, "AlbumSort");
    EXPECT_EQ(attribute(sort, "label"), "");
    EXPECT_EQ(attribute(sort, "summary"), "");
    EXPECT_EQ(attribute(sort, "hidden"), "1");
}

TEST_F(SettingsTest, AllowedValueTexts) {
    EXPECT_EQ(enumValues("en", "ScheduledLibraryUpdateInterval"),
              "900:every 15 minutes|1800:every 30 minutes|3600:hourly|7200:every 2 hours|21600:every 6 hours|"
              "43200:every 12 hours|86400:daily");
    EXPECT_EQ(enumValues("en", "TranscoderLogLevel"), "quiet|panic|fatal|error|warning|info|verbose|debug");
    EXPECT_EQ(enumValues("en", "DlnaPlatinumLoggingLevel"), "OFF|FATAL|SEVERE|WARNING|INFO|FINE|FINER|FINEST|ALL");
    EXPECT_EQ(enumValues("en", "FriendlyName"), "");
    EXPECT_EQ(enumValues("fr", "ScheduledLibraryUpdateInterval").substr(0, 26), "900:toutes les 15 minutes|");

    const std::string channels = enumValues("en", "ButlerUpdateChannel");
    EXPECT_TRUE(std::regex_match(channels, std::regex("16:Public\\|8:[^|]+\\|4:[^|]+\\|2:[^|]+"))) << channels;
}

TEST_F(SettingsTest, HourListsKeepMidnightAndNoonUntranslated) {
    auto split = [](const std::string& text) {
        std::vector<std::string> out;
        std::string::size_type start = 0;
        for (;;) {
            auto bar = text.find('|', start);
            out.push_back(text.substr(start, bar - start));
            if (bar == std::string::npos) return out;
            start = bar + 1;
        }
    };
    const auto english = split(enumValues("en", "ButlerStartHour"));
    ASSERT_EQ(english.size(), 24u);
    EXPECT_EQ(english[0], "0:Midnight");
    EXPECT_EQ(english[1], "1:1 am");
    EXPECT_EQ(english[11], "11:11 am");
    EXPECT_EQ(english[12], "12:Noon");
    EXPECT_EQ(english[13], "13:1 pm");
    EXPECT_EQ(english[23], "23:11 pm");
    EXPECT_EQ(split(enumValues("en", "ButlerEndHour")), english);

    // The French catalog translates "{1} am" and even "Midnight"; only the pattern is used.
    const auto french = split(enumValues("fr", "ButlerStartHour"));
    ASSERT_EQ(french.size(), 24u);
    EXPECT_EQ(french[0], "0:Midnight");
    EXPECT_EQ(french[1], "1:1 h du matin");
    EXPECT_EQ(french[12], "12:Noon");
    EXPECT_EQ(french[13], "13:1 pm");
}

TEST_F(SettingsTest, LabelTableCoverage) {
    const auto& keys = preferenceLabelKeys();
    ASSERT_EQ(keys.size(), 78u);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 78u);
    HttpRequest request = requestFor("en");
    StringStreamWithPreferenceStrings stream(request);
    EXPECT_EQ(stream.labels.count("TranscoderLogLevel") + stream.summaries.count("TranscoderLogLevel"), 0u);
    int labels = 0, summaries = 0, registered = 0;
    for (const auto& key : keys) {
        labels += stream.labels.count(key) && !stream.labels.at(key).empty();
        summaries += stream.summaries.count(key) && !stream.summaries.at(key).empty();
        registered += Preferences::instance()->hasPreference(key);
    }
    EXPECT_EQ(labels, 77);
    EXPECT_EQ(summaries, 45);
    EXPECT_EQ(registered, 74);
    EXPECT_EQ(stream.enumLists.size(), 10u);
}

TEST_F(SettingsTest, SyntheticValueAndStoredAttributesWin) {
    HttpRequest request = requestFor("en");
    StringStreamWithPreferenceStrings stream(request);
    auto synthetic = std::make_shared<PreferenceSynthetic>("includeInGlobal", false, true);
    Preferences::instance()->platformSetBool("includeInGlobal", false);
    PreferencesSerialization::localizePreference(stream, *synthetic);
    PreferenceSetting element(synthetic);
    element.setAttribute("group", "section");
    auto formatter = createFormatter(stream, kFormatXml, request);
    element.serialize(formatter);
    const std::string xml = stream.str();
    EXPECT_EQ(attribute(xml, "value"), "true");
    EXPECT_EQ(attribute(xml, "label"), "Include in dashboard");
    EXPECT_EQ(attribute(xml, "group"), "section");
    EXPECT_EQ(xml.find(" group=", xml.find(" group=") + 1), std::string::npos);

    // Two listings in different languages leave the registered preference untouched.
    listing("fr");
    EXPECT_EQ(Preferences::instance()->getPreference("FriendlyName")->label, "");
}

TEST_F(SettingsTest, JsonListingIsWellFormed) {
    HttpRequest request = requestFor("en");
    StringStreamWithPreferenceStrings stream(request);
    auto formatter = createFormatter(stream, kFormatJson, request);
    PreferencesSerialization::serialize(*Preferences::instance(), formatter);
    const std::string json = stream.str();
    EXPECT_NE(json.find("\"id\":\"FriendlyName\""), std::string::npos) << json.substr(0, 400);
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
}

TEST_F(SettingsTest, ConcurrentListingsInDifferentLanguagesKeepTheirOwnLabels) {
    Translator::GetSingleton();
    Preferences::instance();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const std::pair<const char*, const char*> languages[] = {
        {"fr", "Nom convivial"}, {"de", "Anzeigename"}, {"pt-BR", "Nome amigável"}, {"en", "Friendly name"}};
    for (const auto& [language, label] : languages) {
        threads.emplace_back([&, language = std::string(language), label = std::string(label)] {
            for (int i = 0; i < 10; ++i)
                if (attribute(settingOf(listing(language), "FriendlyName"), "label") != label) ++wrong;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

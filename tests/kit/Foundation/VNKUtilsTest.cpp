/*
 * Checks the kit's general helpers: enumeration texts, emptiness and equality, rounding and
 * clamping, library item detection, display titles, localized formats and the fake content source
 * used by other tests. Most cases are tables of input and expected output that concentrate on
 * limits, on values outside the known range and on nil. The fixture supplies the locale switch and
 * the captured log, so a helper that reports a misuse is checked both for its answer and for the
 * number of lines it logged. Translations fall back to the English text when the German table has
 * no entry.
 */
#include "tests/kit/Foundation/KitTestSupport.h"

#include "kit/Foundation/VNKLocalizedString.h"
#include "kit/Foundation/VNKSafeDictionary.h"
#include "kit/Foundation/VNKSaturatingMath.h"
#include "kit/Foundation/VNKUtils.h"
#include "tests/support/kitfakes/FakeContentSource.h"

#include <cmath>
#include <limits>
#include <optional>

using namespace platform::foundation;

using KitUtils = KitTextTest;

TEST_F(KitUtils, EnumerationTextsGoBothWaysAndCompareExactly) {
    const char* contentTypes[] = {"unknown", "video", "audio", "photo"};
    // The position in the list is the enumeration's number, so the loop checks both directions
    // with one table.
    for (int64_t t = 0; t < 4; ++t) {
        EXPECT_EQ(VNKStringFromContentType(t), contentTypes[t]);
        EXPECT_EQ(VNKContentTypeFromString(contentTypes[t]), t);
    }
    const char* states[] = {"unknown", "stopped", "playing", "paused", "buffering", "error"};
    for (uint64_t s = 0; s < 6; ++s) {
        EXPECT_EQ(VNKStringFromPlayerState(s), states[s]);
        EXPECT_EQ(VNKPlayerStateFromString(states[s]), VNKPlayerState(s));
    }
    EXPECT_EQ(VNKStringFromConnectionRoute(int64_t(VNKConnectionRoute::Remote)), "wan");
    EXPECT_EQ(VNKStringFromConnectionRoute(3), "cellular");
    EXPECT_EQ(VNKStringFromBackgroundFetchResult(1), "No Data");
    EXPECT_EQ(VNKStringFromAnnouncementStyle(1), "priority");
    EXPECT_EQ(VNKAnnouncementStyleFromString("priority"), VNKAnnouncementStyle::Priority);

    // Outside the tables: nothing one way, 0 the other.
    EXPECT_FALSE(VNKStringFromContentType(4));
    EXPECT_FALSE(VNKStringFromContentType(-1));
    EXPECT_FALSE(VNKStringFromPlayerState(6));
    EXPECT_FALSE(VNKStringFromConnectionRoute(4));
    EXPECT_FALSE(VNKStringFromBackgroundFetchResult(3));
    // Style 0 has no text, although reading an unknown text gives None.
    EXPECT_FALSE(VNKStringFromAnnouncementStyle(0));
    EXPECT_EQ(VNKContentTypeFromString("Video"), VNKContentTypeUnknown);
    // The text for number 3 is "photo", so "image" is unknown. Comparison is exact, which also
    // rules out "Video" with a capital.
    EXPECT_EQ(VNKContentTypeFromString("image"), VNKContentTypeUnknown);
    EXPECT_EQ(VNKPlayerStateFromString("PLAYING"), VNKPlayerState::Unknown);
    EXPECT_EQ(VNKAnnouncementStyleFromString("Priority"), VNKAnnouncementStyle::None);
}

TEST_F(KitUtils, PlayerCapabilityTexts) {
    // Names stand for single bits: navigation is 1 and timeline is 16, which add up to 17. The
    // word "unknown" adds nothing.
    EXPECT_EQ(VNKPlayerCapabilitiesFromString("navigation,timeline,unknown"), 17u);
    EXPECT_EQ(VNKStringFromPlayerCapabilities(17), "navigation,timeline");
    // The text is built from the lowest bit up, whatever order the flags were set in: 1, 2, 4, 8,
    // 16.
    EXPECT_EQ(VNKStringFromPlayerCapabilities(31), "navigation,playback,playqueues,mirror,timeline");
    EXPECT_EQ(VNKPlayerCapabilitiesFromString("navigation,playback,playqueues,mirror,timeline"), 31u);
    EXPECT_EQ(VNKStringFromPlayerCapabilities(0), "");
    // Bit 32 has no name and is passed over, leaving only playback.
    EXPECT_EQ(VNKStringFromPlayerCapabilities(32 | 2), "playback");
    // Parts are not trimmed, and empty parts or a lone comma add nothing.
    EXPECT_EQ(VNKPlayerCapabilitiesFromString("navigation, timeline"), 1u);
    EXPECT_EQ(VNKPlayerCapabilitiesFromString(",,mirror,"), 8u);
    EXPECT_EQ(VNKPlayerCapabilitiesFromString(""), 0u);
}

TEST_F(KitUtils, ContentTypeOfEveryMetadataType) {
    // Runs past both ends of the listed types, so numbers outside them are checked to be unknown
    // too. The three groups below do not overlap, so the order of the conditions does not matter.
    for (int64_t type = -1; type <= 40; ++type) {
        VNKContentType expected = VNKContentTypeUnknown;
        if ((type >= 1 && type <= 5) || type == 12 || type == 18) expected = VNKContentTypeVideo;
        if (type >= 8 && type <= 10) expected = VNKContentTypeAudio;
        if (type == 13 || type == 14 || type == 22) expected = VNKContentTypeImage;
        EXPECT_EQ(VNKContentTypeForMetadataType(type), expected) << type;
    }
}

TEST_F(KitUtils, EmptinessToleratesNilAndBlankValues) {
    auto emptySafe = VNKImmutableSafeDictionary::initWithProxiedDictionary({});
    // Holds a single null marker, to tell counting entries apart from looking at their values.
    auto fullSafe = VNKImmutableSafeDictionary::initWithProxiedDictionary({{"k", Value::null()}});
    struct Case {
        const char* name;
        Value value;
        bool empty;
    } cases[] = {
        {"nil", Value(), true},
        {"null marker", Value::null(), true},
        {"empty string", Value(""), true},
        {"blanks and line breaks", Value(" \t\r\n \xC2\xA0\xE2\x80\x83"), true},
        {"text", Value(" x "), false},
        {"zero", Value(0), true},
        {"0.4", Value(0.4), true},
        {"0.5", Value(0.5), true},
        {"-0.9", Value(-0.9), true},
        {"one", Value(1), false},
        {"minus one", Value(-1), false},
        {"false", Value(false), true},
        {"true", Value(true), false},
        {"empty array", Value(Array{}), true},
        {"array", Value(Array{Value()}), false},
        {"empty dictionary", Value(Dictionary{}), true},
        {"dictionary", Value(Dictionary{{"a", 1}}), false},
        {"empty data", Value(Data()), true},
        {"data", Value(Data::fromString("a")), false},
        {"date", Value(Date(0)), false},
        {"empty safe dictionary", Value(emptySafe), true},
        {"safe dictionary holding a null", Value(fullSafe), false},
        {"plain object", Value(std::make_shared<platform::runtime::Object>()), false},
    };
    // Numbers are judged by their whole part: 0.5 and -0.9 both cut to 0 and are empty, while 1
    // and -1 are not. Containers go by their count, so an array holding one nil is not empty.
    // Dates and plain objects count as present, even the date at 0.
    for (const auto& c : cases) EXPECT_EQ(VNKIsEmpty(c.value), c.empty) << c.name;
}

TEST_F(KitUtils, EqualityToleratesNil) {
    EXPECT_TRUE(VNKObjectsEqual(Value(), Value()));
    EXPECT_FALSE(VNKObjectsEqual(Value(), Value("x")));
    EXPECT_FALSE(VNKObjectsEqual(Value("x"), Value()));
    // Nil and the null marker are different values here, although both count as empty.
    EXPECT_FALSE(VNKObjectsEqual(Value(), Value::null()));
    EXPECT_TRUE(VNKObjectsEqual(Value("x"), Value("x")));
    // Numbers compare by value across integer and floating point, but a text is not converted to
    // match a number.
    EXPECT_TRUE(VNKObjectsEqual(Value(2), Value(2.0)));
    EXPECT_FALSE(VNKObjectsEqual(Value("2"), Value(2)));

    std::shared_ptr<VNKSafeDictionary> none;
    std::shared_ptr<VNKSafeDictionary> a = VNKImmutableSafeDictionary::initWithProxiedDictionary({{"k", 1}});
    std::shared_ptr<VNKSafeDictionary> b = VNKImmutableSafeDictionary::initWithProxiedDictionary({{"k", 1}});
    // Two null pointers are equal and one null pointer is not, on whichever side it stands, so
    // neither argument may be used before it is checked.
    EXPECT_TRUE(VNKObjectsEqual(none, none));
    EXPECT_FALSE(VNKObjectsEqual(none, a));
    EXPECT_FALSE(VNKObjectsEqual(a, none));
    EXPECT_TRUE(VNKObjectsEqual(a, b));  // by isEqual, not by identity
}

TEST_F(KitUtils, MetricsRounding) {
    struct {
        double seconds, rounded;
    } durations[] = {{0, 0}, {29, 0}, {30, 60}, {89, 60}, {90, 120}, {3599, 3600}, {3600, 3600}, {3749, 3600}, {3750, 3900}, {7000, 6900}};
    // Up to an hour the step is 60 s, with halves going up: 89 gives 60 and 90 gives 120. Above an
    // hour it is 300 s, so 3749 falls back to 3600, while 3750 is 12.5 steps and becomes 13 times
    // 300, or 3900.
    for (const auto& d : durations) EXPECT_EQ(VNKRoundedDuration(d.seconds), d.rounded) << d.seconds;

    struct {
        int64_t bitrate, rounded;
    } bitrates[] = {{0, 0},         {15, 0},        {16, 32},       {100, 96},    {255, 256},   {256, 256},
                    {300, 320},     {511, 512},     {512, 512},     {1023, 1024}, {1024, 1024}, {10000, 9984},
                    {10239, 10240}, {10240, 10240}, {20000, 19968}, {-16, -32},   {-15, 0}};
    // The step grows with the bitrate: 100 goes to 96 in steps of 32, 300 to 320 in steps of 64,
    // and 10000 to 9984 in steps of 256. Halves move away from zero, so 16 gives 32 and -16 gives
    // -32, while -15 gives 0.
    for (const auto& b : bitrates) EXPECT_EQ(VNKRoundedBitrate(b.bitrate), b.rounded) << b.bitrate;
    // A server's bitrate at the end of the range rounds to the last step that fits, not round the other end.
    EXPECT_EQ(VNKRoundedBitrate(INT64_MAX), INT64_MAX / 512 * 512);
    // The lowest value is itself a multiple of 512 and comes back unchanged.
    EXPECT_EQ(VNKRoundedBitrate(INT64_MIN), INT64_MIN);
}

TEST_F(KitUtils, AspectRatiosMatchOnlyTheirSinglePrecisionValues) {
    EXPECT_EQ(VNKMetadataAspectRatioForType(1), 1.0);
    // This and the next number are 2/3 and 16/9 as a 32-bit float holds them, widened to double.
    EXPECT_EQ(VNKMetadataAspectRatioForType(2), 0.6666666865348816);
    EXPECT_EQ(VNKMetadataAspectRatioForType(3), 1.7777777910232544);
    for (int64_t t = 1; t <= 3; ++t)
        EXPECT_EQ(VNKMetadataAspectRatioTypeForAspectRatio(VNKMetadataAspectRatioForType(t)), VNKMetadataAspectRatioType(t));
    // The same ratio computed in double precision differs from the widened float in its later
    // digits. The lookup compares exactly, so it finds no type.
    EXPECT_EQ(VNKMetadataAspectRatioTypeForAspectRatio(2.0 / 3.0), VNKMetadataAspectRatioType::None);
    EXPECT_EQ(VNKMetadataAspectRatioTypeForAspectRatio(16.0 / 9.0), VNKMetadataAspectRatioType::None);
    EXPECT_EQ(VNKMetadataAspectRatioTypeForAspectRatio(1.5), VNKMetadataAspectRatioType::None);

    // Shows that the lookups so far logged nothing, so the two lines counted below come from the
    // two unknown types.
    EXPECT_EQ(errorLinesContaining("Reason: 'Unreachable'"), 0u);
    // A type without a ratio is logged and answered with 1.0, a square.
    EXPECT_EQ(VNKMetadataAspectRatioForType(0), 1.0);
    EXPECT_EQ(VNKMetadataAspectRatioForType(9), 1.0);
    EXPECT_EQ(errorLinesContaining("Reason: 'Unreachable'"), 2u);
}

TEST_F(KitUtils, ProgressAndRanges) {
    EXPECT_TRUE(VNKShouldShowProgress(1000, 0.5));
    // More than 60 s must have been watched: half of 120 is exactly 60 and is refused, while half
    // of 122 is 61 and passes.
    EXPECT_FALSE(VNKShouldShowProgress(120, 0.5));  // exactly 60 s watched
    EXPECT_TRUE(VNKShouldShowProgress(122, 0.5));
    // The upper limit is a fraction of the whole: at 0.9 progress is no longer shown, at 0.89 it
    // still is.
    EXPECT_FALSE(VNKShouldShowProgress(10000, 0.9));
    EXPECT_TRUE(VNKShouldShowProgress(10000, 0.89));
    EXPECT_FALSE(VNKShouldShowProgress(0, 0.5));

    struct {
        Range range;
        uint64_t count;
        Range clamped;
    } cases[] = {
        {{2, 3}, 10, {2, 3}}, {{5, 10}, 8, {5, 3}}, {{10, 2}, 8, {8, 0}}, {{0, 0}, 0, {0, 0}}, {{platform::NotFound, 4}, 8, {8, 0}},
    };
    // The start is limited first and the length then cut to what is left: start 5 of 8 leaves 3. A
    // start past the end, NotFound included, moves to the end with length 0.
    for (const auto& c : cases) EXPECT_EQ(VNKClampRangeToCount(c.range, c.count), c.clamped) << c.range.location << "," << c.range.length;
}

TEST_F(KitUtils, SecondsOfAnyNumberBecomeMillisecondsInRange) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    // Results are held between this value and its negative, so huge or infinite input gives the
    // edge instead of an overflowing conversion.
    constexpr int64_t kEdge = VNKMillisecondsEdge;
    struct Case {
        double seconds;
        int64_t towardZero, down;
    } cases[] = {
        {std::nan(""), 0, 0},    {kInfinity, kEdge, kEdge}, {-kInfinity, -kEdge, -kEdge},
        {1e300, kEdge, kEdge},   {-1e300, -kEdge, -kEdge},  {0.0005, 0, 0},
        {-0.0005, 0, -1},        {1.5, 1500, 1500},         {9.2e15, kEdge, kEdge},
        {-90.5, -90500, -90500}, {90.5999, 90599, 90599},   {-90.5999, -90599, -90600},
        {1.005, 1005, 1005},     {-2.046, -2046, -2046},    {-2.047, -2047, -2047},
    };
    // NaN gives 0. 9.2e15 s would be 9.2e18 ms, which an int64_t can still hold, yet the result
    // stops at the edge. The two roundings part for negative fractions: -90.5999 s is -90599.9 ms,
    // cut to -90599 toward zero and to -90600 downward. 1.005 times 1000 falls just short of 1005
    // in binary floating point and must still give 1005 both ways.
    for (const auto& c : cases) {
        EXPECT_EQ(VNKMillisecondsOfSeconds(c.seconds), c.towardZero) << c.seconds;
        EXPECT_EQ(VNKMillisecondsOfSeconds(c.seconds, VNKMillisecondRounding::Down), c.down) << c.seconds;
    }
}

TEST_F(KitUtils, WholeMillisecondsReadAsSecondsComeBackUnchanged) {
    // A server's offset in milliseconds is kept as seconds and reported back as milliseconds.
    int64_t changed = 0;
    // Covers 100 s on both sides of zero. Mismatches are counted instead of checked one at a time,
    // so a failure prints one number and not thousands of lines.
    for (int64_t milliseconds = -100'000; milliseconds <= 100'000; ++milliseconds) {
        const double seconds = double(milliseconds) / 1000.0;
        if (VNKMillisecondsOfSeconds(seconds) != milliseconds) ++changed;
        // Rounding down is the stricter case: a product a hair below a whole number would
        // otherwise lose a full millisecond.
        if (VNKMillisecondsOfSeconds(seconds, VNKMillisecondRounding::Down) != milliseconds) ++changed;
    }
    EXPECT_EQ(changed, 0);
}

TEST_F(KitUtils, LibraryItemTest) {
    auto server = FakeContentSource::serverLibrary();
    // An online provider in contrast to the server library: for it even the path "/anything"
    // counts as library content.
    auto provider = FakeContentSource::mediaProvider("tv.vorn.provider.vod");
    using S = std::optional<std::string>;
    struct Case {
        const char* name;
        S identifier, hub;
        int64_t section;
        S uuid, path;
        std::shared_ptr<VNKContentSource> source;
        // The expected answer, given in the order the clues are weighed: the trailers hub, then
        // section id or UUID, then the identifier or the provider, and the path last.
        bool library;
    } cases[] = {
        {"trailers hub wins over a section", S(), S("movie.trailers"), 5, S("u"), S("/library/x"), server, false},
        {"section id", S("com.vornapp.plugins.other"), S(), 1, S(), S(), server, true},
        {"section UUID", S("x"), S(), 0, S("abc"), S(), server, true},
        {"library container", S("com.vornapp.plugins.library"), S(), 0, S(), S(), server, true},
        {"online provider", S("tv.vorn.provider.vod"), S(), 0, S(), S("/anything"), provider, true},
        {"server path under /library/", S(), S(), 0, S(), S("/library/metadata/1"), server, true},
        {"server path under /hubs/", S(), S(), 0, S(), S("/hubs/search"), server, true},
        {"server path under /services/gracenote/", S(), S(), 0, S(), S("/services/gracenote/x"), server, true},
        {"identifier of another kind", S("com.vornapp.plugins.channel"), S(), 0, S(), S("/library/metadata/1"), server, false},
        {"other path", S(), S(), 0, S(), S("/system/agents"), server, false},
        {"prefix without its slash", S(), S(), 0, S(), S("/library"), server, false},
        {"no path", S(), S(), 0, S(), S(), server, false},
    };
    // The trailers hub says no even with a section, a UUID and a library path present. The path
    // counts for a server only when there is no identifier, so the channel item is refused despite
    // "/library/metadata/1". Prefixes include their closing slash, so "/library" alone does not
    // match.
    for (const auto& c : cases) EXPECT_EQ(VNKIsLibraryItem(c.identifier, c.hub, c.section, c.uuid, c.path, c.source), c.library) << c.name;
    // None of the table's cases lacks a source, so nothing may be logged yet; the two lines
    // counted below belong to the two calls with a null source.
    EXPECT_EQ(errorLinesContaining("Invalid parameter not satisfying"), 0u);

    // A missing source is a caller's fault: logged, then judged as a server's by its path.
    EXPECT_TRUE(VNKIsLibraryItem(std::nullopt, std::nullopt, 0, std::nullopt, "/library/sections", nullptr));
    // Same path as before, but the identifier keeps it from being considered.
    EXPECT_FALSE(VNKIsLibraryItem("x", std::nullopt, 0, std::nullopt, "/library/sections", nullptr));
    EXPECT_EQ(errorLinesContaining("Reason: 'Invalid parameter not satisfying: contentSource'"), 2u);
}

TEST_F(KitUtils, DisplayTitlesTrimAndFallBackToTranslatedDefaults) {
    EXPECT_EQ(VNKTrimmedString("  Abba \n"), "Abba");
    // Trimming covers Unicode blanks as well: an em space in front and an ideographic space
    // behind.
    EXPECT_EQ(VNKTrimmedString("\xE2\x80\x83R\xC3\xB6yksopp\xE3\x80\x80"), "R\xC3\xB6yksopp");
    // Blanks inside the text are left alone, even doubled ones.
    EXPECT_EQ(VNKTrimmedString("a  b"), "a  b");
    EXPECT_EQ(VNKTrimmedString(" \n "), "");

    EXPECT_EQ(VNKArtistNameForDisplay(" Abba "), "Abba");
    EXPECT_EQ(VNKArtistNameForDisplay(std::nullopt), "Unknown");
    // A name made only of blanks is treated like no name, because the check comes after trimming.
    EXPECT_EQ(VNKArtistNameForDisplay("\t"), "Unknown");
    EXPECT_EQ(VNKTitleForDisplay(""), "Untitled");
    useLocale("de_DE");
    EXPECT_EQ(VNKTitleForDisplay(" \n"), "Ohne Titel");
    EXPECT_EQ(VNKArtistNameForDisplay(""), "Unknown");  // no German text for it: the English default
}

TEST_F(KitUtils, SettingAndSyncStateTexts) {
    EXPECT_EQ(VNKStringFromSubtitleStreamingMethod(0), "Automatic");
    EXPECT_EQ(VNKStringFromSubtitleStreamingMethod(1), "Always");
    EXPECT_EQ(VNKStringFromSubtitleStreamingMethod(2), "Only Image Formats");
    // Numbers outside the known methods give no text, on either side of the range.
    EXPECT_FALSE(VNKStringFromSubtitleStreamingMethod(3));
    EXPECT_FALSE(VNKStringFromSubtitleStreamingMethod(-1));

    EXPECT_EQ(VNKStringFromSyncStateContext(0), "An unknown error occurred.");
    // State 7 shares its text with state 0, so the text cannot be turned back into a number.
    EXPECT_EQ(VNKStringFromSyncStateContext(7), "An unknown error occurred.");
    EXPECT_EQ(VNKStringFromSyncStateContext(6), "The transcoder encountered an error.");
    EXPECT_EQ(VNKStringFromSyncStateContext(9), "This media couldn't be accessed.");
    // 9 is the last state with a text.
    EXPECT_FALSE(VNKStringFromSyncStateContext(10));
    EXPECT_FALSE(VNKStringFromSyncStateContext(-1));
    useLocale("de_DE");
    EXPECT_EQ(VNKStringFromSyncStateContext(1), "Gut");
    // The German table has no entry for this one, so the English text is returned while state 1 is
    // translated.
    EXPECT_EQ(VNKStringFromSyncStateContext(8), "This media was unable to be analyzed.");
}

TEST_F(KitUtils, LocalizedTextsAndFormats) {
    EXPECT_EQ(VNKStringWithFormat("%@ of %@", {Value(1), Value("two")}), "1 of two");
    // Numbered placeholders take their argument by position, counted from 1, which lets a
    // translation change the word order.
    EXPECT_EQ(VNKStringWithFormat("%2$@ von %1$@", {Value(1), Value(2)}), "2 von 1");
    // A doubled percent sign gives one, 2.0 prints without decimals, and the placeholder with no
    // argument left gives "(null)".
    EXPECT_EQ(VNKStringWithFormat("100%% %@ %@", {Value(2.0)}), "100% 2 (null)");
    // Only the object placeholder and the doubled percent sign are special; other percent signs,
    // also one at the very end, are copied as they stand.
    EXPECT_EQ(VNKStringWithFormat("50% done %d %", {}), "50% done %d %");
    EXPECT_EQ(VNKStringWithFormat("%9$@", {Value(1)}), "(null)");

    // Without plural rules for English in use here, the default text simply gets the number, even
    // where the grammar does not fit.
    EXPECT_EQ(VNKLocalizedPluralString("%@ photos", "Number of photos", 1), "1 photos");
    useLocale("de_DE");
    EXPECT_EQ(VNKLocalizedString("Today", "Day format for current day."), "Heute");
    EXPECT_EQ(VNKLocalizedString("Today", "Some other context"), "Today");  // the context is part of the key
    EXPECT_EQ(VNKLocalizedPluralString("%@ photos", "Number of photos", 1), "1 Foto");
    // German uses the plural form for 0 and the singular only for 1 of the two counts tried.
    EXPECT_EQ(VNKLocalizedPluralString("%@ photos", "Number of photos", 0), "0 Fotos");
    EXPECT_EQ(VNKLocalizedString("", "Empty"), "");

    // Without a kit bundle every text is its English default.
    Bundle::setMainBundlePath(std::string(VORN_TEST_FIXTURES) + "/no-such-folder");
    // Must follow the change of path: the kit bundle is looked up again only after the reset, and
    // then under the folder that does not exist.
    vnk_resetVornKitBundle();
    EXPECT_EQ(VNKLocalizedString("Today", "Day format for current day."), "Today");
}

TEST_F(KitUtils, FakeContentSourceAnswersLikeASource) {
    auto live = FakeContentSource::mediaProvider("tv.vorn.provider.epg", {VNKContentSourceProtocolLiveTV});
    auto news = FakeContentSource::mediaProvider("tv.vorn.provider.news");
    auto server = FakeContentSource::serverLibrary();
    // The style depends on what the source offers: a provider with the live TV protocol gives 1,
    // another provider 2 and the server library 0.
    EXPECT_EQ(live->preferredPresentationStyle(), 1);
    EXPECT_EQ(news->preferredPresentationStyle(), 2);
    EXPECT_EQ(server->preferredPresentationStyle(), 0);
    EXPECT_TRUE(server->providesProtocol(VNKContentSourceProtocolDownload));
    EXPECT_FALSE(server->supportsFeature(VNKContentSourceFeatureSubscribe));
    EXPECT_EQ(server->pathForFeature(VNKContentSourceFeatureLibrarySections), "/library/sections");

    int answers = 0;
    platform::ErrorPtr seen;
    Dictionary parameters{{"X-Vorn-Container-Size", 50}};
    // The fake records the request and keeps the handler without calling it, so the test decides
    // when the answer arrives. The handler refers to locals, which is fine as long as it is
    // answered within this test.
    server->containerWithPathParametersCompletionHandler("/library/sections/1/all", &parameters,
                                                         [&](auto&, auto&, const platform::ErrorPtr& error) {
                                                             ++answers;
                                                             seen = error;
                                                         });
    ASSERT_EQ(server->requests.size(), 1u);
    EXPECT_EQ(server->requests[0].method, "GET");
    EXPECT_EQ(server->requests[0].parameters, parameters);
    // Still unanswered after the call, which shows that the fake does not reply on its own.
    EXPECT_EQ(answers, 0);
    // Hands the error to the oldest waiting handler and returns true because there was one.
    EXPECT_TRUE(server->answerNext(nullptr, platform::Error::make("Test", 2, {})));
    EXPECT_EQ(answers, 1);
    EXPECT_TRUE(seen);
    // The only request has been answered, so there is nothing left to reply to and the handler is
    // not called twice.
    EXPECT_FALSE(server->answerNext(nullptr));
}

/*
 * Checks the named transformers that turn server texts into values and back, by running a text
 * forward, comparing the value, then running that value in reverse. Two file-local helpers do both
 * directions by name, while two tests fetch transformer objects from the ValueTransformer registry
 * and call registerAll first. Reading is often more lenient than writing: unknown texts become
 * zero, nil or an empty result depending on the transformer, so a round trip need not give back
 * the text it began with. The time zone and the log are process-wide state, which tests change
 * through scoped helpers or put back by hand.
 */
#include "kit/model/VNKValueTransformers.h"

#include "platform/foundation/TimeZone.h"
#include "platform/log/LogFacility.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

using platform::foundation::Array;
using platform::foundation::Date;
using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformer;

namespace {

Value forward(const std::string& name, const Value& v) { return VNKValueTransformers::transform(name, v); }
Value reverse(const std::string& name, const Value& v) { return VNKValueTransformers::reverseTransform(name, v); }

// Fixes the app's time zone for one test and puts the system's back.
class FixedTimeZone {
public:
    explicit FixedTimeZone(int secondsFromGMT) {
        platform::foundation::TimeZone::setDefaultTimeZone(platform::foundation::TimeZone::timeZoneForSecondsFromGMT(secondsFromGMT));
    }
    // This clears the override and does not bring back an earlier one, so if two instances were
    // nested, the end of the inner one would end the outer one's zone too.
    ~FixedTimeZone() { platform::foundation::TimeZone::setDefaultTimeZone(std::nullopt); }
};

// Listens to the process-wide log for as long as it lives, so create it before the call whose
// messages matter. Messages logged by other code in that time are caught as well.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<platform::log::MemorySink>()) { platform::log::LogFacility::shared().addSink(sink_); }
    ~LogCapture() { platform::log::LogFacility::shared().removeSink(sink_); }
    size_t errorLines() {
        // Flushing first brings messages still on their way into the sink; without it the count
        // could miss a line that was just logged.
        platform::log::LogFacility::shared().flush();
        size_t n = 0;
        for (auto& m : sink_->messages()) n += m.flag == platform::log::LogFlagError;
        return n;
    }
    bool contains(const std::string& text) {
        platform::log::LogFacility::shared().flush();
        return sink_->contains(text);
    }

private:
    // Shared with the log facility while attached; the destructor needs this same pointer to take
    // the sink out again.
    std::shared_ptr<platform::log::MemorySink> sink_;
};

TEST(ValueTransformers, EveryNameIsRegisteredAndReversible) {
    VNKValueTransformers::registerAll();
    // The count is pinned, so adding or removing a transformer means changing this number as well.
    ASSERT_EQ(VNKValueTransformers::allNames().size(), 38u);
    for (auto& name : VNKValueTransformers::allNames()) {
        auto transformer = ValueTransformer::valueTransformerForName(name);
        // An assertion that ends the test, because the next check dereferences the transformer.
        ASSERT_TRUE(transformer) << name;
        EXPECT_TRUE(transformer->allowsReverseTransformation()) << name;
    }
    EXPECT_FALSE(ValueTransformer::valueTransformerForName("VNKNoSuchTransformer"));
}

// A transformer can be given a Value holding a string or the bare text. Both ways must agree for
// each registered name, also on texts meant for some other transformer, so every name is crossed
// with every text.
TEST(ValueTransformers, TextReadInPlaceReadsAsTheSameTextAsAValue) {
    VNKValueTransformers::registerAll();
    LogCapture quiet;  // texts a transformer does not expect are logged
    // The mix covers empty text, signs, leading zeros and spaces, an exponent, and a number one
    // past the 32-bit signed maximum with a letter behind it, beside words and dates that some of
    // the tables know.
    const char* const texts[] = {"",           "0",      "1",     "42",   "-7",   "3.25",        "007",
                                 "1700000000", "true",   "movie", "show", "16:9", "2024-05-01",  "a,b",
                                 "transcode",  "stream", "video", "abc",  " 12",  "2147483648x", "1.5e3"};
    for (auto& name : VNKValueTransformers::allNames()) {
        auto transformer = ValueTransformer::valueTransformerForName(name);
        ASSERT_TRUE(transformer) << name;
        for (const char* text : texts) {
            Value fromValue = transformer->transformedValue(Value(std::string(text)));
            Value fromText = transformer->transformedValueFromText(text);
            // Objects made anew compare by what they hold.
            EXPECT_EQ(fromText.description(), fromValue.description()) << name << " of \"" << text << "\"";
            // Descriptions alone may print alike for values of different types, so the type is
            // compared too.
            EXPECT_EQ(fromText.type(), fromValue.type()) << name << " of \"" << text << "\"";
        }
    }
}

// One row of the table test. The name is a pointer to the transformer's own name constant, so the
// constant must outlive the row.
struct TableCase {
    const std::string* name;
    const char* text;
    Value value;    // forward result (nil: none)
    // This can differ from the text that was read, because several texts may share a value: "copy"
    // reads as 1, and 1 is written as "directplay".
    Value written;  // reverse of `value` (nil: none)
};

TEST(ValueTransformers, TablesReadAndWriteTheirTexts) {
    // The rows pin the odd cases as well as the plain ones. "  42abc" reads as 42, skipping the
    // spaces and stopping at the letter, and is written as "42". "0.1" read as a float widens to
    // about 0.10000000149, yet is written as "0.1", so the writer must work at float precision.
    const TableCase cases[] = {
        {&VNKStringToMetadataTypeTransformer, "episode", Value(int64_t(4)), Value("episode")},
        {&VNKStringToMetadataTypeTransformer, "photoalbum", Value(int64_t(14)), Value("photoalbum")},
        {&VNKStringToMetadataTypeTransformer, "playlist folder", Value(int64_t(0)), Value("unknown")},
        {&VNKStringToMetadataTypeTransformer, "Movie", Value(int64_t(0)), Value("unknown")},  // case-sensitive
        {&VNKStringToContentTypeTransformer, "photo", Value(int64_t(3)), Value("photo")},
        {&VNKPlaylistTypeStringToContentTypeTransformer, "nonsense", Value(int64_t(0)), Value("unknown")},
        {&VNKTimelineTypeStringToContentTypeTransformer, "music", Value(int64_t(2)), Value("music")},
        {&VNKStringToContentSourceProtocolTransformer, "bogus", Value(int64_t(0)), Value("unknown")},
        {&VNKStringToMediaProtocolTransformer, "hls", Value(int64_t(3)), Value("hls")},
        {&VNKStringToMediaGrabStatusTransformer, "postprocessing", Value(int64_t(4)), Value("postprocessing")},
        {&VNKStringToPlaceTypeTransformer, "city_district", Value(int64_t(4)), Value("city_district")},
        {&VNKStringToServerSettingTypeTransformer, "int", Value(int64_t(1)), Value("int")},
        {&VNKStringToServerSettingTypeTransformer, "float", Value(), Value()},
        {&VNKStringToSyncStateContextTransformer, "bogus", Value(), Value()},
        {&VNKStringToSyncStateContextTransformer, "accessDenied", Value(int64_t(9)), Value("accessDenied")},
        {&VNKStringToSyncStateTransformer, "tombstoned", Value(int64_t(4)), Value("tombstoned")},
        {&VNKStringToStreamDecisionType, "", Value(uint64_t(6)), Value("")},
        {&VNKStringToStreamDecisionType, "bogus", Value(uint64_t(0)), Value()},
        {&VNKStringToStreamLocation, "sidecar", Value(uint64_t(2)), Value("sidecar")},
        {&VNKStringToPartDecisionType, "direct play", Value(uint64_t(1)), Value("directplay")},
        {&VNKStringToPartDecisionType, "copy", Value(uint64_t(1)), Value("directplay")},
        {&VNKStringToPartDecisionType, "bogus", Value(uint64_t(0)), Value("")},
        {&VNKStringToPlayerStateTransformer, "buffering", Value(uint64_t(4)), Value("buffering")},
        {&VNKStringToFilterTypeTransformer, "integer", Value(uint64_t(3)), Value("integer")},
        {&VNKStringToMyVornSigninStateTransformer, "ok", Value(uint64_t(3)), Value("ok")},
        {&VNKStringToAnnouncementStyleTransformer, "priority", Value(uint64_t(1)), Value("priority")},
        {&VNKStringToAnnouncementStyleTransformer, "loud", Value(uint64_t(0)), Value()},
        {&VNKStringToPlayQueueFlavorTransformerName, "universal", Value(int64_t(2)), Value("universal")},
        {&VNKStringToPlayQueueFlavorTransformerName, "anything", Value(int64_t(1)), Value()},
        {&VNKStringToSortDirectionTransformer, "desc", Value(int64_t(1)), Value("desc")},
        {&VNKStringToSortDirectionTransformer, "DESC", Value(int64_t(0)), Value("asc")},
        {&VNKStringToBooleanTransformer, "1", Value(true), Value("1")},
        {&VNKStringToBooleanTransformer, "true", Value(false), Value("0")},
        {&VNKLiteralStringToBooleanTransformer, "true", Value(true), Value("true")},
        {&VNKLiteralStringToBooleanTransformer, "1", Value(false), Value("false")},
        {&VNKStringToIntegerTransformer, "  42abc", Value(int64_t(42)), Value("42")},
        {&VNKStringToIntegerTransformer, "abc", Value(int64_t(0)), Value("0")},
        {&VNKStringToLongLongTransformer, "-9000000000", Value(int64_t(-9000000000)), Value("-9000000000")},
        {&VNKStringToDoubleTransformer, "2.5", Value(2.5), Value("2.5")},
        {&VNKStringToFloatTransformer, "0.1", Value(double(0.1f)), Value("0.1")},
    };
    for (auto& c : cases) {
        Value read = forward(*c.name, Value(c.text));
        EXPECT_EQ(read, c.value) << *c.name << " reading '" << c.text << "' gave " << read.description();
        // A row that expects nil has nothing to write back, so its last column is not checked.
        if (!c.value.isNil()) {
            // The reverse starts from the expected value, not from the one just read, so a reading
            // failure does not also upset the writing check.
            Value written = reverse(*c.name, c.value);
            EXPECT_EQ(written, c.written) << *c.name << " writing " << c.value.description() << " gave " << written.description();
        }
    }
}

TEST(ValueTransformers, MetadataTypesWithoutTextWriteNothingAndTheSecondMovieWritesMovie) {
    // One direction only: 16 writes "playlist folder", while the table above has that same text
    // reading as 0.
    EXPECT_EQ(reverse(VNKStringToMetadataTypeTransformer, Value(int64_t(16))), Value("playlist folder"));
    EXPECT_EQ(reverse(VNKStringToMetadataTypeTransformer, Value(int64_t(18))), Value("movie"));
    EXPECT_EQ(forward(VNKStringToMetadataTypeTransformer, Value("movie")), Value(int64_t(VNKMetadataType::Movie)));
    // Numbers without a text give nil and not "unknown", which is what 0 writes. The -1 covers a
    // value below the range.
    for (int64_t missing : {6, 11, 24, -1}) {
        EXPECT_TRUE(reverse(VNKStringToMetadataTypeTransformer, Value(missing)).isNil()) << missing;
    }
    // Nil and empty text are different answers here: 6 writes "" in the table above, while 7
    // writes nothing.
    EXPECT_TRUE(reverse(VNKStringToStreamDecisionType, Value(uint64_t(7))).isNil());
    EXPECT_TRUE(reverse(VNKStringToContentTypeTransformer, Value(int64_t(4))).isNil());
}

TEST(ValueTransformers, UnknownAspectRatioAssertsAndReadsZero) {
    LogCapture log;
    EXPECT_EQ(forward(VNKStringToMetadataAspectRatioTransformerName, Value("16:9")), Value(int64_t(3)));
    // Checked before the unknown ratio is read, since that reading logs a message.
    EXPECT_EQ(log.errorLines(), 0u);
    EXPECT_EQ(forward(VNKStringToMetadataAspectRatioTransformerName, Value("4:3")), Value(int64_t(0)));
    EXPECT_TRUE(log.contains("We didn't expect aspect ratio 4:3"));
    EXPECT_EQ(reverse(VNKStringToMetadataAspectRatioTransformerName, Value(int64_t(2))), Value("2:3"));
    EXPECT_TRUE(reverse(VNKStringToMetadataAspectRatioTransformerName, Value(int64_t(4))).isNil());
}

TEST(ValueTransformers, MillisecondsAndTimestamps) {
    EXPECT_EQ(forward(VNKMillisecondStringToTimeIntervalTransformer, Value("90500")), Value(90.5));
    // 90.5999 s is 90599.9 ms, and the fraction is cut off, not rounded up to 90600.
    EXPECT_EQ(reverse(VNKMillisecondStringToTimeIntervalTransformer, Value(90.5999)), Value("90599"));
    EXPECT_EQ(forward(VNKMillisecondStringToTimeIntervalTransformer, Value("soon")), Value(0.0));
    // A length past every whole number of milliseconds a server could mean is written as the number
    // it is rather than wrapped round to a negative one.
    Value huge = forward(VNKMillisecondStringToTimeIntervalTransformer, Value("1e300"));
    // Compares the number after a second reading, so the exact spelling of the huge value is left
    // open.
    EXPECT_EQ(forward(VNKMillisecondStringToTimeIntervalTransformer, reverse(VNKMillisecondStringToTimeIntervalTransformer, huge)), huge);

    // Reading drops the fraction of a second. Writing keeps one, as the 12.25 below shows.
    Value date = forward(VNKTimestampStringToDateTransformer, Value("1500000000.9"));
    ASSERT_TRUE(date.date());
    EXPECT_EQ(date.date()->timeIntervalSince1970(), 1500000000.0);
    EXPECT_EQ(reverse(VNKTimestampStringToDateTransformer, date), Value("1500000000"));
    EXPECT_EQ(reverse(VNKTimestampStringToDateTransformer, Value(Date(12.25))), Value("12.25"));
    // Unreadable text gives the 1970 epoch here, whereas the day transformer further down gives
    // nil.
    Value unreadable = forward(VNKTimestampStringToDateTransformer, Value("later"));
    EXPECT_EQ(unreadable.date()->timeIntervalSince1970(), 0.0);
}

// A length or position read from whole milliseconds is written back as those milliseconds, also
// where the seconds it reads as fall a hair short of them (1001 ms is 1000.9999... ms again).
TEST(ValueTransformers, WholeMillisecondsReadBackAsWritten) {
    // The negative entry checks that the correction also works below zero, where cutting off moves
    // the number up toward zero.
    const char* const texts[] = {"1001", "1003", "2002", "4350", "-1001", "7199999", "86399999", "123456789012"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Value written =
            reverse(VNKMillisecondStringToTimeIntervalTransformer, forward(VNKMillisecondStringToTimeIntervalTransformer, Value(text)));
        ASSERT_TRUE(written.string());
        EXPECT_EQ(*written.string(), text);
    }
    // What is not a whole millisecond still loses its fraction.
    EXPECT_EQ(reverse(VNKMillisecondStringToTimeIntervalTransformer, Value(1.0009999)), Value("1000"));
    EXPECT_EQ(reverse(VNKMillisecondStringToTimeIntervalTransformer, Value(-1.0009999)), Value("-1000"));
}

// A server's date far from now (a broken or hostile answer) comes back from an archive or a synced
// copy as the same instant, not as the few seconds its leading digits spell.
TEST(ValueTransformers, TimestampsOfAnyRangeReadBackAsWritten) {
    // The list runs up to both ends of the signed 64-bit range and includes numbers of sixteen
    // digits and more, where a general number format may switch to an exponent. A text such as
    // "1e+15" read only up to its "e" would come back as one second.
    const char* const texts[] = {"1500000000",          "999999999999999",      "1000000000000000",  "-4000000000000000",
                                 "9223372036854775807", "-9223372036854775808", "123456789012345678"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Value date = forward(VNKTimestampStringToDateTransformer, Value(text));
        ASSERT_TRUE(date.date());
        Value written = reverse(VNKTimestampStringToDateTransformer, date);
        Value back = forward(VNKTimestampStringToDateTransformer, written);
        ASSERT_TRUE(back.date());
        // Instants are compared and not texts, because a double cannot hold every large integer:
        // near 123456789012345678 neighbouring doubles are 16 apart, so that one is held as
        // 123456789012345680.
        EXPECT_EQ(back.date()->timeIntervalSince1970(), date.date()->timeIntervalSince1970()) << *written.string();
    }
}

TEST(ValueTransformers, DaysReadAsLocalMidnightAndTimestampsKeepTheirInstant) {
    // Must stay alive for the whole test, as reading a bare day and writing any date both depend
    // on the zone.
    FixedTimeZone zone(2 * 3600);
    Value day = forward(VNKDayStringToDateTransformer, Value("2020-03-04"));
    ASSERT_TRUE(day.date());
    // 1583280000 is midnight UTC on that day; two hours east, midnight comes 7200 seconds earlier.
    EXPECT_EQ(day.date()->timeIntervalSince1970(), 1583280000.0 - 7200.0);
    EXPECT_EQ(reverse(VNKDayStringToDateTransformer, day), Value("2020-03-04"));

    Value instant = forward(VNKDayStringToDateTransformer, Value("2020-03-04T10:30:00+01:00"));
    ASSERT_TRUE(instant.date());
    EXPECT_EQ(instant.date()->timeIntervalSince1970(), 1583314200.0);
    // 10:30 at +01:00 is 09:30 UTC, so it is written as 11:30 at +02:00. The instant survives but
    // the offset it was sent with does not. Not being local midnight, it is written in full and
    // not as a bare day.
    EXPECT_EQ(reverse(VNKDayStringToDateTransformer, instant), Value("2020-03-04T11:30:00+02:00"));

    EXPECT_TRUE(forward(VNKDayStringToDateTransformer, Value("March 4")).isNil());
    // A day the calendar lacks is refused, not rolled over to 1 March.
    EXPECT_TRUE(forward(VNKDayStringToDateTransformer, Value("2020-02-30")).isNil());
}

TEST(ValueTransformers, AReleaseDayKeepsItsDateWhereItsMidnightIsSkipped) {
    // Chile moves its clocks from 24:00 to 01:00; 6 September 2026 has no midnight there.
    const char* previous = std::getenv("TZ");
    // The text is copied because the pointer from getenv may go stale once setenv runs. The
    // optional keeps an unset variable apart from one set to empty text, so the end of the test
    // can unset it again.
    const std::optional<std::string> restore = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("TZ", "America/Santiago", 1);
    ::tzset();
    // A real zone is needed here, as a fixed offset has no clock change and so no skipped
    // midnight.
    Value day = forward(VNKDayStringToDateTransformer, Value("2026-09-06"));
    ASSERT_TRUE(day.date());
    EXPECT_EQ(day.date()->timeIntervalSince1970(), 1788667200.0);  // 01:00 -03
    // The day's first moment is 01:00, so a writer that recognised bare days by hour zero would
    // write a full timestamp instead.
    EXPECT_EQ(reverse(VNKDayStringToDateTransformer, day), Value("2026-09-06"));
    if (restore)
        ::setenv("TZ", restore->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(ValueTransformers, ListsHeadersAndBitSets) {
    // Empty pieces between, before and after the commas are dropped, so they do not come back when
    // the list is written.
    Value types = forward(VNKStringListToContentTypeArrayTransformer, Value(",video,,photo,"));
    EXPECT_EQ(types, Value(Array{Value(int64_t(1)), Value(int64_t(3))}));
    EXPECT_EQ(reverse(VNKStringListToContentTypeArrayTransformer, types), Value("video,photo"));

    // Spaces are part of an item: " b" keeps its own.
    EXPECT_EQ(forward(VNKStringListToArrayTransformer, Value("a, b,,c")), Value(Array{Value("a"), Value(" b"), Value("c")}));
    EXPECT_EQ(forward(VNKStringListToArrayTransformer, Value("")), Value(Array{}));
    // An unknown item stays in the list as 0, so the others keep their positions.
    EXPECT_EQ(forward(VNKStringListToMediaProviderProtocolArrayTransformer, Value("stream,livetv,x")),
              Value(Array{Value(int64_t(1)), Value(int64_t(3)), Value(int64_t(0))}));

    // A piece without an equals sign, such as "c", is left out, and percent escapes are decoded.
    Value headers = forward(VNKHTTPHeaderStringToDictionaryTransformer, Value("a=1&b=x%20y&c"));
    ASSERT_TRUE(headers.dictionary());
    EXPECT_EQ(*headers.dictionary(), (Dictionary{{"a", Value("1")}, {"b", Value("x y")}}));
    // Separators inside a value must be escaped, or reading would split it at the "&" into two
    // entries. The é becomes two escapes, one for each of its UTF-8 bytes. A single key keeps the
    // expected text free of any question of order.
    EXPECT_EQ(reverse(VNKHTTPHeaderStringToDictionaryTransformer, Value(Dictionary{{"k", Value("a b&c=d/é")}})),
              Value("k=a%20b%26c%3Dd%2F%C3%A9"));
    // A broken escape drops only its own piece.
    Value broken = forward(VNKHTTPHeaderStringToDictionaryTransformer, Value("a=%zz&b=2"));
    EXPECT_EQ(*broken.dictionary(), (Dictionary{{"b", Value("2")}}));

    // 2304 is 2048 + 256, one bit for each of the two known words; "wobble" adds no bit.
    EXPECT_EQ(forward(VNKTimelineControllableStringToControllableOptionsTransformer, Value("seekTo,stop,wobble")), Value(uint64_t(2304)));
    EXPECT_EQ(reverse(VNKTimelineControllableStringToControllableOptionsTransformer, Value(uint64_t(2304))), Value("seekTo,stop"));
    // No bits set gives empty text, not nil.
    EXPECT_EQ(reverse(VNKTimelineControllableStringToControllableOptionsTransformer, Value(uint64_t(0))), Value(""));
    // 17 is 16 + 1, and the unrecognised word is again ignored.
    EXPECT_EQ(forward(VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer, Value("navigation,timeline,unknown")),
              Value(uint64_t(17)));
    EXPECT_EQ(reverse(VNKProtocolCapabilitiesStringToPlayerCapabilitiesTransformer, Value(uint64_t(17))), Value("navigation,timeline"));
}

}  // namespace

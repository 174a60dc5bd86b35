/*
 * Reads a lyrics document into lines and spans, finds the line for a playing position, and fetches
 * the document for one stream. Child elements are turned into line and span objects by name, and
 * the accessors later pick them out by kind. Line times stay as text in the extra data and are
 * parsed at each call. The controller keeps the outcome of its last finished load in three fields,
 * which are set before the caller's completion runs.
 */
#include "kit/playback/monitor/VNKLyrics.h"

#include "kit/Foundation/VNKContentSource.h"
#include "kit/model/VNKContainer.h"
#include "kit/model/VNKModelClassRegistry.h"
#include "kit/model/VNKStream.h"
#include "platform/foundation/XMLDocument.h"
#include "platform/runtime/Assert.h"

#include <charconv>

VNK_MODEL_REGISTER_BY_NAME(VNKLyrics);
VNK_MODEL_REGISTER_BY_NAME(VNKLyricLine);
VNK_MODEL_REGISTER_BY_NAME(VNKLyricLineSpan);

namespace {

// The kept attribute text as a number; 0 when absent or not a number. Read without the locale,
// so a decimal point never depends on the user's region.
double numberInExtraData(const platform::foundation::Dictionary& extra, const std::string& key) {
    // A value already held as a number is used directly; other values are parsed from their text.
    const auto value = extra.objectForKey(key);
    if (value.isNumber()) return value.doubleValue();
    const std::string text = value.stringValue();
    double number = 0;
    const char* begin = text.data();
    while (begin < text.data() + text.size() && *begin == ' ') ++begin;
    // std::from_chars takes neither leading spaces nor a plus sign, so both are stepped over
    // first: " +1500" is read from the "1".
    if (begin < text.data() + text.size() && *begin == '+') ++begin;
    // The result code isn't needed: on failure number keeps its 0, and parsing stops at the first
    // character that doesn't fit, so "1500ms" gives 1500.
    std::from_chars(begin, text.data() + text.size(), number);
    return number;
}

}  // namespace

void VNKLyricLineSpan::declareProperties(VNKModelPropertyList& list) {
    list.add("startOffset", &VNKLyricLineSpan::startOffset);
    list.add("endOffset", &VNKLyricLineSpan::endOffset);
    list.add("text", &VNKLyricLineSpan::text);
}

void VNKLyricLine::declareProperties(VNKModelPropertyList& list) { list.add("gender", &VNKLyricLine::gender); }

// Span elements must become VNKLyricLineSpan objects, because spans() selects children by that
// type and lineText() sees nothing else.
const VNKModelClass* VNKLyricLine::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("Span")) return &VNKLyricLineSpan::staticModelClass();
    return VNKModel::classForChildElement(element);
}

// Joins the spans in order with no separator, so "Hel" and "lo" give "Hello" and spaces between
// words must come from the spans. A span without text adds nothing, and a line without spans
// counts as blank.
std::string VNKLyricLine::lineText() const {
    std::string text;
    for (const auto& span : spans()) text += span->text.value_or("");
    return text;
}

// A result of 0 can mean a line at the very start or one without a time; hasStartOffset() tells
// them apart.
double VNKLyricLine::startOffset() const { return hasStartOffset() ? numberInExtraData(extraData(), "startOffset") : 0; }
double VNKLyricLine::endOffset() const { return hasEndOffset() ? numberInExtraData(extraData(), "endOffset") : 0; }

void VNKLyrics::declareProperties(VNKModelPropertyList& list) {
    list.add("provider", &VNKLyrics::provider);
    list.add("author", &VNKLyrics::author);
    list.add("copyright", &VNKLyrics::copyright);
    list.add("minLines", &VNKLyrics::minLines);
    list.add("timed", &VNKLyrics::timed);
}

const VNKModelClass* VNKLyrics::classForChildElement(const platform::foundation::XMLElement& element) const {
    if (element.hasName("Line")) return &VNKLyricLine::staticModelClass();
    return VNKModel::classForChildElement(element);
}

// The result indexes lines() as a whole, so untimed lines are skipped but still counted. With
// lines at 1000 to 2000 and 2000 to 3000, offset 2000 gives 0, because the earlier line wins a
// shared edge.
int64_t VNKLyrics::lineIndexForOffsetInMilliseconds(double offset) const {
    const auto all = lines();
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& line = all[i];
        if (!line->isTimed() || line->startOffset() > offset) continue;
        // A line without an end is open and holds every position from its start on.
        if (!line->hasEndOffset() || offset <= line->endOffset()) return int64_t(i);
    }
    return VNKLyricsLineNotFound;
}

VNKLyricsController::VNKLyricsController(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKStream> stream)
    : contentSource_(std::move(contentSource)), stream_(std::move(stream)) {
    // Tests the member, not the parameter of the same purpose, which has already been moved from
    // and is empty here.
    VNK_PARAMETER_ASSERT_TEXT(stream_ && stream_->type == VNKStreamType::Lyric, "stream.type == VNKStreamTypeLyric");
}

std::shared_ptr<VNKLyricsController> VNKLyricsController::initWithContentSourceLyricsStream(std::shared_ptr<VNKContentSource> contentSource,
                                                                                            std::shared_ptr<VNKStream> stream) {
    return vn::make<VNKLyricsController>(std::move(contentSource), std::move(stream));
}

void VNKLyricsController::loadWithCompletionHandler(Completion completion) {
    // Without a source or a stream key there is nowhere to ask: the load fails at once rather
    // than leaving the caller waiting.
    if (!contentSource_ || !stream_ || !stream_->key || stream_->key->empty()) {
        // Lyrics from an earlier load are dropped too, so the fields describe this failed attempt.
        // The completion runs before this method returns, unlike a caller might expect of a
        // request.
        lyrics_ = nullptr;
        hasError_ = true;
        loaded_ = false;
        if (completion) completion(platform::Error::make("VNKLyricsController", 1));
        return;
    }
    platform::foundation::Dictionary parameters{{"format", platform::foundation::Value("xml")}};
    // The controller stays until its answer is in, so the caller always hears back.
    auto self = std::static_pointer_cast<VNKLyricsController>(shared_from_this());
    contentSource_->containerWithPathParametersCompletionHandler(
        *stream_->key, &parameters,
        [self, completion](const std::shared_ptr<VNKNetworkTask>&, const std::shared_ptr<VNKContainer>& container,
                           const platform::ErrorPtr& error) {
            // Only direct children of the container are searched, and the first lyrics document
            // found is taken.
            std::shared_ptr<VNKLyrics> found;
            if (container && container->children())
                for (const auto& child : *container->children())
                    if (auto lyrics = std::dynamic_pointer_cast<VNKLyrics>(child)) {
                        found = lyrics;
                        break;
                    }
            // An error outranks content: lyrics that arrive together with an error are discarded.
            // Until this point the fields keep the values of the previous load.
            self->lyrics_ = error ? nullptr : found;
            self->hasError_ = error != nullptr || !found;
            self->loaded_ = !self->hasError_;
            if (completion) completion(error);
        });
}

#pragma once
// Timed lyrics of a music track: the document the track's server answers for its lyrics stream,
// its lines and the spans of text a line is made of, and the controller that fetches one stream.
// Times are milliseconds from the start of the track.

#include "kit/model/VNKModel.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class VNKContentSource;
class VNKStream;

// The platform's "not found" index.
constexpr int64_t VNKLyricsLineNotFound = std::numeric_limits<int64_t>::max();

class VNKLyricLineSpan : public VNKModel {
    VNK_MODEL(VNKLyricLineSpan, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Span"; }

    double startOffset = 0;
    double endOffset = 0;
    std::optional<std::string> text;
};

class VNKLyricLine : public VNKModel {
    VNK_MODEL(VNKLyricLine, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Line"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;

    int64_t gender = 0;

    std::vector<std::shared_ptr<VNKLyricLineSpan>> spans() const { return childrenOfKind<VNKLyricLineSpan>(); }
    std::string lineText() const;
    bool isBlankLine() const { return lineText().empty(); }
    // The offsets are not properties of the line: the server's texts are kept as they came.
    bool hasStartOffset() const { return extraData().contains("startOffset"); }
    double startOffset() const;
    bool hasEndOffset() const { return extraData().contains("endOffset"); }
    double endOffset() const;
    bool isTimed() const { return hasStartOffset(); }
};

class VNKLyrics : public VNKModel {
    VNK_MODEL(VNKLyrics, VNKModel)
    static void declareProperties(VNKModelPropertyList& list);
    std::string defaultElementName() const override { return "Lyrics"; }
    const VNKModelClass* classForChildElement(const platform::foundation::XMLElement& element) const override;

    std::optional<std::string> provider;
    std::optional<std::string> author;
    std::optional<std::string> copyright;
    int64_t minLines = 0;
    bool timed = false;
    bool isTimed() const { return timed; }

    std::vector<std::shared_ptr<VNKLyricLine>> lines() const { return childrenOfKind<VNKLyricLine>(); }
    // The first timed line that holds the position (both ends inclusive), else VNKLyricsLineNotFound.
    int64_t lineIndexForOffsetInMilliseconds(double offset) const;
};

// Loads the lyrics of one stream from its content source. Used on the main thread.
class VNKLyricsController : public platform::runtime::Object {
    VN_CLASS(VNKLyricsController, Object)

    using Completion = std::function<void(const platform::ErrorPtr& error)>;

    VNKLyricsController(std::shared_ptr<VNKContentSource> contentSource, std::shared_ptr<VNKStream> stream);
    static std::shared_ptr<VNKLyricsController> initWithContentSourceLyricsStream(std::shared_ptr<VNKContentSource> contentSource,
                                                                                  std::shared_ptr<VNKStream> stream);

    const std::shared_ptr<VNKContentSource>& contentSource() const { return contentSource_; }
    const std::shared_ptr<VNKStream>& stream() const { return stream_; }
    const std::shared_ptr<VNKLyrics>& lyrics() const { return lyrics_; }
    void setLyrics(std::shared_ptr<VNKLyrics> lyrics) { lyrics_ = std::move(lyrics); }
    bool isLoaded() const { return loaded_; }
    bool hasError() const { return hasError_; }

    // An answer without lyrics sets hasError but completes without an error.
    void loadWithCompletionHandler(Completion completion);

private:
    std::shared_ptr<VNKContentSource> contentSource_;
    std::shared_ptr<VNKStream> stream_;
    std::shared_ptr<VNKLyrics> lyrics_;
    bool loaded_ = false;
    bool hasError_ = false;
};

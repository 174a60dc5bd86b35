/*
 * Parses version text into five numbers and an optional tag, orders versions by the numbers alone,
 * and archives them as their original text. Parsing happens in the constructor, which the factory,
 * copies and unarchiving reach, so the numbers can be rebuilt from the text. The restrictor builds
 * a version from the app's version text and compares its reference with it.
 */
#include "kit/Foundation/VNKVersion.h"

#include "kit/Foundation/VNKBundleInfo.h"

#include <mutex>
#include <vector>

namespace {

// Gives at least one piece, even for empty text, so the constructor may read pieces[0] unchecked.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        size_t at = text.find(separator, start);
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return pieces;
}

// Leading blanks skipped, reading stops at the first non-digit; 0 without digits.
uint64_t leadingNumber(const std::string& piece) {
    size_t i = 0;
    while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
    uint64_t value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        uint64_t digit = uint64_t(piece[i] - '0');
        // Tests before multiplying, so the value saturates instead of wrapping: after
        // 1844674407370955161 a digit 5 still fits, a digit 6 gives UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::shared_ptr<VNKVersion> VNKVersion::versionWithString(const std::string& text) {
    registerArchiving();
    return std::make_shared<VNKVersion>(text);
}

VNKVersion::VNKVersion(const std::string& text) : text_(text) {
    // "1.2.3-abc-def" gives 1, 2, 3, 0, 0 and the tag "abc"; further tags and a sixth number are
    // dropped.
    auto pieces = split(text, '-');
    if (pieces.size() >= 2) sha_ = pieces[1];
    auto numbers = split(pieces[0], '.');
    uint64_t* fields[] = {&major_, &minor_, &release_, &revision_, &build_};
    for (size_t i = 0; i < numbers.size() && i < 5; ++i) *fields[i] = leadingNumber(numbers[i]);
}

std::string VNKVersion::shortStringValue() const {
    return std::to_string(major_) + "." + std::to_string(minor_) + "." + std::to_string(release_) + "." + std::to_string(revision_);
}

// The first differing number decides: "1.10" against "1.9" gives -1, since 10 > 9. Tags don't
// count, so "1.2" and "1.2.0-abc" compare as 0.
int VNKVersion::compare(const VNKVersion& other) const {
    const uint64_t mine[] = {major_, minor_, release_, revision_, build_};
    const uint64_t theirs[] = {other.major_, other.minor_, other.release_, other.revision_, other.build_};
    for (int i = 0; i < 5; ++i) {
        if (mine[i] > theirs[i]) return -1;
        if (mine[i] < theirs[i]) return 1;
    }
    return 0;
}

void VNKVersion::encodeWithCoder(platform::foundation::KeyedArchiver& coder) const { coder.encodeObjectForKey(text_, "stringValue"); }

void VNKVersion::registerArchiving() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::foundation::KeyedUnarchiver::registerClass("VNKVersion", [](platform::foundation::KeyedUnarchiver& coder) {
            return std::make_shared<VNKVersion>(coder.decodeStringForKey("stringValue").value_or(""));
        });
    });
}

std::string VNKVersion::description() const { return "<VNKVersion: " + text_ + ">"; }

std::shared_ptr<VNKVersionRestrictor> VNKVersionRestrictor::restrictorWithReferenceVersion(std::shared_ptr<VNKVersion> version) {
    return std::make_shared<VNKVersionRestrictor>(std::move(version));
}

bool VNKVersionRestrictor::shouldRestrict() const {
    // Without a reference nothing is restricted; an equal version isn't either, since compare then
    // gives 0.
    if (!referenceVersion_) return false;
    auto appVersion = VNKVersion::versionWithString(VNKAppVersionString().value_or(""));
    return referenceVersion_->compare(*appVersion) == -1;
}

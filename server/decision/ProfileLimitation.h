#pragma once
// One rule of a client profile about an attribute of the media, the file or a stream, and the
// arithmetic that turns a list of such rules into the number a transcode may use.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::server {

using AttributeMap = std::map<std::string, std::string>;

enum LimitationScope : int32_t { kScopePart = 0, kScopeVideo = 1, kScopeAudio = 2, kScopeMedia = 3 };
enum LimitationOperation : uint32_t { kOperationMatch = 1, kOperationUpperBound = 4, kOperationLowerBound = 16, kOperationNotMatch = 32 };
enum LimitationValueType : uint32_t { kValueText = 1, kValueDecimal = 2, kValueInteger = 4 };

// A case-insensitive Perl expression from a profile file or a client. Expressions are searched
// while requests run, so the length is capped and a search the engine gives up on is a no-match.
class ProfileRegex {
public:
    static constexpr std::size_t kMaxLength = 256;

    // None (with the reason in error) when the text is too long or does not compile.
    static std::shared_ptr<const ProfileRegex> compile(const std::string& source, std::string* error = nullptr);
    ~ProfileRegex();

    bool search(const std::string& value) const;
    const std::string& source() const { return source_; }

private:
    struct Compiled;
    ProfileRegex(std::string source, std::unique_ptr<Compiled> compiled);

    std::string source_;
    std::unique_ptr<Compiled> compiled_;
};

using ProfileRegexPtr = std::shared_ptr<const ProfileRegex>;

struct ProfileLimitation {
    int32_t scope = kScopePart;
    uint32_t operation = kOperationMatch;
    std::string name;
    std::string value;
    bool hasValue = false;
    std::string substring;
    ProfileRegexPtr regex;
    uint32_t valueType = kValueText;
    bool isRequired = true;

    // True when an object whose attribute reads mediaValue breaks this limitation.
    bool appliesTo(const std::string& mediaValue) const;
    // attributes may be null; an empty prefix keeps the explanation out of the log.
    bool evaluate(const AttributeMap* attributes, const std::string& prefix) const;
};

using ProfileLimitationPtr = std::shared_ptr<ProfileLimitation>;
using LimitationList = std::vector<ProfileLimitationPtr>;

// What codec and container profiles hold: their limitations, in document order.
struct LimitationProfile {
    LimitationList limitations;
};
using CodecProfile = LimitationProfile;
using ContainerProfile = LimitationProfile;
using LimitationProfileMap = std::map<std::string, std::shared_ptr<LimitationProfile>>;

uint32_t classifyValueText(const std::string& text);
std::string limitationScopeName(int32_t scope);
std::string limitationOperationSymbol(uint32_t operation);
bool getNonEmptyAttribute(const AttributeMap* attributes, const std::string& name, std::string& value);
// Case-insensitive containment, else a search of the expression, else equality ignoring case.
bool matchesValue(const std::string& value, const std::string& substring, const ProfileRegex* regex, const std::string& expected);

// The entry named exactly, else the wildcard "*" entry, else none.
std::shared_ptr<LimitationProfile> findCodecProfile(const LimitationProfileMap& map, const std::string& name);
std::shared_ptr<LimitationProfile> findContainerProfile(const LimitationProfileMap& map, const std::string& name);
// Appends the "*" entry's limitations to every other entry.
void mergeWildcardCodecProfile(LimitationProfileMap& map);
void mergeWildcardContainerProfile(LimitationProfileMap& map);

ProfileLimitationPtr findLimitation(const LimitationList& list, int32_t scope, uint32_t operationMask, const std::string& name);
bool anyLimitationApplies(const LimitationList& list, int32_t scope, const AttributeMap* attributes, const std::string& prefix);
LimitationList filterApplicableLimitations(const LimitationList& candidates, const std::string& value, bool obtained);

class ClientProfileLimitationEngine {
public:
    static bool resolveIntegerValue(const LimitationList& list, int32_t& value, bool hasStart);
    static bool resolveDecimalValue(const LimitationList& list, double& value, bool hasStart);
    static bool resolveIntegerFromMedia(const LimitationList& list, const std::string& mediaValue, int32_t& value);
    static bool resolveDecimalFromMedia(const LimitationList& list, const std::string& mediaValue, double& value);
    static bool getDecimalAttribute(const AttributeMap* attributes, const std::string& name, double& value);
};

}  // namespace vorn::server

#pragma once
// Per-request additions to a client profile, sent as "+"-joined directives such as
// add-limitation(scope=videoCodec&scopeName=h264&type=upperBound&name=video.level&value=41).
// They are applied to a private copy; the shared profile never changes.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/decision/ClientProfile.h"

namespace vorn::server {

// The pieces of an absolute or relative URI; false when the text is not one.
struct UriParts {
    std::string scheme, host, port, path, query, fragment;
};
bool parseUriParts(const std::string& text, UriParts& parts);

// Name=value pairs joined by "&"; not valid when empty or when a piece is not exactly one pair.
struct QueryString {
    std::map<std::string, std::string> arguments;
    bool valid = false;

    static QueryString parse(const std::string& text);
};

bool getArgument(const std::map<std::string, std::string>& arguments, const std::string& name, std::string& value);
std::string getArgumentOrEmpty(const std::map<std::string, std::string>& arguments, const std::string& name);

enum ProfileType : int32_t { kVideoProfileType = 0, kMusicProfileType, kPhotoProfileType, kSubtitleProfileType };
enum LimitationTarget : int32_t {
    kVideoContainerTarget = 0,
    kMusicContainerTarget,
    kPhotoContainerTarget,
    kVideoCodecTarget,
    kVideoAudioCodecTarget,
    kMusicCodecTarget
};

bool parseProfileType(const std::string& text, int32_t& type);
bool parseLimitationTarget(const std::string& text, int32_t& target);

class ClientProfileExtraDirective {
public:
    virtual ~ClientProfileExtraDirective() = default;
    virtual void apply(ClientProfile& profile) const = 0;
};
using ClientProfileExtraDirectivePtr = std::shared_ptr<ClientProfileExtraDirective>;
using Arguments = std::map<std::string, std::string>;

class AddDirectPlayProfileDirective : public ClientProfileExtraDirective {
public:
    static ClientProfileExtraDirectivePtr create(const Arguments& arguments);
    void apply(ClientProfile& profile) const override;

    int32_t type = kVideoProfileType;
    std::string container, videoCodec, audioCodec, subtitleCodec;
};

class AddLimitationDirective : public ClientProfileExtraDirective {
public:
    static ClientProfileExtraDirectivePtr create(const Arguments& arguments);
    void apply(ClientProfile& profile) const override;

    int32_t target = kVideoContainerTarget;
    std::string scopeName;
    int32_t scope = kScopePart;
    uint32_t operation = kOperationMatch;
    std::string name, value, substring, regexText;
    bool hasValue = false;
    bool isRequired = false;
    bool replace = false;
};

class AddTranscodeTargetCodecDirective : public ClientProfileExtraDirective {
public:
    static ClientProfileExtraDirectivePtr create(const Arguments& arguments, bool append);
    void apply(ClientProfile& profile) const override;
    // Add puts new profiles at the front, Append at the back.
    virtual void insertProfile(std::vector<AudioVideoProfilePtr>& profiles, const AudioVideoProfilePtr& profile) const;

    int32_t type = kVideoProfileType;
    uint32_t context = kContextAll;
    std::string protocol;
    std::vector<std::string> audioCodecs;
    std::vector<std::string> subtitleCodecs;
};

class AppendTranscodeTargetCodecDirective : public AddTranscodeTargetCodecDirective {
public:
    void insertProfile(std::vector<AudioVideoProfilePtr>& profiles, const AudioVideoProfilePtr& profile) const override;
};

class AddTranscodeTargetDirective : public ClientProfileExtraDirective {
public:
    static ClientProfileExtraDirectivePtr create(const Arguments& arguments);
    void apply(ClientProfile& profile) const override;

    int32_t type = kVideoProfileType;
    uint32_t context = kContextAll;
    std::string protocol, container, videoCodec;
    std::vector<std::string> audioCodecs;
    std::vector<std::string> subtitleCodecs;
};

class AddSettingsDirective : public ClientProfileExtraDirective {
public:
    static ClientProfileExtraDirectivePtr create(const Arguments& arguments);
    void apply(ClientProfile& profile) const override;

    std::vector<std::pair<std::string, std::string>> settings;
};

// The most directives one request may carry; the rest are dropped with a warning.
inline constexpr std::size_t kMaxProfileExtraDirectives = 64;
// The most profiles one directive may leave in a list of the augmented profile.
inline constexpr std::size_t kMaxExtraProfiles = kMaxExpandedProfiles;

bool parseClientProfileExtras(const std::string& value, std::vector<ClientProfileExtraDirectivePtr>& directives);
bool parseClientProfileExtraDirective(const std::string& text, std::vector<ClientProfileExtraDirectivePtr>& directives);
// A copy of the profile with the directives applied in order.
ClientProfilePtr applyClientProfileExtras(const std::vector<ClientProfileExtraDirectivePtr>& directives, const ClientProfile& profile);

}  // namespace vorn::server

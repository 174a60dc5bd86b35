#pragma once
// Version numbers parsed from text ("major.minor.release.revision.build-tag"). compare answers
// -1 when the receiver is the greater version and 1 when it is the smaller: callers test
// "at least" as "not 1".

#include "platform/base/Object.h"
#include "platform/foundation/KeyedArchiver.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class VNKVersion : public platform::runtime::Object, public platform::foundation::Coding {
    VN_CLASS(VNKVersion, Object)

    static std::shared_ptr<VNKVersion> versionWithString(const std::string& text);
    explicit VNKVersion(const std::string& text);

    uint64_t majorNumber() const { return major_; }
    uint64_t minorNumber() const { return minor_; }
    uint64_t releaseNumber() const { return release_; }
    uint64_t revisionNumber() const { return revision_; }
    uint64_t buildNumber() const { return build_; }
    const std::optional<std::string>& SHA() const { return sha_; }
    const std::string& stringValue() const { return text_; }
    std::string shortStringValue() const;

    int compare(const VNKVersion& other) const;
    std::shared_ptr<VNKVersion> copy() const { return versionWithString(text_); }

    void encodeWithCoder(platform::foundation::KeyedArchiver& coder) const override;
    // Registers the archive factory (done once, on first use of versionWithString too).
    static void registerArchiving();

    std::string description() const override;

private:
    uint64_t major_ = 0, minor_ = 0, release_ = 0, revision_ = 0, build_ = 0;
    std::optional<std::string> sha_;
    std::string text_;
};

class VNKVersionRestrictor : public platform::runtime::Object {
    VN_CLASS(VNKVersionRestrictor, Object)

    static std::shared_ptr<VNKVersionRestrictor> restrictorWithReferenceVersion(std::shared_ptr<VNKVersion> version);
    explicit VNKVersionRestrictor(std::shared_ptr<VNKVersion> version) : referenceVersion_(std::move(version)) {}

    const std::shared_ptr<VNKVersion>& referenceVersion() const { return referenceVersion_; }
    // True when the reference version is greater than the app's own short version.
    bool shouldRestrict() const;

private:
    std::shared_ptr<VNKVersion> referenceVersion_;
};

#pragma once
// The one error value of the kit and app: a domain, a code and a user-info dictionary.

#include "platform/base/Value.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

inline const std::string LocalizedDescriptionKey = "NSLocalizedDescription";
inline const std::string UnderlyingErrorKey = "NSUnderlyingError";

class Error;
using ErrorPtr = std::shared_ptr<const Error>;

class Error {
public:
    Error(std::string domain, int64_t code, foundation::Dictionary userInfo = {}, ErrorPtr underlying = nullptr)
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)), underlying_(std::move(underlying)) {}

    static ErrorPtr make(std::string domain, int64_t code, foundation::Dictionary userInfo = {}, ErrorPtr underlying = nullptr) {
        return std::make_shared<const Error>(std::move(domain), code, std::move(userInfo), std::move(underlying));
    }

    const std::string& domain() const { return domain_; }
    int64_t code() const { return code_; }
    const foundation::Dictionary& userInfo() const { return userInfo_; }
    // The error under this one (the user info's underlying-error entry).
    const ErrorPtr& underlyingError() const { return underlying_; }
    // The user info's description text, else "The operation couldn’t be completed. (<domain> error <code>.)".
    std::string localizedDescription() const;
    std::string description() const;

    bool operator==(const Error& other) const { return domain_ == other.domain_ && code_ == other.code_; }

private:
    std::string domain_;
    int64_t code_;
    foundation::Dictionary userInfo_;
    ErrorPtr underlying_;
};

}  // namespace platform

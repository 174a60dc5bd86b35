#pragma once
// The app bundle's information dictionary and version keys.

#include "platform/base/Value.h"

#include <optional>
#include <string>

platform::foundation::Dictionary VNKInfoDictionary();
std::optional<std::string> VNKAppVersionString();
std::optional<std::string> VNKBundleVersion();
std::optional<std::string> VNKBuildNumber();
std::optional<std::string> VNKBuildBranch();

#pragma once
// Uniform type identifiers for the media kinds a camera roll holds: one table maps each type to
// its preferred file-name extension and MIME type, and back.

#include <optional>
#include <string>

namespace platform::photos {

inline constexpr const char* UTTypeJPEG = "public.jpeg";
inline constexpr const char* UTTypePNG = "public.png";
inline constexpr const char* UTTypeQuickTimeMovie = "com.apple.quicktime-movie";
inline constexpr const char* UTTypeMPEG4 = "public.mpeg-4";
inline constexpr const char* UTTypeAppleM4V = "com.apple.m4v-video";

bool UTTypeEqual(const std::string& a, const std::string& b);
// The MIME type of a type identifier; nothing for an unknown one.
std::optional<std::string> UTTypePreferredMIMEType(const std::string& uti);
// The type identifier a file-name extension (any case) stands for; nothing when unknown.
std::optional<std::string> UTTypePreferredIdentifierForExtension(const std::string& extension);
// The preferred extension of a type identifier; nothing when unknown.
std::optional<std::string> UTTypePreferredExtension(const std::string& uti);

}  // namespace platform::photos

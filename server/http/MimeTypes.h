#pragma once
// The fixed table of file-name extensions and MIME types. Lookups ignore case; the first
// matching row wins, so the table order decides which extension a shared type gives back.
#include <string>

namespace vorn::server {

// Extension without the dot; "application/octet-stream" when unknown.
std::string getMimeTypeForExtension(const std::string& extension);
// "bin" when unknown.
std::string getExtensionForMimeType(const std::string& mimeType);

}  // namespace vorn::server

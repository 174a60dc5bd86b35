#pragma once
// Telling a file that is really missing from one behind a link that leads to no file for now (a
// disk not mounted, a folder moved away). Taken for missing, the second would be made anew and
// written over the link, replacing what the user keeps behind it for good.

#include <string>

namespace platform::runtime {

// Whether path itself is a symbolic link, whatever it leads to. A path that cannot be looked at
// is none. Asked once no file was found at path, it tells a link to no file.
bool isSymbolicLink(const std::string& path);

}  // namespace platform::runtime

#pragma once

#include <string>

// Files that are there but could not be read at their last read (no descriptor left, an I/O
// error). Whoever read one got nothing and starts from defaults: written then, those would replace
// what the file holds. One record for the process, as several owners may stand for one file.
class VNKUnreadFiles {
public:
    // After each read of `path`: whether it gave the file's bytes (or found no file).
    static void noteRead(const std::string& path, bool read);
    static bool isUnread(const std::string& path);
};

#include <gtest/gtest.h>

#include "server/http/MimeTypes.h"
#include "tests/support/ScopedLocale.h"

using namespace vorn::server;

TEST(MimeTypes, ExtensionToTypeIgnoresCaseAndNothingElse) {
    const std::pair<const char*, const char*> cases[] = {
        {"mp3", "audio/mpeg"},
        {"MP3", "audio/mpeg"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"Mkv", "video/x-matroska"},
        {"ts", "video/MP2T"},
        {"htm", "text/html"},
        {"svg", "image/svg+xml"},
        {"m3u8", "application/vnd.apple.mpegurl"},
        {"", "application/octet-stream"},
        {".mp3", "application/octet-stream"},
        {"mp3x", "application/octet-stream"},
        {"mp", "application/octet-stream"},
        {" mp3", "application/octet-stream"},
    };
    for (const auto& [ext, type] : cases) EXPECT_EQ(getMimeTypeForExtension(ext), type) << ext;
}

TEST(MimeTypes, TypeToExtensionTakesTheFirstRow) {
    const std::pair<const char*, const char*> cases[] = {
        {"video/mp4", "mp4"},  {"image/jpeg", "jpe"}, {"video/MP2T", "ts"},     {"video/mp2t", "ts"},
        {"audio/mpeg", "mpa"}, {"TEXT/HTML", "htm"},  {"image/svg+xml", "svg"}, {"text/html; charset=utf-8", "bin"},
        {"", "bin"},           {"video", "bin"},
    };
    for (const auto& [type, ext] : cases) EXPECT_EQ(getExtensionForMimeType(type), ext) << type;
}

TEST(MimeTypes, ExtensionCaseIgnoresTheProcessLocale) {
    vorn::test::ScopedGlobalLocale turkish(vorn::test::ScopedGlobalLocale::turkishCase());
    EXPECT_EQ(getMimeTypeForExtension("AVI"), "video/x-msvideo");
    EXPECT_EQ(getMimeTypeForExtension("avi"), "video/x-msvideo");
    EXPECT_EQ(getMimeTypeForExtension("DIVX"), "video/x-msvideo");
}

#pragma once
// Small encoded images made for photo tests, and the reading back of what a server answered.
// The including program links FreeImage (the server library brings it).
#include <FreeImage.h>

#include <mutex>
#include <string>

namespace vorn::test {

// A width x height image in opaque red, or (alpha, PNG only) transparent on its left half.
inline std::string encodedTestImage(int width, int height, bool png, bool alpha = false) {
    static std::once_flag once;
    std::call_once(once, [] { FreeImage_Initialise(FALSE); });
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, png ? 32 : 24);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            RGBQUAD colour{0, 0, 255, static_cast<BYTE>(alpha && x < width / 2 ? 0 : 255)};
            FreeImage_SetPixelColor(bitmap, x, y, &colour);
        }
    FIMEMORY* memory = FreeImage_OpenMemory();
    FreeImage_SaveToMemory(png ? FIF_PNG : FIF_JPEG, bitmap, memory, 0);
    BYTE* bytes = nullptr;
    DWORD size = 0;
    FreeImage_AcquireMemory(memory, &bytes, &size);
    std::string out(reinterpret_cast<const char*>(bytes), size);
    FreeImage_CloseMemory(memory);
    FreeImage_Unload(bitmap);
    return out;
}

struct DecodedTestImage {
    FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
    int width = 0, height = 0;
    RGBQUAD pixel{};  // at (1, 1), on the left edge
};

inline DecodedTestImage decodeTestImage(const std::string& bytes) {
    DecodedTestImage out;
    FIMEMORY* memory = FreeImage_OpenMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())), static_cast<DWORD>(bytes.size()));
    out.format = FreeImage_GetFileTypeFromMemory(memory, 0);
    if (FIBITMAP* bitmap = out.format == FIF_UNKNOWN ? nullptr : FreeImage_LoadFromMemory(out.format, memory, 0)) {
        out.width = static_cast<int>(FreeImage_GetWidth(bitmap));
        out.height = static_cast<int>(FreeImage_GetHeight(bitmap));
        FreeImage_GetPixelColor(bitmap, 1, 1, &out.pixel);
        FreeImage_Unload(bitmap);
    }
    FreeImage_CloseMemory(memory);
    return out;
}

}  // namespace vorn::test

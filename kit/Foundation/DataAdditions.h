#pragma once
// The kit's additions to data, arrays, dictionaries, bundles and the file manager: zlib streams,
// hexadecimal text, header and query texts, a random element, the kit's resource bundle, and
// making sure a folder exists.

#include "platform/base/Value.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Arrays
platform::foundation::Value vnk_anyObject(const platform::foundation::Array& array);
// Ascending by compare: numbers with numbers, strings with strings, dates with dates. Other
// pairs log the assertion and keep their relative order.
platform::foundation::Array vnk_sortedArrayByComparingObjects(const platform::foundation::Array& array);
// Values are immutable and shared, so a copy is already deep: nested collections of the copy
// never change with the source. Kept for the callers' vocabulary.
platform::foundation::Array vnk_deepCopy(const platform::foundation::Array& array);
platform::foundation::Array vnk_mutableDeepCopy(const platform::foundation::Array& array);
void vnk_insertObjectsAtBeginningOfArray(platform::foundation::Array& receiver, const platform::foundation::Array& objects);

// Bundles: the "VornKit.bundle" resource of the main bundle, looked up once (null when missing).
std::shared_ptr<platform::foundation::Bundle> vornKitBundle();
// Forgets the looked-up kit bundle (tests that change the main bundle).
void vnk_resetVornKitBundle();

// Data
std::optional<std::string> vnk_utf8String(const platform::foundation::Data& data);
platform::foundation::Data vnk_dataSubsetFromOffset(const platform::foundation::Data& data, uint64_t offset);
std::string vnk_hexString(const platform::foundation::Data& data);
std::optional<platform::foundation::Data> vnk_compressedData(const platform::foundation::Data& data);
std::optional<platform::foundation::Data> vnk_decompressedData(const platform::foundation::Data& data);
// The block sees each output piece in a reused buffer: copy what you keep.
using VNKDataPieceBlock = std::function<void(const uint8_t* bytes, size_t length)>;
bool deflate(const platform::foundation::Data& data, const VNKDataPieceBlock& block);
bool inflate(const platform::foundation::Data& data, const VNKDataPieceBlock& block);

// Dictionaries
std::string vnk_HTTPHeadersStringValue(const platform::foundation::Dictionary& dictionary);
std::string vnk_queryStringValue(const platform::foundation::Dictionary& dictionary);
platform::foundation::Dictionary vnk_deepCopy(const platform::foundation::Dictionary& dictionary);
platform::foundation::Dictionary vnk_mutableDeepCopy(const platform::foundation::Dictionary& dictionary);

// File manager
bool vnk_ensureDirectoryExistsAtPath(platform::foundation::FileManager& fileManager, const std::string& path,
                                     platform::ErrorPtr* outError = nullptr);
bool vnk_ensureDirectoryExistsAtURL(platform::foundation::FileManager& fileManager, const platform::foundation::URL& url,
                                    platform::ErrorPtr* outError = nullptr);

// The characters allowed in a URL path and in a URL query.
bool VNKURLPathAllowedCharacter(unsigned char c);
bool VNKURLQueryAllowedCharacter(unsigned char c);

#pragma once
// The account service's XML answers as a document: the response object carries the body as
// data or text. An empty handle when it holds no parseable XML.

#include "platform/base/Value.h"
#include "platform/foundation/XMLDocument.h"

inline platform::foundation::XMLDocument VNKXMLDocumentFromResponseObject(const platform::foundation::Value& responseObject) {
    if (auto data = responseObject.data()) return platform::foundation::XMLDocument::documentWithData(*data);
    if (auto text = responseObject.string()) return platform::foundation::XMLDocument::documentWithXMLString(*text);
    return {};
}

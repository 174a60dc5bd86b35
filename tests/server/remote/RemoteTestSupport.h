#pragma once
// Remote objects made straight from XML text, without a server in between.
#include <memory>
#include <string>

#include "server/remote/RemoteObjects.h"
#include "server/remote/RemoteXml.h"
#include "server/runtime/XmlDocument.h"

namespace vorn::test {

using namespace vorn::server;

// The first child element of the root of the given XML.
inline XmlNodePtr firstElementOf(const std::shared_ptr<XmlDocument>& document) { return document->getRootNode()->getChildElements().at(0); }

// An item read from "<MediaContainer ...>element</MediaContainer>"; the container carries the
// given attributes text.
struct ParsedItem {
    explicit ParsedItem(const std::string& element, const std::string& containerAttributes = "")
        : document(std::make_shared<XmlDocument>("<MediaContainer " + containerAttributes + ">" + element + "</MediaContainer>", false)),
          container(std::make_shared<VornContainer>(nullptr, "http://127.0.0.1:1/library/sections/1/all")) {
        for (auto& [name, value] : xmlAttributes(*document->getRootNode())) container->setProperty(name, value);
        XmlNodePtr node = firstElementOf(document);
        item = std::make_shared<VornItem>(nullptr, getItemType(*container, *node), container->url, *node);
    }
    std::shared_ptr<XmlDocument> document;
    VornContainerPtr container;
    VornItemPtr item;
};

}  // namespace vorn::test

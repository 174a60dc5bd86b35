#pragma once
// What the remote objects read from an element beyond XmlNode's own accessors: its name and the
// whole list of its attributes.
#include <string>
#include <utility>
#include <vector>

namespace vorn::server {

class XmlNode;

std::string xmlElementName(const XmlNode& element);
// In document order; an attribute without a value gives an empty text.
std::vector<std::pair<std::string, std::string>> xmlAttributes(const XmlNode& element);

}  // namespace vorn::server

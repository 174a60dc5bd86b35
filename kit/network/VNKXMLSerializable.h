#pragma once
// Anything that writes itself as one XML element, so requests can carry it as their body without
// knowing the model classes behind it.

#include "platform/foundation/XMLDocument.h"

class VNKXMLSerializable {
public:
    virtual ~VNKXMLSerializable() = default;
    virtual platform::foundation::XMLElement XMLElement() const = 0;
};

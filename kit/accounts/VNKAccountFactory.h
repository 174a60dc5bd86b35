#pragma once
// Accounts from the account service's user element: the attributes and children the account
// keeps, with their update rules (some replace only when present, some always).

#include "kit/servers/VNKAccountManager.h"
#include "platform/foundation/XMLDocument.h"

#include <memory>

class VNKAccountFactory {
public:
    virtual ~VNKAccountFactory() = default;
    virtual std::shared_ptr<VNKAccount> accountWithXMLElement(const platform::foundation::XMLElement& element) = 0;
};

// Nothing (after the assertion) for an element without a non-zero numeric "id".
std::shared_ptr<VNKAccount> VNKAccountWithXMLElement(const platform::foundation::XMLElement& element);
void VNKAccountUpdateValuesWithXMLElement(VNKAccount& account, const platform::foundation::XMLElement& element);
// A new account holding the account's values updated by the element as the function above does,
// the account itself untouched: other threads may be reading it.
std::shared_ptr<VNKAccount> VNKAccountUpdatedWithXMLElement(const VNKAccount& account, const platform::foundation::XMLElement& element);

class VNKDefaultAccountFactory : public VNKAccountFactory {
public:
    std::shared_ptr<VNKAccount> accountWithXMLElement(const platform::foundation::XMLElement& element) override {
        return VNKAccountWithXMLElement(element);
    }
};

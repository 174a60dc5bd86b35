#include "kit/accounts/VNKAccountFactory.h"

#include "kit/model/VNKAccountModels.h"
#include "platform/runtime/Assert.h"

#include <charconv>

namespace {

std::vector<platform::foundation::XMLElement> accountChildren(const platform::foundation::XMLElement& element, const std::string& list,
                                                              const std::string& item) {
    std::vector<platform::foundation::XMLElement> found;
    for (const auto& group : element.elementsForName(list))
        for (const auto& child : group.elementsForName(item)) found.push_back(child);
    return found;
}

int64_t accountIdentifierOf(const std::string& text) {
    int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    return value;
}

}  // namespace

void VNKAccountUpdateValuesWithXMLElement(VNKAccount& account, const platform::foundation::XMLElement& element) {
    auto keep = [&](const char* attribute, std::optional<std::string>& field) {
        if (auto value = element.attributeForName(attribute)) field = *value;
    };
    keep("cloudSyncDevice", account.cloudSyncDevice);
    account.hashedPIN = element.attributeForName("pin");
    keep("email", account.email);
    if (auto iden = element.attributeForName("id")) account.iden = accountIdentifierOf(*iden);
    keep("queueEmail", account.queueEmail);
    keep("queueUid", account.queueUid);
    keep("thumb", account.thumb);
    keep("username", account.username);
    account.belongsToHome = element.attributeForName("home") == std::optional<std::string>("1");
    account.roles.clear();
    for (const auto& role : accountChildren(element, "roles", "role"))
        if (auto iden = role.attributeForName("id")) account.roles.push_back(*iden);
    std::vector<std::shared_ptr<VNKContentProviderReference>> providers;
    for (const auto& provider : accountChildren(element, "content_providers", "content_provider"))
        if (auto reference = VNKModel::createWithXMLElement<VNKContentProviderReference>(provider)) providers.push_back(reference);
    account.contentProviders = std::move(providers);
}

std::shared_ptr<VNKAccount> VNKAccountUpdatedWithXMLElement(const VNKAccount& account, const platform::foundation::XMLElement& element) {
    auto updated = std::make_shared<VNKAccount>();
    updated->iden = account.iden;
    updated->username = account.username;
    updated->email = account.email;
    updated->thumb = account.thumb;
    updated->queueEmail = account.queueEmail;
    updated->queueUid = account.queueUid;
    updated->cloudSyncDevice = account.cloudSyncDevice;
    updated->hashedPIN = account.hashedPIN;
    updated->belongsToHome = account.belongsToHome;
    updated->roles = account.roles;
    updated->contentProviders = account.contentProviders;
    VNKAccountUpdateValuesWithXMLElement(*updated, element);
    return updated;
}

std::shared_ptr<VNKAccount> VNKAccountWithXMLElement(const platform::foundation::XMLElement& element) {
    auto account = std::make_shared<VNKAccount>();
    VNKAccountUpdateValuesWithXMLElement(*account, element);
    VNK_ASSERT(account->username.has_value(), "Accounts must have a username after initialization");
    if (account->iden == 0) {
        VNK_ASSERT(false, "Accounts must have an ID after initialization");
        return nullptr;
    }
    return account;
}

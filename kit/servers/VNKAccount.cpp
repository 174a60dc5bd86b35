#include "kit/servers/VNKAccountManager.h"

#include <algorithm>

using platform::foundation::Array;
using platform::foundation::Value;

bool VNKAccount::hasRole(const std::string& role) const { return std::find(roles.begin(), roles.end(), role) != roles.end(); }

void VNKAccount::encodeWithCoder(platform::foundation::KeyedArchiver& coder) const {
    auto text = [&](const std::optional<std::string>& value, const char* key) {
        if (value) coder.encodeObjectForKey(Value(*value), key);
    };
    text(cloudSyncDevice, "cloudSyncDevice");
    text(email, "email");
    text(hashedPIN, "hashedPIN");
    coder.encodeInt64ForKey(iden, "iden");
    text(queueEmail, "queueEmail");
    text(queueUid, "queueUid");
    Array list;
    for (const auto& role : roles) list.push_back(Value(role));
    coder.encodeObjectForKey(Value(std::move(list)), "roles");
    coder.encodeBoolForKey(belongsToHome, "belongsToHome");
    text(thumb, "thumb");
    text(username, "username");
}

std::shared_ptr<VNKAccount> VNKAccount::decodeWithCoder(platform::foundation::KeyedUnarchiver& coder) {
    auto account = std::make_shared<VNKAccount>();
    account->cloudSyncDevice = coder.decodeStringForKey("cloudSyncDevice");
    account->email = coder.decodeStringForKey("email");
    account->hashedPIN = coder.decodeStringForKey("hashedPIN");
    account->iden = coder.decodeInt64ForKey("iden");
    account->queueEmail = coder.decodeStringForKey("queueEmail");
    account->queueUid = coder.decodeStringForKey("queueUid");
    Value roles = coder.decodeObjectForKey("roles");
    if (auto list = roles.array()) {
        for (const auto& role : *list)
            if (auto text = role.string()) account->roles.push_back(*text);
    }
    account->belongsToHome = coder.decodeBoolForKey("belongsToHome");
    account->thumb = coder.decodeStringForKey("thumb");
    account->username = coder.decodeStringForKey("username");
    return account;
}

void VNKAccount::registerArchiveClass() {
    if (platform::foundation::KeyedUnarchiver::isClassRegistered("VNKAccount")) return;
    platform::foundation::KeyedUnarchiver::registerClass(
        "VNKAccount", [](platform::foundation::KeyedUnarchiver& coder) { return VNKAccount::decodeWithCoder(coder); });
}

// A section's own settings, listed as synthetic preferences, and the task that switches
// index generation off for a section.
#include "server/Library/LibrarySection.h"

#include "server/Library/MediaItem.h"
#include "server/database/Database.h"
#include "server/runtime/Log.h"
#include "server/runtime/Preferences.h"

namespace vorn::server {

namespace {

struct SettingRule {
    const char* key;
    bool defaultValue;
    bool (*appliesTo)(int sectionType);
};

const SettingRule kSettings[] = {
    {SectionSettings::kIncludeInGlobal, true, [](int) { return true; }},
    {SectionSettings::kEnableCinemaTrailers, true, [](int type) { return type == 1; }},
    {SectionSettings::kEnableBIFGeneration, true, [](int type) { return type == 1 || type == 2; }},
    {SectionSettings::kRespectTags, false, [](int type) { return type == 8; }},
};

}  // namespace

void LibrarySection::addPreferences(std::vector<std::shared_ptr<Preference>>& list, int sectionType, const LibrarySection* section) {
    for (const SettingRule& rule : kSettings) {
        if (!rule.appliesTo(sectionType)) continue;
        const bool value = section ? section->user_fields.getBool(SectionSettings::kGroup, rule.key, rule.defaultValue) : rule.defaultValue;
        list.push_back(std::make_shared<PreferenceSynthetic>(rule.key, rule.defaultValue, value));
    }
}

void LibrarySection::serializePreferences(std::vector<std::shared_ptr<Preference>>& list) const {
    addPreferences(list, section_type, this);
}

void LibrarySection::deleteIndexes(int sectionId) {
    logMessage(LOG_LEVEL_DEBUG, "delete indexes in section %d", sectionId);
    Database db;
    // The save writes the whole row: it is read under the same transaction lock, so that a
    // setting a client stores meanwhile is not put back as it was.
    bool found = false;
    DATABASE_TRANSACTION_BEGIN(db)
    auto section = find(db, sectionId);
    found = section != nullptr;
    if (found) {
        section->user_fields.setBool(SectionSettings::kGroup, SectionSettings::kEnableBIFGeneration, false);
        section->save(db);
    }
    DATABASE_TRANSACTION_END()
    if (!found) return;
    for (const auto& media : MediaItem::findWithPartsInSection(db, sectionId)) media->deleteIndexFiles(db);
}

}  // namespace vorn::server

// The attributes an item computes for its element, and the titles of untitled items.
#include <boost/locale/format.hpp>
#include <cstdio>

#include "server/Library/LibraryHooks.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/MetadataRelation.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Text.h"
#include "server/database/Database.h"
#include "server/runtime/Preferences.h"
#include "server/runtime/Translator.h"
#include "server/serialization/SerializationFormatter.h"
#include "server/serialization/SerializationRequest.h"

namespace vorn::server {

namespace {

// Turns one item into the attributes of its serialized element, and makes up a title for seasons
// and episodes that have none. Serializing wraps the formatter in a small writer that gives way to
// the item's stored attributes, then works through keys, titles, indexes, ratings, images,
// durations, counts and dates. Several values fall back from the item to its parent or
// grandparent, so those fields, the account's setting and the media list need to be filled
// beforehand. A database is opened here only to find an extra's owner or to count the leaves of
// types 3 and 9. Unset values, such as -1, empty text or a zero year, mostly leave their attribute
// out.
constexpr const char* kItemUrlPrefix = "/library/metadata/";

// tm_year counts from 1900, so a zeroed date reads as unset, and so does any date in 1900.
bool isUnsetDate(const std::tm& date) { return date.tm_year == 0; }

// Dates are local calendar times; -1 when one does not convert.
int64_t elementDateSeconds(const std::tm& date) {
    // mktime normalizes the structure it is given, so it works on a copy and the item's date stays
    // as it was.
    std::tm copy = date;
    return static_cast<int64_t>(std::mktime(&copy));
}

// The time stamp that image URLs carry: the updated-at seconds, else the added-at ones.
std::string imageStamp(const std::tm& added, const std::tm& updated) {
    // When neither date converts, the stamp is the text "-1".
    int64_t seconds = elementDateSeconds(updated);
    if (seconds == -1) seconds = elementDateSeconds(added);
    return std::to_string(seconds);
}

std::string oneDecimal(double value) { return formatString("%.1f", value); }

std::string translatedWithNumber(const char* message, int number, const std::locale& locale) {
    // The number fills the {1} placeholder of the translated message, so a translation may put it
    // anywhere in the phrase.
    return (boost::locale::format(translate(message, locale)) % number).str(locale);
}

// Writes each attribute through the formatter unless the item's stored attributes name it.
class ElementWriter {
public:
    // The writer keeps references to the item and to the caller's pointer, so it must not outlive
    // either of them.
    ElementWriter(const MetadataItem& item, const std::shared_ptr<SerializationFormatter>& formatter) : item_(item), f_(formatter) {}

    void text(const char* name, const std::string& value) { put(name, f_->formatString(value)); }
    void integer(const char* name, int value) { put(name, f_->formatInt(value)); }
    void integer64(const char* name, int64_t value) { put(name, f_->formatLongLong(value)); }
    void textIfAny(const char* name, const std::string& value) {
        if (!value.empty()) text(name, value);
    }

private:
    void put(const char* name, const std::string& formatted) {
        // Only the item's stored attributes are checked, not what was written before, so writing
        // one name twice is not caught here.
        if (!item_.hasAttribute(name)) f_->writeAttribute(name, formatted);
    }

    const MetadataItem& item_;
    const std::shared_ptr<SerializationFormatter>& f_;
};

}  // namespace

// A stored title wins. Otherwise type 3 gives "Specials" for index 0 and "Season 2" for index 2,
// and type 4 gives "Episode 7" for index 7, or a title from its air date when the index is
// negative.
std::string MetadataItem::getElementTitle(const std::locale& locale) const {
    if (!title.empty()) return title;
    if (metadata_type == 3) {
        if (index == 0) return translate("Specials", locale);
        // -1 is how a missing number reads; as a number it would title the season "Season -1".
        return index > 0 ? translatedWithNumber("Season {1}", index, locale) : translate("Season", locale);
    }
    // Other types hand back their empty title, which the caller has to expect.
    if (metadata_type != 4) return title;
    // Zero is an ordinary number here, giving "Episode 0", whereas a season 0 has a title of its
    // own.
    if (index >= 0) return translatedWithNumber("Episode {1}", index, locale);
    if (isUnsetDate(originally_available_at)) return translate("Episode", locale);
    // The date goes into the message as finished text, so 5 March becomes "03-05". The ftime flag
    // in the message applies to numbers and leaves text alone.
    char monthDay[16];
    std::strftime(monthDay, sizeof monthDay, "%m-%d", &originally_available_at);
    return (boost::locale::format(translate("Episode {1,ftime='%m-%d'}", locale)) % std::string(monthDay)).str(locale);
}

void MetadataItem::serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {
    const SerializationRequest& request = formatter->request();
    const int type = metadata_type;
    ElementWriter w(*this, formatter);
    auto ownImage = [&](const char* kind, const std::string& stored) { return buildImageUrl(kind, stored); };
    // A parent's image URL is built from the parent's id and dates, not the item's, so a change to
    // the parent shows in the stamp.
    auto parentImage = [&](const char* kind, const std::string& stored) {
        return timestampedImageUrl(parent_id, kind, stored, parent.addedAt, parent.updatedAt, kItemUrlPrefix);
    };
    auto grandparentImage = [&](const char* kind, const std::string& stored) {
        return timestampedImageUrl(grandparent.id, kind, stored, added_at, grandparent.updatedAt, kItemUrlPrefix);
    };

    // An id of -1 marks an item without a row, which has nothing to be addressed by.
    if (id != -1) {
        w.integer("ratingKey", id);
        w.text("key", buildKey());
    }
    if (parent_id != -1) w.integer("parentRatingKey", parent_id);
    if (grandparent.id != -1) w.integer("grandparentRatingKey", grandparent.id);
    // The guid is held back in any other state of the user fields, except for type 15, which
    // carries it regardless.
    if (userFieldsState == UserFieldsClean || type == 15) w.text("guid", guid);
    w.textIfAny("studio", studio.empty() ? grandparent.studio : studio);
    w.text("type", metadataTypeName(type));
    const std::string elementTitle = getElementTitle(request.answerLocale());
    // Type 17 leaves out an empty title, while the other types write the attribute even when it is
    // empty.
    if (!elementTitle.empty() || type != 17) w.text("title", elementTitle);
    // The comparison is with the stored title, not the made-up one, so an untitled season with a
    // sort title still writes it.
    if (type == 17 || (!title_sort.empty() && title_sort != title)) w.text("titleSort", title_sort);
    if (grandparent.id > 0) w.text("grandparentKey", kItemUrlPrefix + std::to_string(grandparent.id));
    if (parent_id > 0) w.text("parentKey", kItemUrlPrefix + std::to_string(parent_id));
    w.textIfAny("grandparentTitle", grandparent.title);
    w.textIfAny("parentTitle", parent.title);
    w.textIfAny("originalTitle", original_title);
    w.textIfAny("parentSummary", parent.summary);
    w.textIfAny("contentRating", content_rating.empty() ? grandparent.contentRating : content_rating);
    // This is a plain, case-sensitive substring search: "tagline,summary" drops the summary, while
    // "parentSummary" does not match because of its capital S.
    if (request.parameterValue("excludeFields").find("summary") == std::string::npos && (!summary.empty() || type != 17))
        w.text("summary", summary);
    if (index >= 0 && type != 1 && type != 15 && type != 16) w.integer("index", index);
    if (type == 14) w.text("composite", kItemUrlPrefix + std::to_string(id) + "/composite/" + imageStamp(added_at, updated_at));
    // Type 15 reuses two columns: index holds the smart flag and absolute_index the playlist type.
    // That is why the general index attribute above leaves this type out.
    if (type == 15) {
        w.integer("smart", index);
        w.text("playlistType", playlistTypeName(absolute_index));
        w.text("composite", "/playlists/" + std::to_string(id) + "/composite/" + imageStamp(added_at, updated_at));
    }

    // Type 17 prefers its own absolute_index, from 0 up, and falls back to the parent's index.
    // Type 10 uses only its own, from 1 up: with absolute_index 0 and a parent index of 5 nothing
    // is written. The remaining types, except 1 and 9, take the parent's.
    if (type == 17) {
        if (absolute_index >= 0)
            w.integer("parentIndex", absolute_index);
        else if (parent.index >= 0)
            w.integer("parentIndex", parent.index);
    } else if (type == 10) {
        if (absolute_index >= 1) w.integer("parentIndex", absolute_index);
    } else if (type != 1 && type != 9 && parent.index >= 0) {
        w.integer("parentIndex", parent.index);
    }
    // Negative means unrated. A rating of zero is a real value and is written as "0.0".
    if (rating >= 0.0) w.text("rating", oneDecimal(rating));
    if (audience_rating >= 0.0) w.text("audienceRating", oneDecimal(audience_rating));
    if (rating_count >= 0) w.integer("ratingCount", rating_count);

    if (setting) {
        if (setting->rating >= 0.0) w.text("userRating", oneDecimal(setting->rating));
        // Both tests count: without the first, a negative preference would let an offset of 0
        // through. The limit itself is excluded, so an offset equal to the preference is not
        // written.
        if (setting->view_offset > 0 && setting->view_offset > Preferences::instance()->getInt("MinimumProgressTime"))
            w.integer("viewOffset", setting->view_offset);
        if (setting->view_count > 0) w.integer("viewCount", setting->view_count);
        const int64_t lastViewed = elementDateSeconds(setting->last_viewed_at);
        // Requiring a positive value also drops the -1 of a date that does not convert.
        if (!isUnsetDate(setting->last_viewed_at) && lastViewed > 0) w.integer64("lastViewedAt", lastViewed);
    }
    // The parent's year goes out under its own name, so a reader can tell it from the item's year.
    if (year != -1)
        w.integer("year", year);
    else if (parent.year != -1)
        w.integer("parentYear", parent.year);
    w.textIfAny("tagline", tagline);

    // An item without a thumb of its own shows its parent's; the art below goes one step further,
    // to the grandparent.
    w.textIfAny("thumb", user_thumb_url.empty() ? parentImage("thumb", parent.thumb) : ownImage("thumb", user_thumb_url));
    std::string art = ownImage("art", user_art_url);
    if (art.empty()) art = parentImage("art", parent.art);
    if (art.empty()) art = grandparentImage("art", grandparent.art);
    // An extra shown on its own borrows its owner's background unless it has one of its own;
    // inside another item's list the owner is the item around it, so the lookup is skipped.
    if (user_art_url.empty() && extra_data.has("ex", "extraType") && !formatter->nestedList()) {
        // An owner that is found replaces the art outright, even a parent's image chosen above.
        // Without an owner, that image stays.
        Database db;
        if (auto owner = MetadataRelation::findOwner(db, id))
            art = timestampedImageUrl(owner->id, "art", owner->user_art_url, owner->added_at, owner->updated_at, kItemUrlPrefix);
    }
    w.textIfAny("art", art);
    w.textIfAny("parentThumb", parentImage("thumb", parent.thumb));
    w.textIfAny("grandparentThumb", grandparentImage("thumb", grandparent.thumb));
    w.textIfAny("grandparentArt", grandparentImage("art", grandparent.art));
    w.textIfAny("banner", ownImage("banner", user_banner_url));
    // At most one theme is written, from the nearest level that has one, and the attribute's name
    // tells which level that was.
    if (!user_music_url.empty())
        w.text("theme", ownImage("theme", user_music_url));
    else if (!parent.music.empty())
        w.text("parentTheme", parentImage("theme", parent.music));
    else if (!grandparent.music.empty())
        w.text("grandparentTheme", grandparentImage("theme", grandparent.music));
    if (play_queue_generator_id != -1) w.integer("playlistItemID", play_queue_generator_id);

    // The first version's duration counts before the item's own. When extra_data marks the item's
    // duration as seconds, it is turned into milliseconds, 5400 becoming 5400000; widening before
    // the multiplication keeps a long duration from overflowing an int.
    if (!media.empty() && media.front()->duration >= 1)
        w.integer("duration", media.front()->duration);
    else if (extra_data.has("pv", "durationInSeconds") && duration > 0)
        w.integer64("duration", static_cast<int64_t>(duration) * 1000);
    else if (duration > 0)
        w.integer("duration", duration);
    if (!isUnsetDate(originally_available_at)) {
        char day[32];
        // tm counts years from 1900 and months from 0, so 115, 2 and 5 become "2015-03-05".
        std::snprintf(day, sizeof day, "%d-%02d-%02d", originally_available_at.tm_year + 1900, originally_available_at.tm_mon + 1,
                      originally_available_at.tm_mday);
        w.text("originallyAvailableAt", day);
    }

    // A count already set on the item is used as it is. Otherwise type 2 asks the shared cache,
    // while types 3 and 9 run count queries for each item, and only when includeLeafCounts asks
    // for them.
    if (leafCount != -1) {
        w.integer("leafCount", leafCount);
    } else if (type == 2) {
        LeafCountCache* counts = LeafCountCache::instance();
        w.integer("leafCount", counts->getLeafCount(id));
        w.integer("viewedLeafCount", counts->getViewedLeafCount(id, request.requestAccountID()));
        w.integer("childCount", counts->getChildCount(id));
    } else if ((type == 3 || type == 9) && includeLeafCounts) {
        Database db;
        w.integer("leafCount", getLeafCount(db));
        w.integer("viewedLeafCount", getViewedLeafCount(db, request.requestAccountID()));
    }
    if (type == 15) w.integer("leafCount", media_item_count);
    const int64_t added = elementDateSeconds(added_at);
    const int64_t updated = elementDateSeconds(updated_at);
    if (!isUnsetDate(added_at) && added > 0) w.integer64("addedAt", added);
    if (!isUnsetDate(updated_at) && updated > 0) w.integer64("updatedAt", updated);
    if (!isUnsetDate(deleted_at)) {
        // An item counts as deleted only when each of its versions is; one version left keeps the
        // attribute out. With no media loaded the loop changes nothing, so the item's own date
        // decides.
        bool allMediaDeleted = true;
        for (const auto& version : media) allMediaDeleted = allMediaDeleted && !isUnsetDate(version->deleted_at);
        if (allMediaDeleted) w.text("deletedAt", std::to_string(elementDateSeconds(deleted_at)));
    }
}

}  // namespace vorn::server

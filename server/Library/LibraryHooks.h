#pragma once
// The neighbours the library models call into: relations, the item caches, the library
// timeline and playlist clean-up. Each is the smallest form behind its real name until the
// subsystem that owns it grows it.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorn::server {

class Database;
class LibrarySection;

namespace MetadataRelation {
// Destroys the media of the items related to the item, then its relation rows.
void destroyRelatedMedia(Database& db, int itemId);
// Removes the related items of a section's items with their media, and the relation rows.
void destroyForSection(Database& db, int sectionId);
// The relation type of a related item, -1 for none; for the relations code still to come.
int relationTypeOf(Database& db, int itemId);
}  // namespace MetadataRelation

class LeafCountCache {
public:
    static LeafCountCache* instance();
    void clear();
    int clearCount() const { return clears_; }

private:
    int clears_ = 0;
};

class QueryIdCache {
public:
    static void clear();
    static int clearCount();
};

// The content restrictions of managed accounts: per account and metadata type, a filter string
// that every listing for that account is narrowed by. The cloud-account manager fills it from
// the account service's list of shared users.
class RestrictionFilters {
public:
    static RestrictionFilters* instance();
    // The empty text when the account has no restriction for the type.
    std::string get(int accountID, int metadataType);
    void set(int accountID, int metadataType, const std::string& filter);
    void clear();

private:
    std::mutex mutex_;
    std::map<int, std::map<int, std::string>> filters_;
};

// Timeline entries are recorded by the HTTP layer's library timeline; tests and that layer
// install an observer here.
namespace LibraryTimeline {
using ChangeObserver = std::function<void(int sectionId, int itemId, int type, int state, const std::string& text, const std::string& text2,
                                          int parentId, int grandparentId)>;
void setObserver(ChangeObserver observer);
void notifyItemChange(int sectionId, int itemId, int type, int state, const std::string& text, const std::string& text2, int parentId,
                      int grandparentId);
void notifyItemUpdated(int sectionId, int itemId);
}  // namespace LibraryTimeline

namespace MetadataItemPlaylist {
using SectionHook = std::function<void(Database&, const std::shared_ptr<LibrarySection>&)>;
// Installed by the playlists subsystem; without one there are no generated playlists to remove.
void setDestroyForSectionHook(SectionHook hook);
void destroyForSection(Database& db, const std::shared_ptr<LibrarySection>& section);
}  // namespace MetadataItemPlaylist

}  // namespace vorn::server

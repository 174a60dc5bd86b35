#pragma once
// A small library for the view state, continue-watching and bulk edit tests. Section 1 holds
// films 1-3; section 2 the show 20 (season 21 with episodes 22-24 aired in January 2010,
// season 25 with episodes 26-27 aired in 2011) and the show 30 (season 31, episodes 32-33);
// section 3 the artist 40, album 41 and track 42. Every item's guid is "g" + its id; every
// media version has one part.
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "server/Library/MetadataItem.h"
#include "server/base/Dates.h"
#include "server/runtime/ServerEventManager.h"
#include "tests/server/library/LibraryTestSupport.h"

namespace vorn::test {

class ViewingLibraryTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        exec(
            "insert into library_sections (id, name, section_type, agent, uuid) values (1,'Films',1,'a','u1'),(2,'Shows',2,'a','u2'),"
            "(3,'Music',8,'a','u3');"
            "insert into metadata_items (id, library_section_id, parent_id, metadata_type, guid, title, title_sort, `index`, "
            "absolute_index, originally_available_at, added_at) values "
            "(1,1,NULL,1,'g1','Heat','Heat',1,NULL,'1995-12-15 00:00:00','2015-01-01 10:00:00'),"
            "(2,1,NULL,1,'g2','Ran','Ran',1,NULL,'1985-06-01 00:00:00','2015-01-02 10:00:00'),"
            "(3,1,NULL,1,'g3','Solaris','Solaris',1,NULL,'1972-03-20 00:00:00','2015-01-03 10:00:00'),"
            "(20,2,NULL,2,'g20','Wire','Wire',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(21,2,20,3,'g21','Season 1','Season 1',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(22,2,21,4,'g22','Target','Target',1,1,'2010-01-01 00:00:00','2015-01-01 10:00:00'),"
            "(23,2,21,4,'g23','Detail','Detail',2,2,'2010-01-08 00:00:00','2015-01-01 11:00:00'),"
            "(24,2,21,4,'g24','Buys','Buys',3,3,'2010-01-15 00:00:00','2015-01-01 12:00:00'),"
            "(25,2,20,3,'g25','Season 2','Season 2',2,NULL,NULL,'2015-01-01 10:00:00'),"
            "(26,2,25,4,'g26','Ebb','Ebb',1,4,'2011-01-01 00:00:00','2015-01-04 10:00:00'),"
            "(27,2,25,4,'g27','Collect','Collect',2,5,'2011-01-08 00:00:00','2015-01-04 11:00:00'),"
            "(30,2,NULL,2,'g30','Deadwood','Deadwood',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(31,2,30,3,'g31','Season 1','Season 1',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(32,2,31,4,'g32','Pilot','Pilot',1,1,'2012-01-01 00:00:00','2015-01-05 10:00:00'),"
            "(33,2,31,4,'g33','Chink','Chink',2,2,'2012-01-08 00:00:00','2015-01-05 11:00:00'),"
            "(40,3,NULL,8,'g40','Artist','Artist',1,NULL,NULL,'2015-01-01 10:00:00'),"
            "(41,3,40,9,'g41','Album','Album',1,NULL,NULL,'2015-01-06 10:00:00'),"
            "(42,3,41,10,'g42','Track','Track',1,NULL,NULL,'2015-01-06 10:00:00');"
            "insert into media_items (id, library_section_id, metadata_item_id, width, height) values "
            "(1,1,1,1920,1080),(2,1,2,1280,720),(3,1,3,720,480),(22,2,22,720,480),(23,2,23,720,480),(24,2,24,720,480),"
            "(26,2,26,720,480),(27,2,27,720,480),(32,2,32,720,480),(33,2,33,720,480),(42,3,42,0,0);"
            "insert into media_parts (id, media_item_id, file) select id, id, '/media/' || id from media_items;");
        ServerEventManager::GetSingleton()->subscribe(ServerEvents::kLibrarySectionChanged, &events);
    }

    void TearDown() override {
        ServerEventManager::GetSingleton()->unsubscribe(ServerEvents::kLibrarySectionChanged, &events);
        LibraryTest::TearDown();
    }

    // A local date-time n days before now, as stored in the library.
    static std::string daysAgo(int days) {
        const time_t when = time(nullptr) - static_cast<time_t>(days) * 86400;
        std::tm local{};
        localtime_r(&when, &local);
        return vorn::server::formatDateTime(local, true);
    }

    // One setting row of account 1: the view count, offset, last viewed and updated times.
    void setSetting(int id, const std::string& viewCount, const std::string& viewOffset, const std::string& lastViewed,
                    const std::string& updated) {
        exec("insert into metadata_item_settings (account_id, guid, view_count, view_offset, last_viewed_at, updated_at) values (1,'g" +
             std::to_string(id) + "'," + viewCount + "," + viewOffset + "," + lastViewed + "," + updated + ")");
    }

    static std::vector<int> idsOf(const std::vector<std::shared_ptr<vorn::server::MetadataItem>>& items) {
        std::vector<int> ids;
        for (const auto& item : items) ids.push_back(item->id);
        return ids;
    }

    struct SectionEvents : vorn::server::IServerEventSink {
        // Sinks hear events on the reporting request's thread, several at once.
        void onLibrarySectionChanged(int section, int code) override {
            std::lock_guard<std::mutex> lock(mutex);
            changes.emplace_back(section, code);
        }
        std::mutex mutex;
        std::vector<std::pair<int, int>> changes;
    };
    SectionEvents events;
};

}  // namespace vorn::test

// The record mapper over a real file in a temporary folder.

#include "platform/data/RecordStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace platform::data;
using platform::foundation::Dictionary;
using platform::foundation::Value;

namespace {

class NoteRecord : public Record {
    VN_CLASS(NoteRecord, Record)
    static std::string recordTableName() { return "NoteRecord"; }
    std::string tableName() const override { return recordTableName(); }
    Dictionary columnValues() const override { return Dictionary{{"text", Value(text)}}; }
    void setColumnValues(const Dictionary& row) override {
        Value value = row.objectForKey("text");
        text = value.string() ? *value.string() : "";
    }
    std::string text;
};

// A row that is still in the file after a failed removal keeps its one live object: a second
// object for it would let two holders change the same row apart.
TEST(RecordStore, ARecordWhoseRemovalFailedStaysTheOneObjectOfItsRow) {
    const fs::path folder = fs::temp_directory_path() / ("vorn-records-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        auto store = RecordStore::openWithPath((folder / "records.db").string(),
                                               {{1,
                                                 "CREATE TABLE NoteRecord (id INTEGER PRIMARY KEY, text TEXT);"
                                                 "CREATE TRIGGER kept BEFORE DELETE ON NoteRecord WHEN old.text = 'kept'"
                                                 " BEGIN SELECT RAISE(ABORT, 'kept'); END"}});
        ASSERT_TRUE(store);
        auto note = vn::make<NoteRecord>();
        note->text = "kept";
        ASSERT_TRUE(store->save(note));

        EXPECT_FALSE(store->remove(note));
        auto found = store->recordsWhere<NoteRecord>("");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].get(), note.get());

        note->text = "gone";
        ASSERT_TRUE(store->save(note));
        EXPECT_TRUE(store->remove(note));
        EXPECT_TRUE(store->recordsWhere<NoteRecord>("").empty());
    }
    fs::remove_all(folder);
}

}  // namespace

// A file a newer release has written may carry columns this release does not know. Saving one of
// its rows here writes only the columns known here: the others keep what the newer release put.
TEST(RecordStore, SavingARowKeepsColumnsOnlyANewerReleaseKnows) {
    const fs::path folder = fs::temp_directory_path() / ("vorn-records-newer-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "records.db").string();
    {
        auto newer = DatabaseQueue::databaseQueueWithPath(path);
        ASSERT_TRUE(newer);
        newer->inDatabase([](Database& db) {
            ASSERT_TRUE(
                db.executeStatements("CREATE TABLE NoteRecord (id INTEGER PRIMARY KEY, text TEXT, color TEXT NOT NULL DEFAULT 'none');"
                                     "INSERT INTO NoteRecord (id, text, color) VALUES (7, 'old', 'blue');"
                                     "PRAGMA user_version = 2;"));
        });
    }
    {
        auto store = RecordStore::openWithPath(path, {{1, "CREATE TABLE NoteRecord (id INTEGER PRIMARY KEY, text TEXT);"}});
        ASSERT_TRUE(store);
        EXPECT_EQ(store->schemaVersion(), 2);
        auto found = store->recordsWhere<NoteRecord>("");
        ASSERT_EQ(found.size(), 1u);
        found[0]->text = "edited";
        ASSERT_TRUE(store->save(found[0]));

        std::optional<Rows> rows;
        store->queue()->inDatabase([&](Database& db) { rows = db.executeQuery("SELECT id, text, color FROM NoteRecord"); });
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front().objectForKey("id"), Value(int64_t(7)));
        EXPECT_EQ(rows->front().objectForKey("text"), Value("edited"));
        EXPECT_EQ(rows->front().objectForKey("color"), Value("blue"));
    }
    fs::remove_all(folder);
}

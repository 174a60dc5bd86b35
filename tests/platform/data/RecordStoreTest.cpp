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

// The column tables of the library models: one row of each model written and read back
// through its table, with the NULL rules that differ from column to column.
#include "tests/server/library/LibraryTestSupport.h"

#include <sstream>

#include "server/Library/Dir.h"
#include "server/Library/LibrarySection.h"
#include "server/Library/MediaItem.h"
#include "server/Library/MediaPart.h"
#include "server/Library/MediaStream.h"
#include "server/Library/MetadataItem.h"
#include "server/Library/ModelConversions.h"
#include "server/Library/ModelHelpers.h"
#include "server/Library/ModelSettings.h"
#include "server/base/Dates.h"

using namespace vorn::server;
using namespace vorn::server::modelrows;
using namespace vorn::test;

namespace {

struct RowCase {
    const char* column;
    const char* value;     // set on the member; "" is the zero time for a time
    const char* stored;    // the column as written, NULL for NULL
    const char* readBack;  // the member once the row is read back
};

template <typename Model>
const Column<Model>& columnNamed(const RowTable<Model>& rows, const std::string& name) {
    for (const Column<Model>& column : rows.descriptors())
        if (name == column.name) return column;
    throw std::runtime_error("no column " + name + " in " + rows.table());
}

struct SetFromText {
    const std::string& text;
    void operator()(int& v) const { v = std::stoi(text); }
    void operator()(int64_t& v) const { v = std::stoll(text); }
    void operator()(double& v) const { v = std::stod(text); }
    void operator()(bool& v) const { v = text == "1"; }
    void operator()(std::string& v) const { v = text; }
    void operator()(std::tm& v) const { v = text.empty() ? zeroTime() : parseDateTime(text, true); }
    void operator()(ExtraData& v) const { v.parse(text); }
};

struct AsText {
    std::string operator()(int v) const { return std::to_string(v); }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const {
        std::ostringstream out;
        out << v;
        return out.str();
    }
    std::string operator()(bool v) const { return v ? "1" : "0"; }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const std::tm& v) const { return v.tm_year > 0 ? formatDateTime(v, true) : ""; }
    std::string operator()(const ExtraData& v) const { return v.serialize(); }
};

}  // namespace

class ModelRowTest : public LibraryTest {
protected:
    // Each case starts from the base record, sets one member, inserts the record as a new row
    // through the table's write and reads that row back with the model's reader.
    template <typename Model, typename Reader>
    void expectRoundTrips(Database& db, const RowTable<Model>& rows, Reader reader, const Model& base,
                          std::initializer_list<RowCase> cases) {
        for (const RowCase& c : cases) {
            SCOPED_TRACE(rows.table() + "." + c.column + " = '" + c.value + "'");
            const Column<Model>& column = columnNamed(rows, c.column);
            Model record = base;
            const std::string value = c.value;
            std::visit([&](auto member) { SetFromText{value}(record.*member); }, column.member);

            NamedParams params;
            rows.write(record, params);
            executeNamed(db, insertStatement(rows), params);
            const int id = db.lastInsertId();
            EXPECT_EQ(query("select \"" + std::string(c.column) + "\" from " + rows.table() + " where id=" + std::to_string(id)), c.stored);

            Model back;
            Binds binds;
            binds.add(id);
            ASSERT_TRUE(fetchOne(db, "select " + aliasedColumns(rows) + " from " + rows.table() + " where id=?", binds, back, reader));
            EXPECT_EQ(back.id, id);
            EXPECT_EQ(std::visit([&](auto member) { return AsText{}(back.*member); }, column.member), c.readBack);
        }
    }
};

TEST_F(ModelRowTest, WrittenModelsKeepTheirNullRulesThroughWriteAndRead) {
    Database db;
    expectRoundTrips(db, kMetadataItemTable, readMetadataItem, MetadataItem(),
                     {{"library_section_id", "-1", "NULL", "-1"},
                      {"library_section_id", "0", "0", "0"},
                      {"parent_id", "0", "NULL", "-1"},
                      {"media_item_count", "0", "0", "0"},
                      {"media_item_count", "-1", "NULL", "-1"},
                      {"index", "0", "0", "0"},
                      {"index", "-1", "-1", "-1"},
                      {"rating", "0", "NULL", "-1"},
                      {"audience_rating", "7.5", "7.5", "7.5"},
                      {"changed_at", "0", "0", "0"},
                      {"resources_changed_at", "-1", "NULL", "-1"},
                      {"title", "", "", ""},
                      {"summary", "it's", "it's", "it's"},
                      {"available_at", "", "NULL", ""},
                      {"originally_available_at", "2014-03-05 06:07:08", "2014-03-05 06:07:08", "2014-03-05 06:07:08"},
                      {"extra_data", "", "", ""}});

    expectRoundTrips(db, kMediaPartTable, readMediaPart, MediaPart(),
                     {{"index", "0", "NULL", "-1"},
                      {"index", "1", "1", "1"},
                      {"size", "0", "NULL", "-1"},
                      {"size", "5000000000", "5000000000", "5000000000"},
                      {"directory_id", "-1", "NULL", "-1"},
                      {"deleted_at", "", "NULL", ""},
                      {"extra_data", "ma%3Acontainer=mkv", "ma%3Acontainer=mkv", "ma%3Acontainer=mkv"}});

    expectRoundTrips(db, kMetadataItemSettingTable, readMetadataItemSetting, MetadataItemSetting(),
                     {{"view_count", "0", "0", "0"},
                      {"view_count", "-1", "NULL", "0"},
                      {"skip_count", "0", "0", "0"},
                      {"skip_count", "2", "2", "2"},
                      // A rating of 0 and account 0 (a request naming none) are values, not "none".
                      {"rating", "0", "0.0", "0"},
                      {"rating", "-1", "NULL", "-1"},
                      {"account_id", "0", "0", "0"},
                      {"account_id", "-1", "NULL", "-1"},
                      {"view_offset", "0", "NULL", "-1"},
                      {"changed_at", "-1", "NULL", "-1"},
                      {"last_viewed_at", "", "NULL", ""}});

    expectRoundTrips(db, kMediaPartSettingTable, readMediaPartSetting, MediaPartSetting(),
                     {{"selected_audio_stream_id", "-1", "-1", "-1"},
                      {"selected_subtitle_stream_id", "0", "0", "0"},
                      {"account_id", "0", "0", "0"},
                      {"changed_at", "0", "0", "0"},
                      {"settings", "", "", ""},
                      {"created_at", "", "NULL", ""}});

    auto readSection = [](LibrarySection& s, const RowView& row) { kLibrarySectionTable.read(s, row); };
    expectRoundTrips(db, kLibrarySectionTable, readSection, LibrarySection(),
                     {{"section_type", "0", "NULL", "-1"},
                      {"library_id", "-1", "NULL", "-1"},
                      {"changed_at", "-1", "NULL", "-1"},
                      {"uuid", "", "", ""},
                      {"user_fields", "pr%3Ahidden=1", "pr%3Ahidden=1", "pr%3Ahidden=1"},
                      {"scanned_at", "", "NULL", ""}});
}

// These models are only read by the server; their rows are written here through the same table.
TEST_F(ModelRowTest, ReadModelsKeepTheirNullRulesThroughWriteAndRead) {
    Database db;
    expectRoundTrips(db, kMediaItemTable, readMediaItem, MediaItem(),
                     {{"media_analysis_version", "-1", "NULL", "0"},
                      {"media_analysis_version", "3", "3", "3"},
                      {"display_aspect_ratio", "0", "NULL", "-1"},
                      {"frames_per_second", "23.976", "23.976", "23.976"},
                      {"size", "0", "NULL", "-1"},
                      {"container", "", "", ""}});

    expectRoundTrips(db, kMediaStreamTable, readMediaStream, MediaStream(),
                     {{"default", "1", "1", "1"}, {"forced", "0", "0", "0"}, {"language", "", "", ""}, {"url_index", "-1", "NULL", "-1"}});

    expectRoundTrips(db, kMediaItemSettingTable, readMediaItemSetting, MediaItemSetting(),
                     {{"media_item_id", "-1", "NULL", "-1"}, {"settings", "", "", ""}});

    // A folder row must carry its creation time: reading a NULL one fails (see the Dir tests).
    Dir folder;
    folder.created_at = parseDateTime("2015-01-01 00:00:00", true);
    expectRoundTrips(db, kDirTable, readDir, folder,
                     {{"parent_directory_id", "-1", "NULL", "-1"},
                      {"path", "", "", ""},
                      {"updated_at", "", "NULL", ""},
                      {"created_at", "2015-01-02 03:04:05", "2015-01-02 03:04:05", "2015-01-02 03:04:05"}});

    expectRoundTrips(db, kTagTable, readTag, Tag(), {{"tag", "", "", ""}, {"tag_value", "-1", "NULL", "-1"}, {"tag_type", "4", "4", "4"}});

    expectRoundTrips(db, kTaggingTable, readTagging, Tagging(),
                     {{"index", "-1", "NULL", "-1"}, {"text", "", "", ""}, {"extra_data", "pv%3Aa=b", "pv%3Aa=b", "pv%3Aa=b"}});
}

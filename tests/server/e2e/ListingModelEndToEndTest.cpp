// Section and library-wide item listings of the real program compared with a plain in-memory
// reading of their rules: a small seeded library (two film sections and a show section; missing
// values, ties, texts with case and accents, dates at their edges, two accounts' watch states)
// and seeded random requests of filters, sorts, groups, limits and paging windows. A difference
// prints the seed of its request.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/e2e/LibraryServerSuite.h"
#include "tests/support/SeededDraw.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::test;

namespace {

using Text = std::optional<std::string>;
using Number = std::optional<double>;

// One account's state for one item. Each field can be missing on its own, and missing is not the
// same as 0: several rules below treat a NULL column differently from a stored zero.
struct Setting {
    Number viewCount, viewOffset, rating;
    Text lastViewedAt;
};

// The model's copy of a metadata row and what hangs on it. Types are 1 for films, 2, 3 and 4 for
// shows, seasons and episodes, and 8, 9 and 10 for artists, albums and tracks; the arithmetic on
// types further down depends on these numbers.
struct Item {
    int id = 0;
    int section = 1;
    int type = 1;
    int parent = 0;  // none
    int index = 1;
    std::map<int, std::pair<int, int>> leaves;  // by account: leaves unwatched and watched below it
    std::string title, titleSort;
    Number year, rating, duration;
    Text studio, contentRating, originallyAvailableAt;
    std::string addedAt;
    std::set<int> genres, moods;
    std::map<int, Setting> settings;  // by account; no entry: the account never touched it
};

const std::vector<int> kAccounts = {1, 2};
const int kGenres = 4;                  // tag ids 1 to 4
// Mood ids are 11 to 13 and genre ids 1 to 4, so the two kinds of tag cannot be mixed up by id.
// One id past each range, 14 and 5, is drawn by some requests as a tag that no item carries.
const int kFirstMood = 11, kMoods = 3;  // the music section's moods

// Accents folded as the sort titles are made: only the letters the titles below use.
std::string folded(const std::string& text) {
    // The table has to cover every accented letter in the titles of Library::make. A new title
    // with another letter would keep its accent here, and the model's sort titles and searches
    // would no longer be plain ASCII.
    static const std::vector<std::pair<std::string, std::string>> kLetters = {
        {"\xC3\x81", "A"}, {"\xC3\x89", "E"}, {"\xC3\xA9", "e"}, {"\xC3\x9C", "U"}, {"\xC3\xBC", "u"}};
    std::string out = text;
    // Each two-byte letter gives way to one ASCII byte, so "\xC3\x89toile" becomes "Etoile". The
    // replacement does not contain what is searched for, so going on from the same position ends.
    for (const auto& [from, to] : kLetters)
        for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at)) out.replace(at, from.size(), to);
    return out;
}

// Bytes outside A to Z pass unchanged, including those of accented letters, so a capital and a
// small accented e stay different. SQLite's built-in case folding draws the same line.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = lowerAscii(c);
    return out;
}

// SQLite's LIKE with only "%" wildcards: case ignored for ASCII letters only.
bool like(const std::string& text, const std::string& pattern) {
    const std::string t = lowered(text), p = lowered(pattern);
    // i is the place in the text and j the place in the pattern. A "%" tries every end for what it
    // covers and goes back when the rest does not fit: for "Star Wars" and "% wa%" the first "%"
    // settles on "star", and the last one takes "rs".
    std::function<bool(std::size_t, std::size_t)> match = [&](std::size_t i, std::size_t j) -> bool {
        if (j == p.size()) return i == t.size();
        if (p[j] == '%') {
            // The bound includes t.size(), so a "%" can stand for nothing at the very end of the
            // text; with "<" the pattern "star%" would miss "Star".
            for (std::size_t k = i; k <= t.size(); ++k)
                if (match(k, j + 1)) return true;
            return false;
        }
        return i < t.size() && t[i] == p[j] && match(i + 1, j + 1);
    };
    return match(0, 0);
}

// What is typed as a wildcard is dropped, not matched: "a_p" becomes "ap", and "%" becomes the
// empty text, which then fits every title. Since "_" goes here, like() can do without a rule for
// it.
std::string withoutWildcards(const std::string& value) {
    std::string out;
    for (char c : value)
        if (c != '%' && c != '_') out += c;
    return out;
}

// Seconds since the epoch as the server writes them for a comparison with a stored date.
std::string localTime(long long seconds) {
    // The result is in the time zone of the machine, so the model agrees with a server that
    // converts in the same zone. In UTC 946684800 gives "2000-01-01 00:00:00", and one second less
    // gives the last second of 1999. Should the conversion fail, the buffer keeps its starting
    // text.
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm local{};
    char buffer[64] = "1900-01-01 00:00:00";
    if (localtime_r(&time, &local)) std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

struct Library {
    std::vector<Item> items;

    // The pointer leads into the items vector, so it is good only while nothing is added to that
    // vector. No item has id 0, so asking for the parent of a top item gives null.
    const Item* find(int id) const {
        for (const Item& f : items)
            if (f.id == id) return &f;
        return nullptr;
    }
    // Top items carry parent 0, so without the test for 0 a call with that id would return all of
    // them as children. The result keeps the order of the vector, which is the order of ids.
    std::vector<const Item*> childrenOf(int id) const {
        std::vector<const Item*> out;
        for (const Item& f : items)
            if (f.parent == id && id != 0) out.push_back(&f);
        return out;
    }

    static Library make(uint64_t seed) {
        // Everything below comes from this one sequence of draws. The same seed gives the same
        // library, and one draw added or moved changes every item made after it, and with them
        // what each request seed meets.
        Draw draw(seed);
        // Neighbours differ in case, accent or article, which is where the rules of sorting and
        // searching part. Two literals are split after their escape because the letters "b" and
        // "e" are hexadecimal digits and would be read as part of it.
        const std::vector<std::string> titles = {"Alpha",
                                                 "alpha",
                                                 "\xC3\x81lpha Centauri",
                                                 "The Star",
                                                 "Star Wars",
                                                 "star",
                                                 "\xC3\x89toile",
                                                 "\xC3\xA9toile du Nord",
                                                 "Beta",
                                                 "beta Max",
                                                 "Zeta",
                                                 "\xC3\x9C"
                                                 "ber",
                                                 "\xC3\xBC"
                                                 "ber Alles",
                                                 "123 Go",
                                                 "[Bracket]"};
        // NULL, the empty text and two spellings of one name are four separate cases: grouping and
        // value lists keep "Acme" and "acme" apart, and the studio list leaves out the first two.
        const std::vector<Text> studios = {std::nullopt, std::string(), std::string("Acme"), std::string("acme"), std::string("Zen")};
        const std::vector<Text> ratings = {std::nullopt, std::string(), std::string("PG"), std::string("R"), std::string("None")};
        // One date stands in the list twice, so it is drawn more often and items tie on it. The
        // dates also serve as limits for the drawn epochs, which in UTC fall on or next to them.
        const std::vector<std::string> dates = {"1970-01-01 00:00:00", "1999-12-31 23:59:59", "2000-01-01 00:00:00",
                                                "2000-01-01 00:00:00", "2010-06-15 12:00:00", "2038-01-19 03:14:07"};
        Library library;
        // Only the descriptive values and the accounts' settings are filled in. Id, section, type,
        // parent and index are left for the caller, which sets them after this call.
        auto fill = [&](Item& item) {
            item.title = draw.pick(titles);
            // The sort title drops a leading "The " and then the accents, so "The Star" sorts as
            // "Star" and ties with a film of that title.
            item.titleSort = folded(item.title.rfind("The ", 0) == 0 ? item.title.substr(4) : item.title);
            const std::vector<Number> years = {std::nullopt, 0.0, 1999.0, 2000.0, 2000.0, 2010.0};
            item.year = draw.pick(years);
            const std::vector<Number> stars = {std::nullopt, 5.0, 7.5, 7.5, 9.0};
            item.rating = draw.pick(stars);
            const std::vector<Number> lengths = {std::nullopt, 1000.0, 5400000.0, 5400000.0};
            item.duration = draw.pick(lengths);
            item.studio = draw.pick(studios);
            item.contentRating = draw.pick(ratings);
            item.originallyAvailableAt = draw.chance(25) ? Text() : Text(draw.pick(dates));
            item.addedAt = draw.pick(dates);
            for (int g = 1; g <= kGenres; ++g)
                if (draw.chance(35)) item.genres.insert(g);
            for (int account : kAccounts) {
                // No entry at all is a case of its own, beside an entry whose fields are all
                // missing: the library-wide sort by lastViewedAt tells the two apart.
                if (draw.chance(40)) continue;
                Setting s;
                const std::vector<Number> counts = {std::nullopt, 0.0, 1.0, 3.0};
                s.viewCount = draw.pick(counts);
                const std::vector<Number> offsets = {std::nullopt, std::nullopt, 60000.0};
                s.viewOffset = draw.pick(offsets);
                const std::vector<Number> given = {std::nullopt, 0.0, 4.0, 8.0, 10.0};
                s.rating = draw.pick(given);
                s.lastViewedAt = draw.chance(40) ? Text() : Text(draw.pick(dates));
                item.settings[account] = s;
            }
        };
        // Films 1 to 24 go to the first section and 25 to 36 to the second, so a drawn window that
        // starts at 40 lies past the end even of the whole library's films.
        for (int id = 1; id <= 36; ++id) {
            Item film;
            film.id = id;
            film.section = id <= 24 ? 1 : 2;
            fill(film);
            library.items.push_back(film);
        }
        // A show section: shows without seasons, seasons without episodes, and seasons of the
        // same number.
        int next = 101;
        // Ids run on from 101 through shows, seasons and episodes. Eight shows with at most three
        // seasons of three episodes make at most 104 items, so the last possible id is 204 and the
        // music ids from 301 stay free.
        for (int s = 0; s < 8; ++s) {
            Item show;
            fill(show);
            show.id = next++;
            show.section = 3;
            show.type = 2;
            library.items.push_back(show);
            const int seasons = draw.below(4);
            for (int k = 1; k <= seasons; ++k) {
                Item season;
                fill(season);
                season.id = next++;
                season.section = 3;
                season.type = 3;
                season.parent = show.id;
                // One time in five the number falls back to 1, so two seasons of a show can share
                // a number and the later keys of the order have to decide.
                season.index = draw.chance(20) ? 1 : k;
                library.items.push_back(season);
                const int episodes = draw.below(4);
                for (int e = 1; e <= episodes; ++e) {
                    Item episode;
                    fill(episode);
                    episode.id = next++;
                    episode.section = 3;
                    episode.type = 4;
                    episode.parent = season.id;
                    episode.index = draw.chance(20) ? 1 : e;
                    library.items.push_back(episode);
                }
            }
        }
        // A music section of the same shapes: artists without albums, albums without tracks,
        // and albums and tracks of the same number.
        next = 301;
        // Artists, albums and tracks are numbered from 301. Eight artists with up to three albums
        // of up to four tracks are at most 128 items, so ids end at 428 at the latest, well below
        // those the playlist test hands out.
        for (int a = 0; a < 8; ++a) {
            Item artist;
            fill(artist);
            artist.id = next++;
            artist.section = 4;
            artist.type = 8;
            library.items.push_back(artist);
            const int albums = draw.below(4);
            for (int k = 1; k <= albums; ++k) {
                Item album;
                fill(album);
                album.id = next++;
                album.section = 4;
                album.type = 9;
                album.parent = artist.id;
                album.index = draw.chance(20) ? 1 : k;
                library.items.push_back(album);
                const int tracks = draw.below(5);
                for (int t = 1; t <= tracks; ++t) {
                    Item track;
                    fill(track);
                    track.id = next++;
                    track.section = 4;
                    track.type = 10;
                    track.parent = album.id;
                    track.index = draw.chance(20) ? 1 : t;
                    library.items.push_back(track);
                }
            }
        }
        // The moods have a sequence of their own, so drawing them does not shift the draws that
        // made the items. The section test inside the loop's condition ends it at once for
        // anything but music.
        Draw moods(seed + 1);
        for (Item& item : library.items)
            for (int m = kFirstMood; m < kFirstMood + kMoods && item.section == 4; ++m)
                if (moods.chance(40)) item.moods.insert(m);
        // The leaf counts can be taken only now that all items and settings exist. Taking the
        // reference creates the account's entry, so even an item without leaves has counts of 0,
        // and fieldValue may use at() on them.
        for (Item& item : library.items) {
            for (int account : kAccounts) {
                auto& [unwatched, watched] = item.leaves[account];
                unwatched = watched = 0;
                for (const Item& leaf : library.items) {
                    if (leaf.type != 1 && leaf.type != 4 && leaf.type != 10) continue;
                    const Item* above = library.find(leaf.parent);
                    // A leaf counts for its parent and for its parent's parent, not for itself.
                    // Films have no parent and end here. An episode of season 102 in show 101 thus
                    // adds one to both 102 and 101.
                    if (!above || (above->id != item.id && above->parent != item.id)) continue;
                    const Setting* s = leaf.settings.count(account) ? &leaf.settings.at(account) : nullptr;
                    // A missing setting, a missing count and a count of 0 all make a leaf
                    // unwatched, whatever its offset. Three episodes with no setting, 0 and 3 give
                    // two unwatched and one watched.
                    if (s && s->viewCount && *s->viewCount > 0)
                        ++watched;
                    else if (!s || !s->viewCount || *s->viewCount == 0)
                        ++unwatched;
                }
            }
        }
        return library;
    }

    // Puts the model into the server's database. Section 1 and the genre tags are not inserted
    // here, so the database must hold them already; the moods and the sections 2 to 4 are added
    // first, since the items refer to them by id.
    void write(const std::string& file) const {
        sqlite3* db = LibraryFixture::openWaitingForLocks(file);
        // The write lock is taken at the start and one transaction holds all rows, so another
        // connection sees either none of the library or the whole of it.
        LibraryFixture::exec(db, "BEGIN IMMEDIATE");
        LibraryFixture::exec(db,
                             "insert into library_sections (id, name, section_type, agent, uuid) values "
                             "(2,'More items',1,'com.vornapp.agents.none','model-items-2'),"
                             "(3,'Shows',2,'com.vornapp.agents.none','model-shows-3'),"
                             "(4,'Music',8,'com.vornapp.agents.none','model-music-4')");
        for (int m = kFirstMood; m < kFirstMood + kMoods; ++m)
            LibraryFixture::exec(db, "insert into tags (id, tag, tag_type, created_at, updated_at) values (" + std::to_string(m) +
                                         ",'Mood " + std::to_string(m) + "',300,'2015-01-01 10:00:00','2015-01-01 10:00:00')");
        // The text goes between single quotes without escaping, so a title, studio or rating added
        // to the model must not contain one.
        auto text = [](const Text& value) { return value ? "'" + *value + "'" : std::string("NULL"); };
        auto number = [](const Number& value) {
            if (!value) return std::string("NULL");
            std::ostringstream out;
            // A stream prints six significant digits by default, so 5400000 is written as 5.4e+06,
            // which SQL reads as the same number. A value that needs more than six digits would be
            // stored rounded and would differ from the model.
            out << *value;
            return out.str();
        };
        for (const Item& f : items) {
            const std::string id = std::to_string(f.id);
            const std::string guid = "model://" + id;
            // Films, episodes and tracks get a media item and a part with the item's own id. The
            // duration is written there and nowhere else, so the one drawn for a show or an album
            // never reaches the database.
            const bool media = f.type == 1 || f.type == 4 || f.type == 10;
            // The item's genre names as the item's own column holds them, beside the taggings.
            std::string genreNames;
            // Tag ids begin at 1 but the names count from 0, so genre ids 1 and 3 become "Genre
            // 0|Genre 2".
            for (int g : f.genres) genreNames += (genreNames.empty() ? "" : "|") + std::string("Genre ") + std::to_string(g - 1);
            // The guid made from the id is what the settings rows below refer to. Padding the id
            // with zeros to 40 characters gives every item a hash of its own, and a parent of 0 is
            // written as NULL.
            LibraryFixture::exec(
                db,
                "insert into metadata_items (id, library_section_id, metadata_type, parent_id, guid, title, title_sort, studio, "
                "rating, content_rating, year, originally_available_at, added_at, created_at, updated_at, media_item_count, "
                "\"index\", hash, tags_genre) values (" +
                    id + "," + std::to_string(f.section) + "," + std::to_string(f.type) + "," +
                    (f.parent ? std::to_string(f.parent) : std::string("NULL")) + ",'" + guid + "','" + f.title + "','" + f.titleSort +
                    "'," + text(f.studio) + "," + number(f.rating) + "," + text(f.contentRating) + "," + number(f.year) + "," +
                    text(f.originallyAvailableAt) + ",'" + f.addedAt + "','2015-01-01 10:00:00','2015-01-01 10:00:00'," +
                    (media ? "1" : "0") + "," + std::to_string(f.index) + ",'" + std::string(40 - id.size(), '0') + id + "','" +
                    genreNames + "')");
            if (media) {
                LibraryFixture::exec(db,
                                     "insert into media_items (id, library_section_id, metadata_item_id, width, height, duration, "
                                     "created_at, updated_at) values (" +
                                         id + "," + std::to_string(f.section) + "," + id + ",1920,1080," + number(f.duration) +
                                         ",'2015-01-01 10:00:00','2015-01-01 10:00:00')");
                LibraryFixture::exec(db, "insert into media_parts (id, media_item_id, hash, file, size, created_at, updated_at) values (" +
                                             id + "," + id + ",'h" + id + "','/media/model/" + id +
                                             ".mkv',1,'2015-01-01 10:00:00','2015-01-01 10:00:00')");
            }
            for (int m : f.moods)
                LibraryFixture::exec(db, "insert into taggings (metadata_item_id, tag_id, \"index\", created_at) values (" + id + "," +
                                             std::to_string(m) + ",0,'2015-01-01 10:00:00')");
            for (int g : f.genres)
                LibraryFixture::exec(db, "insert into taggings (metadata_item_id, tag_id, \"index\", created_at) values (" + id + "," +
                                             std::to_string(g) + ",0,'2015-01-01 10:00:00')");
            // An account without an entry gets no row, which keeps "never touched" apart from a
            // row full of NULLs in the database as well.
            for (const auto& [account, s] : f.settings)
                LibraryFixture::exec(db,
                                     "insert into metadata_item_settings (account_id, guid, rating, view_offset, view_count, "
                                     "last_viewed_at, created_at, updated_at) values (" +
                                         std::to_string(account) + ",'" + guid + "'," + number(s.rating) + "," + number(s.viewOffset) +
                                         "," + number(s.viewCount) + "," + text(s.lastViewedAt) +
                                         ",'2015-01-01 10:00:00','2015-01-01 10:00:00')");
        }
        LibraryFixture::exec(db, "COMMIT");
        sqlite3_close(db);
    }
};

// One condition of a request: a field name, the operator suffix and its values.
struct Condition {
    // The suffix is the part of the operator before the equals sign: none for equal, "!" for not
    // equal, ">" for at least and "<" for at most. Field "year" with suffix ">" and the value 1999
    // is sent as "year>=1999".
    std::string field, suffix;
    std::vector<std::string> values;
    std::string parameter() const {
        std::string joined;
        for (const std::string& v : values) joined += (joined.empty() ? "" : ",") + v;
        return field + suffix + "=" + joined;
    }
};

struct SortKey {
    std::string field;
    bool descending = false;
};

struct Request {
    // The keys as the listing reads them: a key met again adds nothing to its first mention.
    std::vector<SortKey> keys() const {
        // For the sort "year:desc,title,year" this gives year descending and then title. The
        // address still carries all three keys, so the server meets the repetition that the model
        // has already removed.
        std::vector<SortKey> out;
        for (const SortKey& k : sort)
            if (std::none_of(out.begin(), out.end(), [&](const SortKey& o) { return o.field == k.field; })) out.push_back(k);
        return out;
    }

    bool libraryWide = false;
    int section = 1;
    int type = 1;
    // The type that names without a prefix are read on. If it is unset they are read on the listed
    // type: in a listing of episodes with sourceType 2, "year" is the show's year.
    std::optional<int> sourceType;
    int account = 1;
    std::vector<Condition> conditions;
    std::vector<SortKey> sort;
    std::optional<int> limit;
    std::string group;                          // a field the listing keeps one item of each value of, or none
    std::optional<std::pair<int, int>> window;  // start, size

    // The window is not part of the address; it travels in the headers, so both functions are
    // needed to send the whole request. Conditions are encoded, whereas sort keys hold nothing but
    // names, dots, commas and ":desc" and go in as they are.
    std::string target() const {
        std::string t =
            (libraryWide ? "/library/all?type=" : "/library/sections/" + std::to_string(section) + "/all?type=") + std::to_string(type);
        if (sourceType) t += "&sourceType=" + std::to_string(*sourceType);
        for (const Condition& c : conditions) t += "&" + percentEncoded(c.parameter());
        if (!sort.empty()) {
            std::string keys;
            for (const SortKey& k : sort) keys += (keys.empty() ? "" : ",") + k.field + (k.descending ? ":desc" : "");
            t += "&sort=" + keys;
        }
        if (limit) t += "&limit=" + std::to_string(*limit);
        if (!group.empty()) t += "&group=" + group;
        return t;
    }
    std::vector<std::string> headers() const {
        std::vector<std::string> h = {"X-Vorn-Account-ID: " + std::to_string(account)};
        if (window) {
            h.push_back("X-Vorn-Container-Start: " + std::to_string(window->first));
            h.push_back("X-Vorn-Container-Size: " + std::to_string(window->second));
        }
        return h;
    }
    // Only what a query string cannot carry as it is; the names and operators stay readable.
    static std::string percentEncoded(const std::string& parameter) {
        std::string out;
        // Only the first equals sign divides the name from the value and stays readable; a later
        // one belongs to the value and is escaped. The unsigned type keeps bytes above 127 within
        // what std::isalnum accepts.
        const std::size_t equals = parameter.find('=');
        for (std::size_t i = 0; i < parameter.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(parameter[i]);
            const bool plain = std::isalnum(c) || c == '.' || c == '-' || c == ',' || c == '!' || c == '<' || c == '>' || c == ':' ||
                               (c == '=' && i == equals);
            if (plain) {
                out += static_cast<char>(c);
            } else {
                // Four characters hold the percent sign, two digits and the terminating zero: the
                // byte C3 becomes "%C3".
                char escaped[4];
                std::snprintf(escaped, sizeof escaped, "%%%02X", c);
                out += escaped;
            }
        }
        return out;
    }
};

// A request depends on its seed alone, so a failure is repeated by calling this with the printed
// seed. A draw put in between gives every seed another request.
Request makeRequest(uint64_t seed) {
    Draw draw(seed);
    Request r;
    r.libraryWide = draw.chance(25);
    r.section = draw.chance(75) ? 1 : 2;
    r.account = draw.pick(kAccounts);
    // The list suits several fields at once, so some pairs are odd on purpose of the rules: "7.5"
    // is fine for a rating but makes a year condition one the server refuses, and "-1" has its own
    // meaning for the two ratings.
    const std::vector<std::string> numbers = {"0", "1", "3", "1999", "2000", "2010", "5", "7.5", "-1", "1000", "5400000"};
    const std::vector<std::string> texts = {"", "Acme", "acme", "Zen", "PG", "R", "None", "B"};
    const std::vector<std::string> searches = {"al",
                                               "AL",
                                               "star",
                                               "Sta",
                                               "eto",
                                               "\xC3\xA9to",
                                               "\xC3\x89to",
                                               "\xC3\xBC"
                                               "ber",
                                               "uber",
                                               "u",
                                               "ta",
                                               "go",
                                               "[b",
                                               "%",
                                               "a_p",
                                               "x"};
    // In UTC the second and third values fall on either side of the turn to 2000 and the last two
    // hit stored dates exactly, so "at least" and "at most" are tried right at their limits.
    const std::vector<std::string> epochs = {"0", "946684799", "946684800", "1276603200", "2147483647"};
    const int conditions = draw.below(4);
    for (int i = 0; i < conditions; ++i) {
        Condition c;
        const std::vector<std::string> suffixes = {"", "!", ">", "<"};
        c.suffix = draw.pick(suffixes);
        // Six kinds have a number of their own from 0 to 5, and 6 to 8 share the default branch,
        // so a date condition comes up three times as often as any other kind.
        const int kind = draw.below(9);
        const int count = draw.chance(70) ? 1 : 2;
        // The field is drawn anew on the second pass, but from the same kind, so both values suit
        // whichever field the condition ends with. For the unwatched kind the second pass replaces
        // the value and does not add one.
        for (int v = 0; v < count; ++v) {
            switch (kind) {
                case 0: c.field = draw.pick(std::vector<std::string>{"year", "rating", "duration"}); break;
                case 1: c.field = draw.pick(std::vector<std::string>{"viewCount", "viewOffset", "userRating"}); break;
                case 2: c.field = draw.pick(std::vector<std::string>{"studio", "contentRating"}); break;
                case 3: c.field = "title"; break;
                case 4: c.field = "genre"; break;
                case 5: c.field = "unwatched"; break;
                default: c.field = draw.pick(std::vector<std::string>{"addedAt", "originallyAvailableAt", "lastViewedAt"}); break;
            }
            if (kind == 0 || kind == 1) c.values.push_back(draw.pick(numbers));
            if (kind == 2) c.values.push_back(draw.pick(texts));
            if (kind == 3) c.values.push_back(draw.pick(searches));
            if (kind == 4) c.values.push_back(std::to_string(1 + draw.below(kGenres + 1)));
            if (kind == 5) {
                c.suffix = "";
                c.values = {draw.chance(50) ? "1" : "0"};
            }
            if (kind >= 6) c.values.push_back(draw.pick(epochs));
            // The same value drawn twice is kept once, so "2000,2000" is sent as "2000". It also
            // means that of two remaining values at most one is empty, and removing the empty one
            // below cannot leave the list bare.
            if (c.values.size() > 1 && c.values[0] == c.values[1]) c.values.pop_back();
            // One name per condition: the second value is of the first field.
            if (v == 1) break;
        }
        // Tags take only equal and not equal.
        if (c.field == "genre" && (c.suffix == ">" || c.suffix == "<")) c.suffix = "";
        // An empty piece of a value list is no value: only a lone empty value is one.
        if (c.values.size() > 1) c.values.erase(std::remove(c.values.begin(), c.values.end(), ""), c.values.end());
        // A query string carries one value for each name.
        const bool repeated = std::any_of(r.conditions.begin(), r.conditions.end(),
                                          [&](const Condition& o) { return o.field + o.suffix == c.field + c.suffix; });
        if (!repeated) r.conditions.push_back(c);
    }
    const std::vector<std::string> sortable = {
        "titleSort", "title",         "year",      "rating",       "addedAt",    "originallyAvailableAt",
        "studio",    "contentRating", "viewCount", "lastViewedAt", "userRating", "duration"};
    const int keys = draw.below(3);
    // Two keys may name the same field, even in opposite directions; Request::keys then lets the
    // first decide.
    for (int i = 0; i < keys; ++i) r.sort.push_back({draw.pick(sortable), draw.chance(50)});
    if (draw.chance(15)) r.limit = draw.pick(std::vector<int>{0, 1, 5, 30});
    if (draw.chance(15)) r.group = draw.pick(std::vector<std::string>{"title", "year", "studio", "contentRating"});
    // The starts and sizes reach the edges: a size of 0 asks for no item but still for a total,
    // and a start of 23 leaves just the last of the first section's 24 films.
    if (draw.chance(45))
        r.window = std::make_pair(draw.pick(std::vector<int>{0, 0, 1, 3, 10, 23, 40}), draw.pick(std::vector<int>{0, 1, 5, 10}));
    return r;
}

// A request of the show section (shows, seasons or episodes) or of the music section (artists,
// albums or tracks), with conditions and keys on the listed items and on their relatives.
Request makeShowRequest(uint64_t seed, bool music = false) {
    Draw draw(seed);
    Request r;
    // The two sections have the same three levels, numbered from 2 and from 8, so all types below
    // are written as a distance from the top one.
    const int top = music ? 8 : 2;
    r.section = music ? 4 : 3;
    r.account = draw.pick(kAccounts);
    r.type = top + draw.pick(std::vector<int>{0, 0, 1, 2, 2});
    // A listing of leaves may read plain names on the top item, and a listing of tops or middles
    // may read them on the leaves. The second form makes the model join rows below the listed
    // items.
    if (r.type == top + 2 && draw.chance(30)) r.sourceType = top;
    if (r.type != top + 2 && draw.chance(25)) r.sourceType = top + 2;
    // The empty prefix stands twice, so two names in five are left to the source type or the
    // listed type.
    const std::vector<std::string> prefixes = music ? std::vector<std::string>{"", "", "artist.", "album.", "track."}
                                                    : std::vector<std::string>{"", "", "show.", "season.", "episode."};
    const int conditions = draw.below(4);
    for (int i = 0; i < conditions; ++i) {
        Condition c;
        c.suffix = draw.pick(std::vector<std::string>{"", "!", ">", "<"});
        const int kind = draw.below(7);
        if (kind == 0) {
            // This name takes no other operator than equal, and it has no prefix, as leaf counts
            // belong to the listed item.
            c.field = "unwatchedLeaves";
            c.suffix = "";
            c.values = {draw.chance(60) ? "1" : "0"};
        } else if (kind == 1) {
            c.field = draw.pick(std::vector<std::string>{"viewedLeafCount", "unviewedLeafCount"});
            c.values = {draw.pick(std::vector<std::string>{"0", "1", "2"})};
        } else {
            const std::string prefix = draw.pick(prefixes);
            const int what = draw.below(music ? 8 : 6);
            if (what >= 6) {
                c.field = prefix + (what == 6 ? "genre" : "mood");
                if (c.suffix != "!") c.suffix = "";
                // The range goes one id past the last tag, so now and then a condition asks for a
                // tag nobody has: equal must then list nothing, and not equal everything.
                c.values = {std::to_string(what == 6 ? 1 + draw.below(kGenres + 1) : kFirstMood + draw.below(kMoods + 1))};
            } else if (what == 5) {
                c.field = prefix + "userRating";
                c.values = {draw.pick(std::vector<std::string>{"-1", "4"})};
            } else if (what == 0) {
                c.field = prefix + "year";
                c.values = {draw.pick(std::vector<std::string>{"0", "1999", "2000", "2010"})};
            } else if (what == 1) {
                c.field = prefix + "viewCount";
                c.values = {draw.pick(std::vector<std::string>{"0", "1", "3"})};
            } else if (what == 2) {
                c.field = prefix + "index";
                c.values = {draw.pick(std::vector<std::string>{"1", "2", "3"})};
            } else if (what == 3) {
                c.field = prefix + "title";
                c.values = {draw.pick(std::vector<std::string>{"al", "star", "eto", "\xC3\xA9to", "u", "ta"})};
            } else {
                c.field = prefix + "addedAt";
                c.values = {draw.pick(std::vector<std::string>{"946684799", "946684800", "1276603200"})};
            }
            // The second value is chosen to differ from the first: "1" is joined by "2", anything
            // else by "1".
            if (draw.chance(20)) c.values.push_back(c.values[0] == "1" ? "2" : "1");
            // Titles, dates and user ratings keep one value, since the added "1" or "2" is meant
            // for numbers and tags.
            if (what >= 3 && what <= 5) c.values.resize(1);
        }
        const bool repeated = std::any_of(r.conditions.begin(), r.conditions.end(),
                                          [&](const Condition& o) { return o.field + o.suffix == c.field + c.suffix; });
        if (!repeated) r.conditions.push_back(c);
    }
    std::vector<std::string> fields = {"titleSort", "year", "addedAt", "index", "viewCount", "unviewedLeafCount"};
    if (music) fields.insert(fields.end(), {"userRating", "rating", "lastViewedAt"});
    const int keys = draw.below(3);
    for (int i = 0; i < keys; ++i) {
        const std::string field = draw.pick(fields);
        // Leaf counts are known for the listed item alone, so this key goes without a prefix even
        // where the others get one.
        const std::string prefix = field == "unviewedLeafCount" ? "" : draw.pick(prefixes);
        r.sort.push_back({prefix + field, draw.chance(50)});
    }
    if (draw.chance(10)) r.limit = draw.pick(std::vector<int>{1, 3});
    if (draw.chance(40)) r.window = std::make_pair(draw.pick(std::vector<int>{0, 0, 1, 4}), draw.pick(std::vector<int>{1, 3, 10}));
    return r;
}

// The values an item is compared and sorted by.
struct Value {
    // The order of the three names is the order the kinds sort in, and compare() relies on it: a
    // missing value comes before any number and a number before any text.
    enum Kind { Missing, Real, String } kind = Missing;
    double real = 0;
    std::string string;
    static Value of(const Number& n) { return n ? Value{Real, *n, {}} : Value{}; }
    static Value of(const Text& t) { return t ? Value{String, 0, *t} : Value{}; }
};

// SQLite's order of values of one column: missing first, numbers, then texts bytewise.
int compare(const Value& a, const Value& b, bool caseless = false) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.kind == Value::Real) return a.real < b.real ? -1 : a.real > b.real ? 1 : 0;
    if (a.kind == Value::String) {
        // std::string compares bytes as unsigned, so accented letters, which begin above 127, come
        // after all of ASCII. Caseless comparison lowers ASCII letters only, and two texts equal
        // but for that count as a tie.
        const int c = caseless ? lowered(a.string).compare(lowered(b.string)) : a.string.compare(b.string);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    return 0;
}

// Null means the account has no entry for the item, which is not the same as an entry with every
// field missing.
const Setting* settingOf(const Item& f, int account) {
    auto it = f.settings.find(account);
    return it == f.settings.end() ? nullptr : &it->second;
}

Value fieldValue(const Item& f, const std::string& field, int account) {
    const Setting* s = settingOf(f, account);
    if (field == "title") return Value::of(Text(f.title));
    if (field == "titleSort") return Value::of(Text(f.titleSort));
    if (field == "year") return Value::of(f.year);
    if (field == "rating") return Value::of(f.rating);
    if (field == "duration") return Value::of(f.duration);
    if (field == "studio") return Value::of(f.studio);
    if (field == "contentRating") return Value::of(f.contentRating);
    if (field == "addedAt") return Value::of(Text(f.addedAt));
    if (field == "originallyAvailableAt") return Value::of(f.originallyAvailableAt);
    if (field == "viewCount") return s ? Value::of(s->viewCount) : Value{};
    if (field == "viewOffset") return s ? Value::of(s->viewOffset) : Value{};
    if (field == "userRating") return s ? Value::of(s->rating) : Value{};
    if (field == "lastViewedAt") return s ? Value::of(s->lastViewedAt) : Value{};
    if (field == "index") return Value::of(Number(f.index));
    if (field == "id") return Value::of(Number(f.id));
    // Both counts need an entry for the account, which Library::make creates for all items. A
    // library put together by hand without them would make at() throw.
    if (field == "unviewedLeafCount") return Value::of(Number(f.leaves.at(account).first));
    if (field == "viewedLeafCount") return Value::of(Number(f.leaves.at(account).second));
    // A name that the model does not know fails the test at once; returning a missing value in
    // silence would make all items tie on it.
    ADD_FAILURE() << "no model of " << field;
    return {};
}

bool isDate(const std::string& field) { return field == "addedAt" || field == "originallyAvailableAt" || field == "lastViewedAt"; }
bool isText(const std::string& field) { return field == "studio" || field == "contentRating"; }

// One leaf: the field's column compared with one value, as the rules read it.
bool leafHolds(const Item& f, std::string field, std::string op, std::string value, int account) {
    // Unwatched is turned into a condition on the view count: "1" becomes "viewCount = 0", which
    // by the rule for missing values further down also holds without a setting, and "0" becomes
    // "viewCount >= 1".
    if (field == "unwatched") {
        field = "viewCount";
        if (value == "1") {
            value = "0";
        } else {
            op = ">=";
            value = "1";
        }
    }
    // "1" asks for at least one unwatched leaf. "0" becomes "not -1", which is true of every
    // count, so it leaves nothing out and does not select the fully watched items.
    if (field == "unwatchedLeaves") {
        field = "unviewedLeafCount";
        op = value == "1" ? ">=" : "!=";
        value = value == "1" ? "1" : "-1";
    }
    if (field == "genre" || field == "mood") {
        const bool has = (field == "genre" ? f.genres : f.moods).count(std::stoi(value)) > 0;
        // Greater and less have no meaning for a tag, so any operator other than not equal is read
        // as equal.
        return op == "!=" ? !has : has;
    }
    if (field == "title") {
        // Equal means that a word begins with the text: at the start of the title or after a
        // space. "wa" finds "Star Wars", "ar" does not.
        if (op == "=") {
            auto words = [](const std::string& text, const std::string& start) {
                return like(text, start + "%") || like(text, "% " + start + "%");
            };
            // The typed text is held against the title as it is, and without its accents against
            // the sort title. A search for a small accented e and "to" misses the title with the
            // capital letter, because accented bytes ignore no case, yet finds that film by its
            // sort title "Etoile".
            return words(f.title, withoutWildcards(value)) || words(f.titleSort, withoutWildcards(folded(value)));
        }
        const std::string v = withoutWildcards(value);
        // The other operators look at the title alone: not equal means that the text occurs
        // nowhere in it, "<" that the title begins with it, and ">" that it ends with it.
        if (op == "!=") return !like(f.title, "%" + v + "%");
        if (op == "<=") return like(f.title, v + "%");
        return like(f.title, "%" + v);
    }
    const Value column = fieldValue(f, field, account);
    const bool isInteger = value.find_first_not_of("-0123456789") == std::string::npos && !value.empty();
    // For the two ratings -1 stands for not rated, whatever the operator. A missing value fits
    // both; a user rating below 1 fits too, so one of 0 does, while an item's own rating has to be
    // missing.
    if (isInteger && std::stoll(value) == -1 && (field == "rating" || field == "userRating")) {
        if (column.kind == Value::Missing) return true;
        return field == "userRating" && column.real < 1;
    }
    // "None" also finds the empty text, but not a missing rating, and only with equal; with the
    // other operators it is a plain text like "PG".
    if (field == "contentRating" && op == "=" && value == "None")
        return column.kind == Value::String && (column.string == "None" || column.string.empty());
    Value given;
    // The value takes the kind of its column before they are compared: a date becomes the stored
    // form of local time, a text stays one and the rest are numbers. Two different kinds would be
    // ordered by kind and not by value.
    if (isDate(field))
        given = Value::of(Text(localTime(std::stoll(value))));
    else if (isText(field))
        given = Value::of(Text(value));
    else
        given = Value::of(Number(std::stod(value)));
    const bool nullable = field == "viewCount" || field == "viewOffset" || field == "lastViewedAt";
    // A comparison with NULL does not hold in SQL, not even "not equal", so an item without a year
    // fails "year!=1999". The three watch fields are the exception: missing passes "at most" and
    // "equal to 0", so "viewCount<=3" lists untouched items and "viewCount!=1" does not.
    if (column.kind == Value::Missing) return nullable && (op == "<=" || (op == "=" && value == "0"));
    const int c = compare(column, given);
    if (op == "=") return c == 0;
    if (op == "!=") return c != 0;
    if (op == ">=") return c >= 0;
    return c <= 0;
}

bool conditionHolds(const Item& f, const Condition& c, int account) {
    const std::string op = c.suffix.empty() ? "=" : c.suffix == "!" ? "!=" : c.suffix == ">" ? ">=" : "<=";
    // One value that holds is enough, for every operator. With "year!=1999,2000" a film of 1999
    // passes because it differs from 2000, so the condition drops nothing but films without a
    // year.
    for (const std::string& v : c.values)
        if (leafHolds(f, c.field, op, v, account)) return true;
    return false;
}

// The order a section listing gives: the asked keys, then absolute index, index, sort title and id.
bool listedBefore(const Item& a, const Item& b, const std::vector<SortKey>& keys, int account) {
    for (const SortKey& k : keys) {
        Value va = fieldValue(a, k.field, account), vb = fieldValue(b, k.field, account);
        // As a sort key a missing view count is worth 0, so untouched items mix with those that
        // have a stored 0 and the next key decides between them. The other fields keep missing as
        // the lowest value.
        if (k.field == "viewCount") {
            if (va.kind == Value::Missing) va = Value{Value::Real, 0, {}};
            if (vb.kind == Value::Missing) vb = Value{Value::Real, 0, {}};
        }
        // Case is ignored when sort title is an asked key, but not in the closing comparison
        // below, where "Star" comes before "star".
        const int c = compare(va, vb, k.field == "titleSort");
        if (c != 0) return k.descending ? c > 0 : c < 0;
    }
    // The films all have index 1 and no absolute index is written, so both tie here and are left
    // out. Descending turns only its own key round: the closing keys always ascend, and the id
    // makes the order complete, so the sort has one possible result.
    const int c = a.titleSort.compare(b.titleSort);
    if (c != 0) return c < 0;
    return a.id < b.id;
}

// The total counts the items before the window is cut, so it can be larger than the number of ids.
struct Listing {
    std::vector<int> ids;
    long total = 0;
};

// The steps must keep this order: conditions, sort, group, limit, window. With 20 matches, limit 5
// and a window from 3 of size 10, the ids are those of the fourth and fifth match and the total is
// 5.
Listing sectionListing(const Library& library, const Request& r, int section) {
    std::vector<Item> matched;
    for (const Item& f : library.items) {
        if (f.section != section) continue;
        bool all = true;
        for (const Condition& c : r.conditions) all = all && conditionHolds(f, c, r.account);
        if (all) matched.push_back(f);
    }
    std::sort(matched.begin(), matched.end(), [&](const Item& a, const Item& b) { return listedBefore(a, b, r.keys(), r.account); });
    // A group keeps the first of its items in the listing's order, in the place of that item; a
    // title groups without regard to the case of ASCII letters.
    if (!r.group.empty()) {
        std::vector<Item> firsts;
        // Missing values compare as equal, so all items without a value form one group and one of
        // them is kept.
        std::vector<Value> seen;
        for (const Item& f : matched) {
            Value v = fieldValue(f, r.group, r.account);
            // "Alpha" and "alpha" share a group here, whereas the studios "Acme" and "acme" make
            // two.
            if (r.group == "title") v.string = lowered(v.string);
            if (std::any_of(seen.begin(), seen.end(), [&](const Value& o) { return compare(o, v) == 0; })) continue;
            seen.push_back(v);
            firsts.push_back(f);
        }
        matched = firsts;
    }
    // A limit of 0 leaves nothing, and the total follows it down to 0; a limit beyond the matches
    // changes nothing.
    if (r.limit && *r.limit < static_cast<int>(matched.size())) matched.resize(std::max(0, *r.limit));
    Listing out;
    out.total = static_cast<long>(matched.size());
    for (std::size_t i = 0; i < matched.size(); ++i) {
        if (r.window && (static_cast<int>(i) < r.window->first || static_cast<int>(i) >= r.window->first + r.window->second)) continue;
        out.ids.push_back(matched[i].id);
    }
    return out;
}

// One row of a show listing's statement: a show with one of its seasons and one of that
// season's episodes, as far as the listing joins them.
struct Row {
    // The pointers lead into the library's items. A level that the listing does not join stays
    // null, so a row may be asked only for levels that showListing has filled.
    const Item* show = nullptr;
    const Item* season = nullptr;
    const Item* episode = nullptr;
    // Shows, seasons and episodes, or artists, albums and tracks.
    const Item* listed(int type) const {
        // Types 2, 3 and 4 give 0, 1 and 2, and so do 8, 9 and 10, because the two families lie
        // six apart.
        const int level = (type - 2) % 6;
        return level == 0 ? show : level == 1 ? season : episode;
    }
};

// "show.year" is split into "show" and "year"; a name without a dot comes back with an empty
// prefix.
std::pair<std::string, std::string> splitPrefix(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) return {"", name};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

int typeOfPrefix(const std::string& prefix, const Request& r) {
    if (prefix == "show") return 2;
    if (prefix == "season") return 3;
    if (prefix == "episode") return 4;
    if (prefix == "artist") return 8;
    if (prefix == "album") return 9;
    if (prefix == "track") return 10;
    // Without a known prefix the source type decides, and without a source type the listed type
    // does.
    return r.sourceType ? *r.sourceType : r.type;
}

bool isLeafCount(const std::string& field) {
    return field == "unwatchedLeaves" || field == "viewedLeafCount" || field == "unviewedLeafCount";
}

// The type of the item a condition or key names: leaf counts are always the listed item's, and
// moods are the tracks' unless a prefix names another.
int namedType(const std::string& name, const Request& r) {
    const auto [prefix, field] = splitPrefix(name);
    // The order of these tests matters: a leaf count belongs to the listed item even when a source
    // type is set, and a plain "mood" means the tracks even in a listing of artists. After that
    // comes the prefix.
    if (isLeafCount(field)) return r.type;
    if (prefix.empty() && field == "mood") return 10;
    return typeOfPrefix(prefix, r);
}

const Item* namedItem(const Row& row, const std::string& name, const Request& r) { return row.listed(namedType(name, r)); }

// Two items are a tie if all their keys are equal; the tests then accept them in either order. For
// that reason the keys are kept here and not merely used for sorting.
struct Keyed {
    int id = 0;
    std::vector<Value> keys;  // the asked keys, then the listing's own
};

// The listing of shows, seasons or episodes: the items of the rows that meet every condition,
// each placed by the greatest value of a key its rows have several of.
std::vector<Keyed> showListing(const Library& library, const Request& r) {
    const std::vector<SortKey> keys = r.keys();
    std::vector<SortKey> ordering = keys;
    // If no key is asked and the source type is not the leaf type, the source item's id leads the
    // order. Episodes listed through their shows thus stay together show by show.
    if (ordering.empty() && r.sourceType && *r.sourceType != 4 && *r.sourceType != 10) ordering.push_back({"id", false});
    // Whether a condition or key reads the items of the level (leaf counts read the listed item).
    const int top = r.type >= 8 ? 8 : 2;
    // Counts as naming a level whatever a condition or a key reads there, so the joins below
    // follow from the request and not from the listed type alone.
    auto names = [&](int level) {
        auto reads = [&](const std::string& name) { return namedType(name, r) == top + level; };
        return std::any_of(r.conditions.begin(), r.conditions.end(), [&](const Condition& c) { return reads(c.field); }) ||
               std::any_of(ordering.begin(), ordering.end(), [&](const SortKey& k) { return reads(k.field); });
    };
    std::vector<Row> rows;
    for (const Item& show : library.items) {
        if (show.section != r.section || show.type != top) continue;
        // Joins drop what has nothing below it. Shows are listed without any join unless a name
        // reads seasons or episodes, so a show without seasons appears in a plain list but not
        // when sorted by season.viewCount. Seasons and episodes are read through all three levels,
        // and an empty season is therefore never listed.
        const bool seasons = r.type != top || names(1) || names(2);
        const bool episodes = r.type != top || names(2);
        if (!seasons) {
            rows.push_back({&show, nullptr, nullptr});
            continue;
        }
        for (const Item* season : library.childrenOf(show.id)) {
            if (!episodes) {
                rows.push_back({&show, season, nullptr});
                continue;
            }
            for (const Item* episode : library.childrenOf(season->id)) rows.push_back({&show, season, episode});
        }
    }
    // The map holds pointers into rows, which must not grow from here on. The order vector keeps
    // the ids as first met, so that items which tie on all keys stay in the library's order.
    std::map<int, std::vector<const Row*>> matched;
    std::vector<int> order;
    for (const Row& row : rows) {
        bool all = true;
        // All conditions have to hold on one and the same row. With "season.index=1" and
        // "episode.year=2000" a show needs an episode of 2000 inside a season numbered 1; one of
        // each in different places is not enough.
        for (const Condition& c : r.conditions) {
            const std::string op = c.suffix.empty() ? "=" : c.suffix == "!" ? "!=" : c.suffix == ">" ? ">=" : "<=";
            const Item* item = namedItem(row, c.field, r);
            bool any = false;
            for (const std::string& v : c.values) any = any || leafHolds(*item, splitPrefix(c.field).second, op, v, r.account);
            all = all && any;
        }
        if (!all) continue;
        const int id = row.listed(r.type)->id;
        if (!matched.count(id)) order.push_back(id);
        matched[id].push_back(&row);
    }
    std::vector<Keyed> out;
    for (int id : order) {
        Keyed k{id, {}};
        for (const SortKey& key : ordering) {
            // The greatest value is used for ascending and descending alike. A show whose episodes
            // have the counts missing, 1 and 3 is placed by 3 both ways, and rows that failed a
            // condition have no say. Missing values lose to any other, except that a missing view
            // count is 0 from the start.
            Value greatest;
            for (const Row* row : matched[id]) {
                Value v = fieldValue(*namedItem(*row, key.field, r), splitPrefix(key.field).second, r.account);
                if (splitPrefix(key.field).second == "viewCount" && v.kind == Value::Missing) v = Value::of(Number(0));
                if (v.kind != Value::Missing && (greatest.kind == Value::Missing || compare(v, greatest) > 0)) greatest = v;
            }
            // The greatest is taken bytewise and then compared without case, as the database does.
            if (splitPrefix(key.field).second == "titleSort" && greatest.kind == Value::String) greatest.string = lowered(greatest.string);
            k.keys.push_back(greatest);
        }
        const Item& item = *library.find(id);
        // The listing's own keys depend on the type: seasons, episodes and tracks go by number and
        // then by sort title with case, while shows, artists and albums go by sort title without
        // case. Only episodes, albums and tracks end with the id; shows, seasons and artists can
        // remain tied.
        if (r.type == 3 || r.type == 4 || r.type == 10) k.keys.push_back(Value::of(Number(item.index)));
        const bool caseless = r.type == 2 || r.type == 8 || r.type == 9;
        k.keys.push_back(Value::of(Text(caseless ? lowered(item.titleSort) : item.titleSort)));
        if (r.type == 9) k.keys.push_back(Value::of(Number(item.index)));
        if (r.type == 4 || r.type == 9 || r.type == 10) k.keys.push_back(Value::of(Number(item.id)));
        out.push_back(k);
    }
    std::stable_sort(out.begin(), out.end(), [&](const Keyed& a, const Keyed& b) {
        for (std::size_t i = 0; i < a.keys.size(); ++i) {
            const int c = compare(a.keys[i], b.keys[i], i < ordering.size() && splitPrefix(ordering[i].field).second == "titleSort");
            // Key lists have the same length for one request, so a single index serves both.
            // Directions exist for the asked keys alone, which come first; those after them
            // ascend.
            if (c != 0) return i < ordering.size() && ordering[i].descending ? c > 0 : c < 0;
        }
        return false;
    });
    return out;
}

std::string describe(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += (out.empty() ? "" : " ") + std::to_string(id);
    return "[" + out + "]";
}

class ListingModel : public LibraryServerSuite<ListingModel> {
public:
    // Hides the base's function, since the server needs the model's rows in its database. The
    // library has to be made before the server is constructed, because the callback that writes it
    // is handed over there.
    static void SetUpTestSuite() {
        LibraryFixtureOptions options;
        // The fixture adds no items of its own, so what a listing returns comes from the model,
        // and its four genre tags are those that the model's ids 1 to 4 refer to.
        options.items = 0;
        options.genres = kGenres;
        library_ = Library::make(20261231);
        server_ = new LibraryServer(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), options, {},
                                    [](LibraryFixture& fixture) { library_.write(fixture.file()); });
        started_ = server_->waitUntilStarted();
    }

protected:
    static inline Library library_;

    static Listing answered(const Request& r, long* status) {
        // A caller has to look at the status before the ids: after a refusal the list is empty,
        // which would look like a listing without matches.
        LibraryReply reply = server_->get(r.target(), r.headers());
        *status = reply.status;
        Listing out;
        XmlAnswer answer(reply.body);
        for (const std::string& key : answer.values("/MediaContainer/*/@ratingKey")) out.ids.push_back(std::stoi(key));
        const std::string total = answer.value("/MediaContainer/@totalSize");
        // A listing without a totalSize attribute gets -1, which no real total equals. The random
        // tests compare totals for requests with a window only.
        out.total = total.empty() ? -1 : std::stol(total);
        return out;
    }

    // What the model expects. The library-wide list is every section's listing in turn, each
    // with its own limit, then re-sorted when one key is asked (ties in no fixed order), and the
    // client's window is cut from the whole.
    static Listing expected(const Request& r) {
        if (!r.libraryWide) return sectionListing(library_, r, r.section);
        // The sections are listed without a window because it applies to the joined list: cut in
        // each part, "start 3" would lose three films of both sections. The limit does apply to
        // each part, so a limit of 5 can give ten films.
        Request whole = r;
        whole.window.reset();
        std::vector<int> ids;
        Listing out;
        for (int section : {1, 2}) {
            Listing part = sectionListing(library_, whole, section);
            ids.insert(ids.end(), part.ids.begin(), part.ids.end());
            out.total += part.total;
        }
        // With one distinct key the joined list is sorted again; with none or with two it stays
        // section after section. The stable sort leaves items that compare as equal in the order
        // of their sections' listings.
        if (r.keys().size() == 1) {
            const SortKey key = r.keys()[0];
            std::stable_sort(ids.begin(), ids.end(), [&](int a, int b) {
                const int c = compare(inMemory(itemOf(a), key.field, r.account), inMemory(itemOf(b), key.field, r.account));
                return key.descending ? c > 0 : c < 0;
            });
        }
        for (std::size_t i = 0; i < ids.size(); ++i)
            if (!r.window || (static_cast<int>(i) >= r.window->first && static_cast<int>(i) < r.window->first + r.window->second))
                out.ids.push_back(ids[i]);
        return out;
    }
    static const Item& itemOf(int id) { return *library_.find(id); }

    // A field's value as the record read from its row holds it, for the in-memory re-sort: a
    // missing number reads as -1, a missing text as empty, a missing date as before any date,
    // and the activity time of an item the account never touched as earliest of all. Fields the
    // comparison does not know tie.
    static Value inMemory(const Item& f, const std::string& field, int account) {
        // Not the order of the database: titles are compared with case here, and a missing date
        // becomes the number 0, which compare() puts before every date because those are texts.
        const Value v = fieldValue(f, field, account);
        if (field == "title" || field == "titleSort" || field == "studio" || field == "contentRating")
            return v.kind == Value::Missing ? Value::of(Text(std::string())) : v;
        if (field == "rating" || field == "year") return v.kind == Value::Missing ? Value::of(Number(-1)) : v;
        if (field == "addedAt" || field == "originallyAvailableAt") return v.kind == Value::Missing ? Value::of(Number(0)) : v;
        if (field == "lastViewedAt") {
            // No setting stays a missing value and a setting without the date becomes 0, so the
            // untouched items come first and those merely not viewed next.
            if (!settingOf(f, account)) return Value{};
            return v.kind == Value::Missing ? Value::of(Number(0)) : v;
        }
        // View count, user rating and duration end up here. All items are then equal, and a
        // library-wide list asked for by one of them keeps the order in which the sections were
        // joined.
        return Value{};
    }
    // Integer fields refuse a value that is not an integer: the client's mistake.
    static bool refused(const Request& r) {
        // "year=7.5" and an empty value are refused, "rating=7.5" is not, since ratings are not in
        // this list. One bad value among several is enough to refuse the whole request.
        for (const Condition& c : r.conditions) {
            if (c.field != "year" && c.field != "duration" && c.field != "viewCount" && c.field != "viewOffset") continue;
            for (const std::string& v : c.values)
                if (v.empty() || v.find_first_not_of("-0123456789") != std::string::npos) return true;
        }
        return false;
    }

    // What differs between the answer to a show-section request and the model; empty when
    // nothing does. Items that tie on every key the listing orders by may come in either order.
    static std::string showDifference(const Request& r) {
        long status = 0;
        const Listing got = answered(r, &status);
        if (status != 200) return "answered " + std::to_string(status);
        // The full list is kept beside the limited one: if a tie runs across the limit, the server
        // may rightly show an item that the model has just cut off, and its keys must still be
        // found.
        const std::vector<Keyed> unlimited = showListing(library_, r);
        std::vector<Keyed> all = unlimited;
        if (r.limit && *r.limit < static_cast<int>(all.size())) all.resize(std::max(0, *r.limit));
        std::vector<Keyed> want;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (!r.window || (static_cast<int>(i) >= r.window->first && static_cast<int>(i) < r.window->first + r.window->second))
                want.push_back(all[i]);
        std::map<int, const Keyed*> byId;
        for (const Keyed& k : unlimited) byId[k.id] = &k;
        // Equal sizes and no id twice come first; without the second test one item repeated could
        // stand in for its whole group of ties.
        bool same = got.ids.size() == want.size() && std::set<int>(got.ids.begin(), got.ids.end()).size() == got.ids.size();
        for (std::size_t i = 0; same && i < got.ids.size(); ++i) {
            const auto it = byId.find(got.ids[i]);
            // The item in each place must have the keys that the model expects in that place, not
            // the expected id. If 103 and 110 tie on everything, "110 103" passes for "103 110",
            // but a third item with other keys between them does not.
            same = it != byId.end() && it->second->keys.size() == want[i].keys.size();
            for (std::size_t k = 0; same && k < want[i].keys.size(); ++k) same = compare(it->second->keys[k], want[i].keys[k]) == 0;
        }
        if (!same) {
            std::vector<int> wantIds;
            for (const Keyed& k : want) wantIds.push_back(k.id);
            std::string keys;
            for (const Keyed& k : all) {
                keys += "\n    " + std::to_string(k.id) + ":";
                for (const Value& v : k.keys)
                    keys += " " + (v.kind == Value::Missing ? "null" : v.kind == Value::Real ? std::to_string(v.real) : v.string);
            }
            return "\n  got  " + describe(got.ids) + "\n  want " + describe(wantIds) + "\n  keys" + keys;
        }
        // The total is that of the list after the limit and before the window, as in
        // sectionListing.
        if (r.window && got.total != static_cast<long>(all.size()))
            return "total " + std::to_string(got.total) + ", want " + std::to_string(all.size());
        return "";
    }
};

}  // namespace

TEST_F(ListingModel, RandomRequestsListWhatTheRulesSelectInTheirOrder) {
    const uint64_t first = 1, cases = 400;
    int failures = 0;
    // Ten failures end the loop, so a broken rule does not print hundreds of differing lists.
    for (uint64_t seed = first; seed < first + cases && failures < 10; ++seed) {
        const Request r = makeRequest(seed);
        long status = 0;
        const Listing got = answered(r, &status);
        const std::string where = "seed " + std::to_string(seed) + " account " + std::to_string(r.account) + ": " + r.target() +
                                  (r.window ? " window " + std::to_string(r.window->first) + "+" + std::to_string(r.window->second) : "");
        // Whether a request must be refused is worked out from the request itself, so a refusal
        // that is missing fails as well as one that is unexpected. After an expected 400 there is
        // nothing to compare.
        const long wantStatus = refused(r) ? 400 : 200;
        if (status != wantStatus) {
            ADD_FAILURE() << where << " answered " << status << ", want " << wantStatus;
            ++failures;
            continue;
        }
        if (status != 200) continue;
        const Listing want = expected(r);
        // The ids are compared one by one: a film listing ends with the id as its last key, so
        // ties are no excuse for another order within a section.
        const bool same = got.ids == want.ids;
        if (!same) {
            ADD_FAILURE() << where << "\n  got  " << describe(got.ids) << "\n  want " << describe(want.ids);
            ++failures;
            continue;
        }
        if (r.window && got.total != want.total) {
            ADD_FAILURE() << where << " total " << got.total << ", want " << want.total;
            ++failures;
        }
    }
}

// A listing sorted by the watch state of the items' parents or grandparents reads it through
// their own settings join, however the order writes the column.
TEST_F(ListingModel, SeasonsAndEpisodesSortByTheirShowsOrSeasonsWatchState) {
    // The view count meant is that of the show or season itself, from its own settings row, not a
    // sum over its episodes. In the third case it decides only among episodes with the same sort
    // title.
    const struct {
        int type;
        std::vector<Condition> conditions;
        std::vector<SortKey> sort;
    } cases[] = {
        {4, {}, {{"show.viewCount", true}}},
        {4, {}, {{"season.viewCount", false}}},
        {4, {}, {{"titleSort", false}, {"show.viewCount", false}}},
        {3, {}, {{"show.viewCount", false}}},
    };
    for (const auto& c : cases) {
        for (int account : kAccounts) {
            Request r;
            r.section = 3;
            r.type = c.type;
            r.account = account;
            r.conditions = c.conditions;
            r.sort = c.sort;
            const std::string difference = showDifference(r);
            EXPECT_TRUE(difference.empty()) << "account " << account << ": " << r.target() << " " << difference;
        }
    }
}

// The section's art, in the order of its items' relatives' watch state.
TEST_F(ListingModel, SectionArtSortsByTheItemsRelativesWatchState) {
    // The status alone is checked: each of these requests must be answered, and nothing is said
    // about the order of the pictures.
    for (const char* target :
         {"/library/sections/3/arts?type=4&sort=show.viewCount", "/library/sections/3/arts?type=4&sort=season.viewCount:desc",
          "/library/sections/3/arts?type=3&sort=show.viewCount", "/library/sections/3/arts?type=2&sort=season.viewCount"}) {
        EXPECT_EQ(server_->get(target, {"X-Vorn-Account-ID: 1"}).status, 200) << target;
    }
}

TEST_F(ListingModel, RandomShowRequestsListWhatTheRulesSelectInTheirOrder) {
    int failures = 0;
    for (uint64_t seed = 1; seed <= 400 && failures < 10; ++seed) {
        const Request r = makeShowRequest(seed);
        const std::string difference = showDifference(r);
        if (difference.empty()) continue;
        ADD_FAILURE() << "seed " << seed << " account " << r.account << ": " << r.target()
                      << (r.window ? " window " + std::to_string(r.window->first) + "+" + std::to_string(r.window->second) : "") << " "
                      << difference;
        ++failures;
    }
}

// The music section reads its artists, albums and tracks by the same rules as a show section
// its shows, seasons and episodes, with the album and the artist above each track.
TEST_F(ListingModel, RandomMusicRequestsListWhatTheRulesSelectInTheirOrder) {
    int failures = 0;
    for (uint64_t seed = 1; seed <= 400 && failures < 10; ++seed) {
        // The second argument moves the same draws to artists, albums and tracks, so one seed
        // gives different requests in this test and in the one for shows.
        const Request r = makeShowRequest(seed, true);
        const std::string difference = showDifference(r);
        if (difference.empty()) continue;
        ADD_FAILURE() << "seed " << seed << " account " << r.account << ": " << r.target()
                      << (r.window ? " window " + std::to_string(r.window->first) + "+" + std::to_string(r.window->second) : "") << " "
                      << difference;
        ++failures;
    }
}

// Shows and seasons sorted by the watch state of their seasons or episodes are placed by the
// greatest of it, as by any other key they have several rows of.
TEST_F(ListingModel, ShowsAndSeasonsSortByTheirChildrensWatchState) {
    // In the third case the condition also limits what the key sees: a show is placed by the
    // greatest view count among its episodes from 2000 on, and an older episode with more views
    // does not move it.
    const struct {
        int type;
        std::vector<Condition> conditions;
        std::vector<SortKey> sort;
    } cases[] = {
        {2, {}, {{"season.viewCount", false}}},
        {2, {}, {{"episode.viewCount", true}}},
        {2, {{"episode.year", ">", {"2000"}}}, {{"episode.viewCount", false}, {"titleSort", true}}},
        {3, {}, {{"episode.viewCount", true}}},
        {3, {}, {{"show.titleSort", false}, {"episode.viewCount", false}}},
    };
    for (const auto& c : cases) {
        for (int account : kAccounts) {
            Request r;
            r.section = 3;
            r.type = c.type;
            r.account = account;
            r.conditions = c.conditions;
            r.sort = c.sort;
            const std::string difference = showDifference(r);
            EXPECT_TRUE(difference.empty()) << "account " << account << ": " << r.target() << " " << difference;
        }
    }
}

// The value lists a client fills its filter menus from, under the same random filters: each
// lists the values of the items the filter selects, for the asking account.
TEST_F(ListingModel, ValueListsHoldTheValuesOfTheFilteredFilms) {
    int failures = 0;
    for (uint64_t seed = 1; seed <= 300 && failures < 10; ++seed) {
        Request r = makeRequest(seed);
        // Just the conditions are kept. The value lists are asked for one section and have neither
        // sort keys nor a window, and leaving the group in would make no sense for a list of
        // values.
        r.libraryWide = false;
        r.sort.clear();
        r.limit.reset();
        r.window.reset();
        r.group.clear();
        if (refused(r)) continue;
        std::vector<const Item*> items;
        for (const Item& f : library_.items) {
            bool all = f.section == r.section;
            for (const Condition& c : r.conditions) all = all && conditionHolds(f, c, r.account);
            if (all) items.push_back(&f);
        }
        std::set<int> years, decades;
        std::vector<std::string> studios;
        std::set<std::string> ratings;
        bool unrated = false;
        std::map<std::string, int> letters;
        for (const Item* f : items) {
            // A year of 0 is left out like a missing one. The division drops the last digit, so
            // 1999 belongs to the decade 1990.
            if (f->year && *f->year > 0) {
                years.insert(static_cast<int>(*f->year));
                decades.insert(static_cast<int>(*f->year) / 10 * 10);
            }
            if (f->studio && !f->studio->empty() && std::find(studios.begin(), studios.end(), *f->studio) == studios.end())
                studios.push_back(*f->studio);
            // Missing and empty ratings both count as unrated and later share the entry "None".
            if (f->contentRating && !f->contentRating->empty())
                ratings.insert(*f->contentRating);
            else
                unrated = true;
            const char c = f->titleSort.empty() ? '\0' : f->titleSort[0];
            const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            // Capital and small letters share an entry, and whatever is no letter goes under "#":
            // "123 Go" and "[Bracket]" do, "star" counts for "S". Sort titles are free of accents,
            // so the first byte is a whole character.
            const bool other = c == '\0' || c <= '@' || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
            ++letters[other ? std::string("#") : std::string(1, upper)];
        }
        std::vector<std::string> wantYears, wantDecades, wantRatings(ratings.begin(), ratings.end()), wantLetters;
        for (auto it = years.rbegin(); it != years.rend(); ++it) wantYears.push_back(std::to_string(*it));
        for (auto it = decades.rbegin(); it != decades.rend(); ++it) wantDecades.push_back(std::to_string(*it));
        // A film rated literally "None" already puts that value into the sorted part, and it is
        // not listed a second time at the end.
        if (unrated && !ratings.count("None")) wantRatings.push_back("None");
        std::stable_sort(studios.begin(), studios.end(),
                         [](const std::string& a, const std::string& b) { return lowered(a) < lowered(b); });
        // The entry for everything that is no letter comes first, and its key is the escaped form
        // of "#". The map would sort it first as well, but under its plain name.
        if (letters.count("#")) wantLetters.push_back("%23=" + std::to_string(letters["#"]));
        for (const auto& [letter, count] : letters)
            if (letter != "#") wantLetters.push_back(letter + "=" + std::to_string(count));

        std::string query;
        for (const Condition& c : r.conditions) query += (query.empty() ? "?" : "&") + Request::percentEncoded(c.parameter());
        const std::string base = "/library/sections/" + std::to_string(r.section) + "/";
        auto keys = [&](const std::string& list) {
            LibraryReply reply = server_->get(base + list + query, {"X-Vorn-Account-ID: " + std::to_string(r.account)});
            XmlAnswer answer(reply.body);
            std::vector<std::string> out = answer.values("/MediaContainer/Directory/@key");
            // The number of items is attached to each letter, so "S=4" compares the letter and its
            // count in one step.
            if (list == "firstCharacter") {
                const std::vector<std::string> sizes = answer.values("/MediaContainer/Directory/@size");
                for (std::size_t i = 0; i < out.size() && i < sizes.size(); ++i) out[i] += "=" + sizes[i];
            }
            // Another status becomes an extra first entry; otherwise an error would pass for an
            // empty list whenever the model expects one.
            if (reply.status != 200) out.insert(out.begin(), "status " + std::to_string(reply.status));
            return out;
        };
        auto caseless = [](std::vector<std::string> v) {
            for (std::string& s : v) s = lowered(s);
            return v;
        };
        const std::vector<std::string> gotStudios = keys("studio");
        const struct {
            const char* list;
            std::vector<std::string> got, want;
        } lists[] = {{"year", keys("year"), wantYears},
                     {"decade", keys("decade"), wantDecades},
                     {"contentRating", keys("contentRating"), wantRatings},
                     {"firstCharacter", keys("firstCharacter"), wantLetters},
                     // Studios that differ only in case come in either order.
                     {"studio (caseless)", caseless(gotStudios), caseless(studios)}};
        for (const auto& l : lists) {
            if (l.got == l.want) continue;
            std::string got, want;
            for (const std::string& v : l.got) got += v + " ";
            for (const std::string& v : l.want) want += v + " ";
            ADD_FAILURE() << "seed " << seed << " account " << r.account << ": " << base << l.list << query << "\n  got  " << got
                          << "\n  want " << want;
            ++failures;
        }
        // The comparison without case would accept "Acme" listed twice in place of "Acme" and
        // "acme". The sets compare the exact spellings and leave the order aside.
        if (std::set<std::string>(gotStudios.begin(), gotStudios.end()) != std::set<std::string>(studios.begin(), studios.end())) {
            ADD_FAILURE() << "seed " << seed << ": studios " << gotStudios.size() << ", want " << studios.size();
            ++failures;
        }
    }
}

// A client paging through a listing, from the first page to past the end, meets every item once,
// in the listing's order, with the same total on every page.
TEST_F(ListingModel, PagesWalkedInTurnMakeTheWholeListing) {
    int failures = 0;
    for (uint64_t seed = 1; seed <= 150 && failures < 10; ++seed) {
        // Even seeds walk through the show section and odd ones through the films, where a request
        // can also span the whole library.
        const bool shows = seed % 2 == 0;
        Request r = shows ? makeShowRequest(seed) : makeRequest(seed);
        if (refused(r)) continue;
        r.window.reset();
        Request whole = r;
        long status = 0;
        const Listing all = answered(whole, &status);
        if (status != 200) continue;
        const int size = 1 + static_cast<int>(seed % 7);
        std::vector<int> walked;
        std::set<long> totals;
        // The walk goes on past the end: with 10 items and pages of 3 the starts are 0, 3, 6, 9
        // and 12, and the last page is empty. It too must give the full total.
        for (int start = 0; start <= static_cast<int>(all.ids.size()) + size; start += size) {
            r.window = std::make_pair(start, size);
            const Listing page = answered(r, &status);
            totals.insert(page.total);
            walked.insert(walked.end(), page.ids.begin(), page.ids.end());
        }
        // Without paging the listing has an order of its own only where its keys leave no ties.
        std::vector<int> a = walked, b = all.ids;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        // Film and episode listings end with the id, so the pages must repeat the whole list
        // exactly. Shows and seasons may tie, and there the pages have to hold the same items with
        // none twice, since a tie that changes between two requests could show one item on both
        // pages.
        const bool ordered = !shows || r.type == 4;
        const bool same = ordered ? walked == all.ids : a == b && std::adjacent_find(a.begin(), a.end()) == a.end();
        if (!same || totals.size() != 1 || *totals.begin() != static_cast<long>(all.ids.size())) {
            ADD_FAILURE() << "seed " << seed << " pages of " << size << ": " << r.target() << "\n  pages " << describe(walked)
                          << "\n  whole " << describe(all.ids) << "\n  totals " << totals.size() << " first " << *totals.begin();
            ++failures;
        }
    }
}
// A play queue made from a listing plays the listing's items in the listing's order; shuffled,
// it plays the same items once each.
TEST_F(ListingModel, QueuesOfListingsHoldTheirItemsInTheirOrder) {
    // Everything but letters and digits is escaped, so the result can be put into another address
    // or encoded again without any character being taken for a separator.
    auto escaped = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        return out;
    };
    int failures = 0, compared = 0;
    for (uint64_t seed = 1; seed <= 200 && failures < 10; ++seed) {
        const int kind = static_cast<int>(seed % 3);
        Request r = kind == 0 ? makeRequest(seed) : makeShowRequest(seed, kind == 2);
        // A queue holds things that play, so the drawn type is replaced by episodes or tracks. The
        // conditions and keys stay and may still name the levels above.
        if (kind != 0) r.type = kind == 1 ? 4 : 10;
        r.libraryWide = false;
        r.window.reset();
        if (refused(r)) continue;
        std::vector<int> want;
        if (kind == 0) {
            want = sectionListing(library_, r, r.section).ids;
        } else {
            std::vector<Keyed> all = showListing(library_, r);
            // showListing knows neither limit nor window, so the limit is applied here;
            // sectionListing has already done it for films.
            if (r.limit && *r.limit < static_cast<int>(all.size())) all.resize(std::max(0, *r.limit));
            for (const Keyed& k : all) want.push_back(k.id);
        }
        if (want.empty()) continue;
        ++compared;
        const bool shuffled = seed % 4 == 0;
        // The listing's address is encoded once inside the URI, and the URI once more as a query
        // value. A slash is therefore sent as "%252F" and becomes a plain one after two decodings.
        const std::string uri = "library://model/directory/" + escaped(r.target());
        std::vector<std::string> headers = r.headers();
        // Each seed poses as a client of its own, so its queue is not mixed up with that of an
        // earlier round.
        headers.push_back("X-Vorn-Client-Identifier: model-" + std::to_string(seed));
        const LibraryReply reply = server_->request("POST",
                                                    std::string("/playQueues?type=") + (kind == 2 ? "audio" : "video") +
                                                        "&window=200&uri=" + escaped(uri) + (shuffled ? "&shuffle=1" : ""),
                                                    headers);
        // The whole queue, however much of it the creating answer showed.
        const std::string queue = XmlAnswer(reply.body).value("/MediaContainer/@playQueueID");
        // A window of 200 covers any queue here: the model has at most 24 films in a section, 72
        // episodes and 96 tracks.
        const LibraryReply whole = server_->request("GET", "/playQueues/" + queue + "?window=200", headers);
        std::vector<int> got;
        for (const std::string& key : XmlAnswer(whole.body).values("/MediaContainer/*/@ratingKey")) got.push_back(std::stoi(key));
        std::vector<int> sortedGot = got, sortedWant = want;
        std::sort(sortedGot.begin(), sortedGot.end());
        std::sort(sortedWant.begin(), sortedWant.end());
        // A shuffled queue is compared after sorting both sides, which still catches an item that
        // is missing or there twice. The others must match place by place, as films, episodes and
        // tracks leave no ties.
        if (reply.status == 200 && whole.status == 200 && (shuffled ? sortedGot == sortedWant : got == want)) continue;
        ADD_FAILURE() << "seed " << seed << (shuffled ? " shuffled" : "") << " account " << r.account << ": " << r.target() << " answered "
                      << reply.status << "\n  got  " << describe(got) << "\n  want " << describe(want);
        ++failures;
    }
    // Refused and empty listings are skipped; this keeps the test from passing without having
    // compared much.
    EXPECT_GT(compared, 50);
}
// A smart playlist whose rule is a listing holds the listing's items in the listing's order, one
// for each value of the listing's group as its queue plays them.
TEST_F(ListingModel, SmartPlaylistsOfListingsHoldTheirItemsInTheirOrder) {
    // Playlist ids start at 9001, beyond every id of the library, as the playlists are rows of the
    // same table.
    int failures = 0, compared = 0, next = 9000;
    auto check = [&](const Request& r, const std::string& where) {
        std::vector<int> want;
        if (r.type == 1) {
            want = sectionListing(library_, r, r.section).ids;
        } else {
            std::vector<Keyed> all = showListing(library_, r);
            if (r.limit && *r.limit < static_cast<int>(all.size())) all.resize(std::max(0, *r.limit));
            for (const Keyed& k : all) want.push_back(k.id);
        }
        ++compared;
        std::string path;
        // One layer of encoding is enough here, because the URI is written to the database and
        // does not pass through a query string. It also turns a single quote into "%27", so the
        // SQL text around it cannot be cut short.
        for (unsigned char c : r.target()) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            path += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        const std::string id = std::to_string(++next);
        // Three rows make the playlist: the item itself, its tie to the account that will ask for
        // it, and the rule with the listing's address. They are written straight into the running
        // server's database.
        const std::string rows =
            "insert into metadata_items (id, metadata_type, guid, title, title_sort, \"index\", absolute_index) values (" + id +
            ", 15, 'smart-" + id + "', 'Smart " + id + "', 'Smart " + id + "', 1, " + (r.type == 10 ? "10" : "1") +
            "); insert into metadata_item_accounts (account_id, metadata_item_id) values (" + std::to_string(r.account) + ", " + id +
            "); insert into play_queue_generators (playlist_id, uri, \"order\", created_at, updated_at) values (" + id +
            ", 'library://model/directory/" + path + "', 1000, '2015-01-01', '2015-01-01');";
        const std::string error = execSql(server_->fixture().file(), rows);
        const LibraryReply reply = server_->get("/playlists/" + id + "/items", r.headers());
        std::vector<int> got;
        for (const std::string& key : XmlAnswer(reply.body).values("/MediaContainer/*/@ratingKey")) got.push_back(std::stoi(key));
        // The count the playlist shows is that of the entries it lists.
        const std::vector<std::string> counts =
            XmlAnswer(server_->get("/playlists/" + id, r.headers()).body).values("/MediaContainer/Playlist/@leafCount");
        const std::string count = counts.empty() ? "none" : counts.front();
        // The insert must have worked, the items must match in order, and the count shown on the
        // playlist must equal the number listed. A limit or group honoured in one place and not in
        // the other would show up here.
        if (error.empty() && reply.status == 200 && got == want && count == std::to_string(got.size())) return;
        ADD_FAILURE() << where << " account " << r.account << ": " << r.target() << " answered " << reply.status << " " << error
                      << ", counted " << count << "\n  got  " << describe(got) << "\n  want " << describe(want);
        ++failures;
    };
    // Kept from failing cases: a group the playlist once left out.
    const struct {
        // These run before the random ones and each has a group together with a sort, so which
        // item stands for a group depends on the order asked for.
        int section, type;
        std::vector<SortKey> sort;
        std::string group;
    } fixed[] = {{1, 1, {{"addedAt", false}}, "contentRating"},
                 {2, 1, {{"year", true}, {"duration", true}}, "studio"},
                 {1, 1, {{"userRating", false}}, "title"}};
    for (const auto& f : fixed) {
        Request r;
        r.section = f.section;
        r.type = f.type;
        r.sort = f.sort;
        r.group = f.group;
        check(r, "fixed");
    }
    // The same three kinds in turn as for the queues. Here an empty listing is checked too: the
    // playlist then has to be empty and count 0.
    for (uint64_t seed = 1; seed <= 150 && failures < 10; ++seed) {
        const int kind = static_cast<int>(seed % 3);
        Request r = kind == 0 ? makeRequest(seed) : makeShowRequest(seed, kind == 2);
        if (kind != 0) r.type = kind == 1 ? 4 : 10;
        r.libraryWide = false;
        r.window.reset();
        if (!refused(r)) check(r, "seed " + std::to_string(seed));
    }
    EXPECT_GT(compared, 50);
}

// A queue made from a listing of shows, seasons, artists or albums, typed as a client types a
// filtered or re-sorted one, plays each listed item's leaves together in the order its own page
// plays them, the items in the listing's order (items that tie on every asked key in either).
TEST_F(ListingModel, QueuesOfContainerListingsPlayEachWholeInTheListingsOrder) {
    auto escaped = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : std::string(hex);
        }
        return out;
    };
    // A container's leaves in the order its own page plays them.
    std::function<std::vector<int>(const Item&)> leavesOf = [&](const Item& container) {
        std::vector<const Item*> children = library_.childrenOf(container.id);
        std::stable_sort(children.begin(), children.end(), [&](const Item* a, const Item* b) {
            // An artist's albums come newest year first, those without a year last, then by
            // number, sort title without case, and id. Albums of 2000, none and 2010 play as 2010,
            // 2000, none.
            if (container.type == 8) {
                const int year = compare(Value::of(a->year), Value::of(b->year));
                if (year != 0) return year > 0;
                if (a->index != b->index) return a->index < b->index;
                const int title = compare(Value::of(Text(a->titleSort)), Value::of(Text(b->titleSort)), true);
                if (title != 0) return title < 0;
                return a->id < b->id;
            }
            if (a->index != b->index) return a->index < b->index;
            // Children with the same number go by air date, except tracks of an album. A missing
            // date counts as the earliest, and the id settles whatever is left.
            if (container.type != 9) {
                const int aired = compare(Value::of(a->originallyAvailableAt), Value::of(b->originallyAvailableAt));
                if (aired != 0) return aired < 0;
            }
            if (a->titleSort != b->titleSort) return a->titleSort < b->titleSort;
            return a->id < b->id;
        });
        std::vector<int> out;
        for (const Item* child : children) {
            if (child->type == 4 || child->type == 10) {
                out.push_back(child->id);
                continue;
            }
            for (int leaf : leavesOf(*child)) out.push_back(leaf);
        }
        return out;
    };
    int failures = 0, compared = 0;
    for (uint64_t seed = 1; seed <= 150 && failures < 10; ++seed) {
        const bool music = seed % 2 == 0;
        Request r = makeShowRequest(seed, music);
        const int top = music ? 8 : 2;
        // A drawn leaf type is turned into one of the two container types, in turn by seed: seed 2
        // gives albums and seed 4 artists. The source type set next has to follow the final type,
        // since the filter below reads plain names by it.
        if (r.type == top + 2) r.type = top + static_cast<int>(seed / 2 % 2);
        r.sourceType = r.type;
        r.window.reset();
        r.limit.reset();
        // Only what reads the listed items or those above them: a leaf's condition or key picks or
        // orders single leaves, not the listed items.
        auto above = [&](const std::string& name) { return !isLeafCount(splitPrefix(name).second) && namedType(name, r) <= r.type; };
        r.conditions.erase(std::remove_if(r.conditions.begin(), r.conditions.end(), [&](const Condition& c) { return !above(c.field); }),
                           r.conditions.end());
        r.sort.erase(std::remove_if(r.sort.begin(), r.sort.end(), [&](const SortKey& k) { return !above(k.field); }), r.sort.end());
        const std::vector<Keyed> listed = showListing(library_, r);
        // The number of leading keys that must agree for a tie. Without an asked key showListing
        // puts the id in front, so one key is compared, and as ids are unique no two items tie
        // then.
        const std::size_t asked = std::max<std::size_t>(r.keys().size(), r.keys().empty() ? 1 : 0);
        // The leaves the model plays, and each leaf's listed item.
        std::vector<int> want;
        // Maps each leaf to its place in the listing. The pointers lead into listed, which has to
        // stay unchanged until the comparison is over.
        std::map<int, const Keyed*> owner;
        for (const Keyed& k : listed)
            for (int leaf : leavesOf(*library_.find(k.id))) {
                want.push_back(leaf);
                owner[leaf] = &k;
            }
        if (want.empty()) continue;
        ++compared;
        const std::string uri = "library://model/directory/" + escaped(r.target());
        std::vector<std::string> headers = r.headers();
        headers.push_back("X-Vorn-Client-Identifier: containers-" + std::to_string(seed));
        const LibraryReply reply =
            server_->request("POST", std::string("/playQueues?type=") + (music ? "audio" : "video") + "&uri=" + escaped(uri), headers);
        const std::string queue = XmlAnswer(reply.body).value("/MediaContainer/@playQueueID");
        const LibraryReply whole = server_->request("GET", "/playQueues/" + queue + "?window=200", headers);
        std::vector<int> got;
        for (const std::string& key : XmlAnswer(whole.body).values("/MediaContainer/*/@ratingKey")) got.push_back(std::stoi(key));
        // The same leaves; where the model's order and the queue's differ, the two leaves' items
        // tie on the asked keys.
        bool same = got.size() == want.size() && reply.status == 200;
        for (std::size_t i = 0; same && i < got.size(); ++i) {
            // Equal leaves need no thought. At the first difference the queue may have gone on
            // with another item that ties with the expected one; two leaves of the same item in
            // another order are an error, because the order within an item is fixed.
            if (got[i] == want[i]) continue;
            const auto a = owner.find(got[i]);
            const Keyed* b = owner[want[i]];
            same = a != owner.end() && a->second != b;
            for (std::size_t k = 0; same && k < asked; ++k) same = compare(a->second->keys[k], b->keys[k]) == 0;
            // Then the rest of the queue is compared from the queue's own item on.
            if (same) {
                std::vector<int> rest;
                for (const Keyed& k : listed)
                    if (&k == a->second)
                        for (int leaf : leavesOf(*library_.find(k.id))) rest.push_back(leaf);
                // The other item has to be played whole and without a break from this place on, so
                // tied items may change places but not interleave.
                for (std::size_t j = 0; same && j < rest.size(); ++j) same = i + j < got.size() && got[i + j] == rest[j];
                if (same) {
                    // The expected list is rearranged to follow the queue: that item's leaves move
                    // to the front of what is left and the others close up behind. With 1 2 3 4
                    // expected and 3 4 1 2 played, the list becomes 3 4 1 2, and the loop goes on
                    // comparing as usual.
                    std::vector<int> remaining(want.begin() + static_cast<long>(i), want.end());
                    for (int leaf : rest) remaining.erase(std::find(remaining.begin(), remaining.end(), leaf));
                    std::copy(remaining.begin(), remaining.end(), want.begin() + static_cast<long>(i + rest.size()));
                    std::copy(rest.begin(), rest.end(), want.begin() + static_cast<long>(i));
                }
            }
        }
        if (same) continue;
        std::string owners;
        // The items the played leaves belong to, with 0 for a leaf that the model does not expect
        // at all.
        for (int id : got) owners += " " + std::to_string(owner.count(id) ? owner[id]->id : 0);
        ADD_FAILURE() << "seed " << seed << " account " << r.account << ": " << r.target() << " answered " << reply.status << "\n  got  "
                      << describe(got) << "\n  want " << describe(want) << "\n  items" << owners;
        ++failures;
    }
    EXPECT_GT(compared, 50);
}
// A search lists, for each kind in turn, the first fifteen items by title whose title or sort
// title has a word that begins with the text; only tracks when asked for tracks.
TEST_F(ListingModel, SearchListsTheItemsWhoseWordsBeginWithTheText) {
    // Beside the texts of the random requests these hold "the", which finds "The Star" by its
    // title though its sort title lacks the article, and "Centauri", a second word.
    const std::vector<std::string> texts = {"al",
                                            "AL",
                                            "star",
                                            "Sta",
                                            "eto",
                                            "\xC3\xA9to",
                                            "\xC3\x89to",
                                            "\xC3\xBC"
                                            "ber",
                                            "uber",
                                            "u",
                                            "ta",
                                            "go",
                                            "[b",
                                            "%",
                                            "a_p",
                                            "x",
                                            "Centauri",
                                            "s",
                                            "e",
                                            "a",
                                            "no",
                                            "the"};
    // The default order of each kind after the title, as its listing has it.
    auto before = [](const Item* a, const Item* b) {
        // The title is compared with case first, so a sort title or number counts only between
        // equal titles. Shows, artists and albums then go by sort title without case, films and
        // episodes by number first, and albums by number after the sort title.
        if (a->title != b->title) return a->title < b->title;
        const bool caseless = a->type == 2 || a->type == 8 || a->type == 9;
        if (a->type != 2 && a->type != 8 && a->type != 9 && a->index != b->index) return a->index < b->index;
        const int c = compare(Value::of(Text(a->titleSort)), Value::of(Text(b->titleSort)), caseless);
        if (c != 0) return c < 0;
        if (a->type == 9 && a->index != b->index) return a->index < b->index;
        return a->id < b->id;
    };
    for (const std::string& text : texts) {
        for (const bool tracks : {false, true}) {
            std::vector<int> want;
            // The order of the types is the order of the blocks in the answer. Seasons have no
            // block, and tracks appear only when they are asked for.
            for (int type : tracks ? std::vector<int>{10} : std::vector<int>{1, 2, 4, 8, 9}) {
                std::vector<const Item*> found;
                // The text matches as typed: "%" and "_" are letters like any other here.
                auto words = [](const std::string& title, const std::string& start) {
                    // Unlike the title filter of a listing this does not remove wildcards: "%" and
                    // "a_p" occur in no title, so nothing is expected for them, while "[b" finds
                    // "[Bracket]".
                    const std::string t = lowered(title), p = lowered(start);
                    return t.rfind(p, 0) == 0 || t.find(" " + p) != std::string::npos;
                };
                for (const Item& f : library_.items) {
                    // Albums are listed through their tracks, as their listings are.
                    if (f.type != type || (type == 9 && library_.childrenOf(f.id).empty())) continue;
                    if (words(f.title, text) || words(f.titleSort, folded(text))) found.push_back(&f);
                }
                std::sort(found.begin(), found.end(), before);
                // The fifteen are counted for each kind separately, so one answer can hold up to
                // 75 items.
                for (std::size_t i = 0; i < found.size() && i < 15; ++i) want.push_back(found[i]->id);
            }
            // The "q=" in front lets percentEncoded take its first equals sign there and escape
            // any in the text; the two characters are cut off again afterwards.
            const std::string target = "/search?query=" + Request::percentEncoded("q=" + text).substr(2) + (tracks ? "&type=10" : "");
            const LibraryReply reply = server_->get(target, {"X-Vorn-Account-ID: 1"});
            std::vector<int> got;
            for (const std::string& key : XmlAnswer(reply.body).values("/MediaContainer/*/@ratingKey")) got.push_back(std::stoi(key));
            EXPECT_EQ(describe(got), describe(want)) << target << " answered " << reply.status;
        }
    }
}

// On deck, for each account: of a show section the next unwatched episode of each show after
// the latest aired of a season the account watched lately, and the episodes in progress; of a
// film section the films in progress.
// Every setting of the fixture was updated at one time, so the model compares the items and
// not their order.
TEST_F(ListingModel, OnDeckHoldsTheNextEpisodeOfEachShowWatchedLatelyAndTheFilmsInProgress) {
    const std::time_t now = std::time(nullptr);
    char cutoff[32];
    // 16 times 604800 seconds are 112 days. Dates written with the year first compare as texts in
    // the order of time, so the cutoff can be held directly against the stored values.
    const std::time_t then = now - 16 * 604800;
    std::strftime(cutoff, sizeof cutoff, "%Y-%m-%d %H:%M:%S", std::localtime(&then));
    const std::string updated = "2015-01-01 10:00:00";
    std::size_t listed = 0;
    for (int account : kAccounts) {
        // A started episode does not count as unwatched: any stored offset rules it out, even with
        // a view count of 0.
        auto unwatched = [&](const Item& e) {
            const Setting* s = settingOf(e, account);
            return !s || ((!s->viewCount || *s->viewCount == 0) && !s->viewOffset);
        };
        std::set<int> shows, want;
        // In progress: an offset, updated after the cutoff; one episode a show.
        for (const Item& e : library_.items) {
            const Setting* s = settingOf(e, account);
            // The settings' update time is fixed in 2015, so with a clock more than 112 days past
            // it no episode is in progress by this rule. Films are not tested against the cutoff
            // and are listed however old their setting is.
            if (e.type != 4 || !s || !s->viewOffset || *s->viewOffset <= 0 || updated <= cutoff) continue;
            const int show = library_.find(e.parent)->parent;
            if (shows.insert(show).second) want.insert(e.id);
        }
        // Seasons with an episode watched after the cutoff, no offset; each gives the latest air
        // date among those episodes.
        std::map<int, Text> latest;
        // Of the library's dates only the one in 2038 is later than the cutoff for a present-day
        // clock, so episodes last viewed then are the recently watched ones. The entry is made
        // even for an episode without an air date, and the next loop skips a season that has none.
        for (const Item& e : library_.items) {
            const Setting* s = settingOf(e, account);
            if (e.type != 4 || !s || !s->lastViewedAt || *s->lastViewedAt <= cutoff || s->viewOffset) continue;
            Text& date = latest[e.parent];
            if (e.originallyAvailableAt && (!date || *e.originallyAvailableAt > *date)) date = e.originallyAvailableAt;
        }
        // Seasons of one show tie on when they were watched, so any one of their next episodes
        // may stand for the show.
        std::map<int, std::set<int>> nextOf;
        for (const auto& [season, date] : latest) {
            const int show = library_.find(season)->parent;
            if (shows.count(show) || !date) continue;
            // The first ten characters are the day, so an episode aired on the day of the latest
            // watched one still qualifies, whatever the hour.
            const std::string day = date->substr(0, 10);
            const Item* next = nullptr;
            for (const Item& e : library_.items) {
                if (e.type != 4 || library_.find(e.parent)->parent != show || !e.originallyAvailableAt ||
                    e.originallyAvailableAt->substr(0, 10) < day || !unwatched(e))
                    continue;
                // The earliest aired unwatched episode of any season of the show is next, and the
                // lower number wins between two of one date.
                if (!next || *e.originallyAvailableAt < *next->originallyAvailableAt ||
                    (*e.originallyAvailableAt == *next->originallyAvailableAt && e.index < next->index))
                    next = &e;
            }
            if (next) nextOf[show].insert(next->id);
        }
        // A film section's on deck is its films in progress; the library's holds both kinds.
        std::map<int, std::set<int>> films;
        for (const Item& f : library_.items) {
            const Setting* s = settingOf(f, account);
            if (f.type == 1 && s && s->viewOffset && *s->viewOffset > 0) films[f.section].insert(f.id);
        }
        ASSERT_TRUE(films[1].size() <= 10 && films[2].size() <= 10) << "the fixture holds more films in progress than a list";
        const std::vector<std::pair<std::string, std::vector<int>>> targets = {
            {"/library/sections/3/onDeck", {3}}, {"/hubs/home/onDeck", {3}},     {"/library/sections/1/onDeck", {1}},
            {"/library/sections/2/onDeck", {2}}, {"/library/onDeck", {1, 2, 3}},
        };
        for (const auto& [target, sections] : targets) {
            const LibraryReply reply = server_->get(target, {"X-Vorn-Account-ID: " + std::to_string(account)});
            std::vector<int> got;
            for (const std::string& key : XmlAnswer(reply.body).values("/MediaContainer/*/@ratingKey")) got.push_back(std::stoi(key));
            listed += got.size();
            std::set<int> left(got.begin(), got.end());
            std::string missing;
            // Looks at the last section of the list alone, so the show section has to come last
            // where several are named.
            const bool episodes = sections.back() == 3;
            for (int section : sections)
                for (int id : films[section])
                    if (!left.erase(id)) missing += " " + std::to_string(id);
            // Everything expected is struck from what was received. What could not be struck is
            // missing and what remains is too much, and both have to be empty for the test to
            // pass.
            for (int id : episodes ? want : std::set<int>())
                if (!left.erase(id)) missing += " " + std::to_string(id);
            for (const auto& [show, options] : episodes ? nextOf : std::map<int, std::set<int>>()) {
                // Exactly one of the candidates may stand for the show; two of them would mean
                // that one show fills two places.
                int listed = 0;
                for (int id : options) listed += static_cast<int>(left.erase(id));
                if (listed != 1) missing += " one of " + describe(std::vector<int>(options.begin(), options.end()));
            }
            EXPECT_TRUE(missing.empty() && left.empty() && (sections.size() > 1 || got.size() <= 20))
                << target << " account " << account << " answered " << reply.status << ": " << describe(got) << " misses" << missing
                << ", has also " << describe(std::vector<int>(left.begin(), left.end()));
        }
    }
    // The fixture must give the model something to find.
    EXPECT_GE(listed, 4u);
}

// Recently added of each section: its items of the listed kind, newest first, up to the
// section's limit. Items added at one time may come in either order.
TEST_F(ListingModel, RecentlyAddedListsTheNewestItemsOfTheSection) {
    struct Case {
        std::string target;
        int section, type;
        std::size_t limit;
    };
    const std::vector<Case> cases = {{"/library/sections/1/recentlyAdded", 1, 1, 100},
                                     {"/library/sections/2/recentlyAdded", 2, 1, 100},
                                     {"/library/sections/3/recentlyAdded", 3, 4, 100},
                                     {"/library/sections/3/recentlyAddedGrandparents", 3, 2, 25},
                                     {"/library/sections/4/recentlyAdded", 4, 9, 25}};
    for (const Case& c : cases) {
        std::vector<std::string> want;
        // The expected list holds times and not ids, so items added at the same moment can change
        // places. Albums without tracks and shows without episodes belong to it, unlike in the
        // search.
        for (const Item& f : library_.items)
            if (f.section == c.section && f.type == c.type) want.push_back(f.addedAt);
        std::sort(want.rbegin(), want.rend());
        if (want.size() > c.limit) want.resize(c.limit);
        const LibraryReply reply = server_->get(c.target, {"X-Vorn-Account-ID: 1"});
        std::vector<int> ids;
        std::vector<std::string> got;
        for (const std::string& key : XmlAnswer(reply.body).values("/MediaContainer/*/@ratingKey")) {
            const Item* f = library_.find(std::stoi(key));
            ids.push_back(std::stoi(key));
            // An item of another section or type gets a text that equals no date, so it fails the
            // comparison even if its time would fit.
            got.push_back(f && f->section == c.section && f->type == c.type ? f->addedAt : "not of the list");
        }
        std::string gotText, wantText;
        for (const std::string& t : got) gotText += "\n    " + t;
        for (const std::string& t : want) wantText += "\n    " + t;
        // Since only times are compared, one item listed twice could take the place of another
        // with the same time; the set of ids rules that out.
        EXPECT_TRUE(got == want && std::set<int>(ids.begin(), ids.end()).size() == ids.size())
            << c.target << " answered " << reply.status << " " << describe(ids) << gotText << "\n  want" << wantText;
    }
}

// The home's recently added episodes fold into their season when a season has several of
// them and into their show when they span its seasons. Every episode the window holds was
// added at one time, so the entries are compared without their order.
TEST_F(ListingModel, RecentlyAddedEpisodesOfTheHomeFoldIntoTheirSeasonOrShow) {
    const std::time_t now = std::time(nullptr);
    char cutoff[32];
    const std::time_t then = now - 16 * 604800;
    std::strftime(cutoff, sizeof cutoff, "%Y-%m-%d %H:%M:%S", std::localtime(&then));
    std::map<int, std::vector<const Item*>> byShow;
    // For a present-day clock only the date in 2038 lies after the cutoff, so all these episodes
    // have the same time and each show folds into a single entry.
    for (const Item& e : library_.items)
        if (e.type == 4 && e.addedAt > cutoff) byShow[library_.find(e.parent)->parent].push_back(&e);
    std::vector<int> want;
    for (const auto& [show, episodes] : byShow) {
        std::set<int> seasons;
        for (const Item* e : episodes) seasons.insert(e->parent);
        // One episode stands for itself, several of one season become the season, and several
        // across seasons the show. Two episodes in season 102 give 102; a third in another season
        // gives their show.
        want.push_back(episodes.size() == 1 ? episodes[0]->id : seasons.size() == 1 ? *seasons.begin() : show);
    }
    std::sort(want.begin(), want.end());
    ASSERT_LE(byShow.size(), 50u);
    for (int account : kAccounts) {
        const LibraryReply reply = server_->get("/hubs/home/recentlyAdded?type=2", {"X-Vorn-Account-ID: " + std::to_string(account)});
        std::vector<int> got;
        for (const std::string& key : XmlAnswer(reply.body).values("/MediaContainer/*/@ratingKey")) got.push_back(std::stoi(key));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(describe(got), describe(want)) << "account " << account << " answered " << reply.status;
    }
    // With fewer than two entries the folding would hardly have been tried.
    EXPECT_GE(want.size(), 2u);
}

// The folding of the home's recently added episodes over libraries of its own, one program
// each: episodes added at distinct times near and across the twenty-hour window, and some
// too old for the list.
TEST(RecentlyAddedFolding, EpisodesAddedCloseTogetherFoldAsTheirRunsSay) {
    const uint64_t first = 1, cases = 8;
    for (uint64_t seed = first; seed < first + cases; ++seed) {
        Draw draw(seed);
        const std::time_t now = std::time(nullptr);
        // The distances sit around the limits of the model: 71999 seconds still joins a run and
        // 72000 does not, 144000 is twice that, and 17 times 604800 lies beyond the 16 the list
        // reaches back.
        const std::vector<long> spans = {0, 3600, 71999, 72000, 100000, 144000, 17 * 604800};
        Library library;
        std::map<int, std::time_t> added;
        int next = 101, stamp = 0;
        // The items are built by hand without titles or leaf counts. Nothing in this test reads
        // the counts, but fieldValue could not be used for them with this library.
        for (int s = 0; s < 4; ++s) {
            Item show;
            show.id = next++;
            show.section = 3;
            show.type = 2;
            show.addedAt = "2015-01-01 10:00:00";
            library.items.push_back(show);
            for (int k = 1, seasons = 1 + draw.below(3); k <= seasons; ++k) {
                // Copying the show carries over its section and its old date; type, parent and
                // index are replaced, and the episode is made from the season in the same way.
                Item season = show;
                season.id = next++;
                season.type = 3;
                season.parent = show.id;
                season.index = k;
                library.items.push_back(season);
                for (int e = 1, episodes = 1 + draw.below(4); e <= episodes; ++e) {
                    Item episode = season;
                    episode.id = next++;
                    episode.type = 4;
                    episode.parent = season.id;
                    episode.index = e;
                    // Distinct seconds, so the newest-first order is one order.
                    const std::time_t at = now - 60 - draw.pick(spans) - 7 * ++stamp;
                    char text[32];
                    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::localtime(&at));
                    episode.addedAt = text;
                    added[episode.id] = at;
                    library.items.push_back(episode);
                }
            }
        }
        // The model: the listed episodes newest first, then each run folded from its newest.
        struct Entry {
            int id, parent, grandparent;
        };
        auto entryOf = [&](int id) {
            // An episode gives its season and show, a season its show and -1, and a show -1 twice.
            // A folded entry can therefore be looked up by the same function, and -1 equals no
            // real id.
            const Item* f = library.find(id);
            const Item* up = f->parent ? library.find(f->parent) : nullptr;
            return Entry{id, f->parent ? f->parent : -1, up && up->parent ? up->parent : -1};
        };
        std::vector<int> listed;
        for (const auto& [id, at] : added)
            if (at > now - 16 * 604800) listed.push_back(id);
        // Each run starts at its newest episode, so the order has to be settled before the
        // folding. The cut at 50 is not reached, since four shows of three seasons with four
        // episodes make 48.
        std::sort(listed.begin(), listed.end(), [&](int a, int b) { return added[a] > added[b]; });
        if (listed.size() > 50) listed.resize(50);
        std::set<std::size_t> consumed;
        std::set<int> emitted;
        std::vector<int> want;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (consumed.count(i)) continue;
            Entry rep = entryOf(listed[i]);
            for (std::size_t j = i + 1; j < listed.size(); ++j) {
                if (consumed.count(j)) continue;
                const Entry b = entryOf(listed[j]);
                // The distance is measured from the newest episode of the run and not from the
                // last one added, so a chain of small gaps cannot stretch a run beyond 71999
                // seconds.
                const std::time_t apart = added[listed[j]] - added[listed[i]];
                if ((apart < 0 ? -apart : apart) > 71999) continue;
                // The entry is still an episode and the other is of the same season, so the season
                // takes its place. With another season of the same show the next branch goes
                // straight to the show.
                if (rep.parent == b.parent) {
                    rep = entryOf(rep.parent);
                    consumed.insert(j);
                } else if (rep.grandparent != -1 && rep.grandparent == b.grandparent) {
                    rep = entryOf(b.grandparent);
                    consumed.insert(j);
                } else if (rep.parent == b.grandparent) {
                    // The entry is already a season of this show. An episode of that season leaves
                    // it as it is, one of another season lifts it to the show: 103 and 104 of
                    // season 102 give 102, and 106 of season 105 then gives show 101.
                    if (b.parent != rep.id) rep = entryOf(rep.parent);
                    consumed.insert(j);
                } else if (b.parent == rep.id || b.grandparent == rep.id) {
                    consumed.insert(j);
                }
            }
            // Two runs far apart in time can fold into the same season or show. It is listed once,
            // in the place of the newer run.
            if (emitted.insert(rep.id).second) want.push_back(rep.id);
        }
        LibraryFixtureOptions options;
        options.items = 0;
        options.genres = kGenres;
        // Each seed has a server of its own, which is gone at the end of the round, so no library
        // sees the rows of the one before.
        LibraryServer server(VORN_GENERATED_SEED, VORN_SERVER_RESOURCES_DIR, closedPort(), options, {},
                             [&](LibraryFixture& fixture) { library.write(fixture.file()); });
        ASSERT_TRUE(server.waitUntilStarted()) << "seed " << seed << "\n" << server.process().log();
        const LibraryReply reply = server.get("/hubs/home/recentlyAdded?type=2", {"X-Vorn-Account-ID: 1"});
        std::vector<int> got;
        for (const std::string& key : XmlAnswer(reply.body).values("/MediaContainer/*/@ratingKey")) got.push_back(std::stoi(key));
        std::string times;
        for (int id : listed)
            times += "\n    " + std::to_string(id) + " under " + std::to_string(entryOf(id).parent) + ": " +
                     std::to_string(now - added[id]) + " s ago";
        // The times are distinct, so unlike in the test over the shared library the order of the
        // entries is compared as well.
        EXPECT_EQ(describe(got), describe(want)) << "seed " << seed << " answered " << reply.status << times;
    }
}

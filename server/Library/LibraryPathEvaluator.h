#pragma once
// Turns a library URI ("library://<server>/item/<path>" or "library://<server>/directory/<path>")
// into the ordered ids of the playable items it stands for. Single items, id lists, section
// listings and containers are read from the database; any other listing is asked of the
// server's own API through the installed container fetcher.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn::server {

class Database;
class LibrarySection;
class Query;

// One element of a listing fetched from the server's own API.
struct RemoteContainerElement {
    int ratingKey = -1;
    int metadataType = -1;
    bool playable = false;
};

// (decoded path with its query, account id) the elements of the listing, or none when the
// listing could not be had. The program installs one that asks the local server over loopback.
using RemoteContainerFetcher = std::function<std::optional<std::vector<RemoteContainerElement>>(const std::string&, int)>;

class LibraryPathEvaluator {
public:
    LibraryPathEvaluator(int accountID, int targetType) : accountID(accountID), targetType(targetType) {}

    // A limit of -1 means none. Query and database errors propagate; every other failure is
    // logged and leaves out untouched.
    void evaluate(Database& db, const std::string& uri, std::vector<int>& out, int limit);

    static void setContainerFetcher(RemoteContainerFetcher fetcher);

    int resultType = -1;
    int accountID;
    int targetType;

private:
    struct Parsed {
        std::shared_ptr<Query> query;
        std::vector<int> ids;
    };
    Parsed parse(Database& db, const std::string& uri, int limit);
    Parsed parseDirectory(Database& db, const std::string& decoded, const std::string& uriQuery, int limit);
    Parsed itemRule(Database& db, int id);
    std::shared_ptr<LibrarySection> listedSection(Database& db, int sectionID, std::map<std::string, std::string>& parameters);
    Parsed sectionListing(Database& db, int sectionID, std::map<std::string, std::string>& parameters);
    Parsed onDeckListing(Database& db, int sectionID, std::map<std::string, std::string>& parameters, int limit);
    Parsed slowPath(Database& db, const std::string& path, int limit);
    void expand(Database& db, int id, std::vector<int>& out, int limit, std::vector<int>& visiting);
    void collect(std::vector<int>& out, int id, int type);
    std::vector<int> permittedIds(Database& db, const std::vector<int>& ids);
    std::string restrictionFor(int type) const;

    // The playable ids read directly so far in this evaluation.
    std::unordered_set<int> collected_;
};

}  // namespace vorn::server

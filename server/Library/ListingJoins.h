#pragma once

#include <string>
#include <vector>

namespace vorn::server {

class QueryEmitterSQL;
class SqlFragment;

// Whether a clause text names a column of the table or alias itself, not one of a longer name
// that ends alike ("parents_settings." inside "grandparents_settings."), however the clause
// writes the column: after a space, in a function's parentheses or at the start.
bool namesTable(const std::string& text, const std::string& name);

// A filter or an order (the text of its clause) that names a table the statement does not join
// (joined lists those it does) throws std::invalid_argument: refused as the client's, since no
// listing of that kind could run it.
void requireJoined(const std::string& text, const std::vector<std::string>& joined);
// The account's settings of the rows under the alias of, joined under the alias settingsAlias.
std::string settingsJoin(const std::string& settingsAlias, const std::string& of, int accountID);
// The same for a listing of the type for the account, whose joins are those the item model makes
// for its filter and, with withOrder, its order: a filter or an order of another level (the
// media of shows, a stream of an album) is the client's mistake, refused before any statement
// runs. With withGroup, the grouping is held to those joins too.
void requireJoinedTables(const QueryEmitterSQL& query, int type, int accountID, bool withOrder, bool withAncestors = false,
                         bool withGroup = false);
// The same for the clause texts a listing runs, where the caller adds conditions of its own.
void requireJoinedTables(const SqlFragment& where, const std::string& order, const std::string& group, int type, int accountID,
                         bool withAncestors = false);

}  // namespace vorn::server

#pragma once
// Small helpers the library models and handlers share: map readers with defaults, guid paths,
// LIKE patterns for bound values, and this server's own identity.
#include <map>
#include <string>

#include "server/database/SqlFragment.h"
#include "server/runtime/ServerIdentity.h"

namespace vorn::server {

// The value when present and non-empty, else the default.
std::string getMapValueOr(const std::map<std::string, std::string>& map, const std::string& key, const std::string& defaultValue);
// The value read as a whole 32-bit integer when present and non-empty, else the default.
int getMapIntOr(const std::map<std::string, std::string>& map, const std::string& key, int defaultValue);

// Drops the last n "/"-separated components of the text before its "?" and keeps the query:
// "agent://1/2/3?x" with n = 2 gives "agent://1?x". An n beyond the components drops them all.
std::string dropLastPathComponents(const std::string& text, int n);

// The typed text without "%" and "_", for a LIKE pattern that is bound, never pasted: a client's
// wildcard characters are dropped, so what it types matches as plain letters.
std::string sqlLikeEscape(const std::string& text);
// The text as a LIKE pattern that matches it literally, for a condition with ESCAPE '\': its
// "%", "_" and "\" are escaped, where sqlLikeEscape drops the first two.
std::string sqlLikeLiteral(const std::string& text);
// "<column> like ?" with the typed text bound as a prefix pattern.
SqlFragment likePrefixCondition(const std::string& column, const std::string& typed);

// The text with each letter and the accents that follow it as separate marks composed into one
// character, the form most titles are stored and typed in; a text that is not well-formed UTF-8
// comes back as it is.
std::string composedText(const std::string& text);
// The typed text composed and accent-folded, as the sort titles it is compared with are made.
// When folding leaves nothing of a text that had something (bytes that are not text), the typed
// text itself: an empty pattern would match every title.
std::string foldedSearchText(const std::string& typed);
// The text composed and in small letters: two texts that differ only in the case of their letters,
// or in whether an accent is a mark of its own, give the same result. A text that is not
// well-formed UTF-8 has only its ASCII letters made small.
std::string caselessText(const std::string& text);

}  // namespace vorn::server

#pragma once
// Small helpers every library model shares: metadata type words, SQL condition glue, guids,
// image addresses and the date text of library rows.
#include <ctime>
#include <map>
#include <string>
#include <vector>

// The word written into answers for a type code; "unknown" (and a DEBUG line) otherwise.
std::string metadataTypeName(int code);
// The code of a word read back (case-insensitive, whole word); -1 and an ERROR line otherwise.
int metadataTypeFromName(const std::string& word);

std::string joinWithAnd(const std::string& a, const std::string& b);
// "" for an empty condition, else " and " + condition + " ".
std::string andClause(const std::string& condition);
std::string getValueOrEmpty(const std::map<std::string, std::string>& values, const std::string& name);
std::string joinIds(const std::vector<int>& ids);
std::string streamTypeName(int streamType);

bool isLocalGuid(const std::string& guid);
bool isNoneAgentGuid(const std::string& guid);
std::string timestampedImageUrl(int id, const std::string& kind, const std::string& storedUrl, const std::tm& first,
                                const std::tm& second, const std::string& prefix);

// "%Y-%m-%d %H:%M:%S" or "%Y-%m-%d"; the all-zero time gives the 1900-01-01 texts.
std::string formatDateTime(const std::tm& time, bool withTime);
// Prefix match of "%Y-%m-%d %H:%M:%S" (only withTime) then "%Y-%m-%d"; all-zero when neither.
std::tm parseDateTime(const std::string& text, bool withTime);

std::tm zeroTime();
std::tm currentLocalTime();
inline bool isTimeSet(const std::tm& t) { return t.tm_year > 0; }

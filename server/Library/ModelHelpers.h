#pragma once
// Small helpers every library model shares: metadata type words, SQL condition glue, guids
// and image addresses.
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace vorn::server {

// The word written into answers for a type code; "unknown" (and a DEBUG line) otherwise.
std::string metadataTypeName(int code);
// The code of a word read back (case-insensitive, whole word); -1 and an ERROR line otherwise.
int metadataTypeFromName(const std::string& word);

std::string joinWithAnd(const std::string& a, const std::string& b);
// "" for an empty condition, else " and " + condition + " ".
std::string andClause(const std::string& condition);
// The model code's name for findValueOrEmpty, for the value readers still to come; nothing calls it yet.
std::string getValueOrEmpty(const std::map<std::string, std::string>& values, const std::string& name);
std::string joinIds(const std::vector<int>& ids);
std::string streamTypeName(int streamType);

bool isLocalGuid(const std::string& guid);
bool isNoneAgentGuid(const std::string& guid);
std::string timestampedImageUrl(int id, const std::string& kind, const std::string& storedUrl, const std::tm& first, const std::tm& second,
                                const std::string& prefix);

}  // namespace vorn::server

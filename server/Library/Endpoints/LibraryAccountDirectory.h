#pragma once
// The accounts the authentication filter checks, read from the library database.
#include <memory>

#include "server/http/AuthenticationFilter.h"

namespace vorn::server {

// The "accounts" table of the library database, through bound statements, on every request.
std::shared_ptr<AccountDirectory> libraryAccountDirectory();

}  // namespace vorn::server

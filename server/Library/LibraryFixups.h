#pragma once
// The library's data repairs, registered with the fix-up registry in their fixed order.

namespace vorn::server {

// Idempotent: the repairs are registered once per process.
void registerLibraryFixups();

}  // namespace vorn::server

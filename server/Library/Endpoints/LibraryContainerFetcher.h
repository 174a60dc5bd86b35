#pragma once
// The path evaluator's way to listings it cannot read from the database itself (recently added,
// a genre, a filter, ...): the server asks its own HTTP API for them over loopback.
namespace vorn::server {

// Installs the fetcher on the library path evaluator; the program calls it once it listens.
void installLibraryContainerFetcher();

}  // namespace vorn::server

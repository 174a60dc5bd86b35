#pragma once
// Steps of the dispatcher that handlers building requests of their own repeat.
namespace vorn::server {

class HttpRequest;

// Moves "X-Vorn-" query parameters into the headers (the account id excepted) and cuts them
// from the target and the query.
void liftHeaderParameters(HttpRequest& request);
// The account id of a loopback request without a foreign Origin, from its real header only.
void applyLoopbackAccountId(HttpRequest& request);

}  // namespace vorn::server

#pragma once

namespace vorn::server {

// What tests of the database layer need to see or reset of its process-wide state.
// Production code never calls these.
namespace databasetesting {

// Closes the pooled sessions and forgets the one-time set-up, so that the next Database
// sets up again (for instance on a new data root). No Database may be alive.
void resetDatabase();

// Lock levels of the transaction lock now held, over all threads.
int transactionLockDepth();

// Threads now waiting in the pool for a free session.
int threadsWaitingForSession();

// Pool entries now leased.
int sessionsLeased();

}  // namespace databasetesting

}  // namespace vorn::server

#pragma once
#include <functional>
#include <string>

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

// Sees the text of every statement any session prepares, on the preparing thread; an empty
// function stops it.
using StatementObserver = std::function<void(const std::string& sql)>;
void setStatementObserverForTests(StatementObserver observer);

}  // namespace databasetesting

}  // namespace vorn::server

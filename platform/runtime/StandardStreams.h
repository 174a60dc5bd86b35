#pragma once
// A program started with standard input, output or error closed (`prog 1>&-`, a launcher that
// closes what it does not need) would hand those numbers to the next files it opens: a lock file,
// a log, a database or the signal pipe would then take what is printed or logged as if it were
// its own. Called first in main, before anything is opened.
namespace platform::runtime {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; leaves the open ones as they
// are. False when one stays closed (no /dev/null to open).
bool openClosedStandardStreams();

}  // namespace platform::runtime

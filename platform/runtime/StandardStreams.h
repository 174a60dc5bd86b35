#pragma once
// What a program's starter hands it and a program of ours cannot run with. Called first in main,
// before anything is opened.
namespace platform::runtime {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed; leaves the open ones as they
// are. A program started with standard input, output or error closed (`prog 1>&-`, a launcher
// that closes what it does not need) would hand those numbers to the next files it opens: a lock
// file, a log, a database or the signal pipe would then take what is printed or logged as if it
// were its own. False when one stays closed (no /dev/null to open).
bool openClosedStandardStreams();

// Sets a program's inherited state right before it opens anything: the closed standard streams
// opened on /dev/null; a umask that takes the owner's own rights (0777 from a launcher) kept to
// the others' bits, so that folders and files stay its user's to open at this start and any later
// one; and SIGPIPE ignored, so that a console or log pipe whose reader went away (a pipe to
// `head`) ends no program at its next line.
void settleInheritedProcessState();

}  // namespace platform::runtime

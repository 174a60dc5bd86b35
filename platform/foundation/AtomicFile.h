#pragma once
// Whole-file replacement that survives crashes and full disks: the bytes go to a temporary file
// beside the target, are flushed to the disk and checked for length, and only then renamed over
// the target (and the folder flushed, so the rename itself is durable). A failure at any step
// leaves the previous file untouched. A successful write also removes the temporary files that
// writes of the same target killed before their rename left behind: a write holds a lock on its
// temporary file, so one that is still going on in another process is never taken for those.

#include "platform/base/Value.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <optional>
#include <string>

namespace platform::foundation {

bool writeFileAtomically(const Data& data, const std::string& path, ErrorPtr* outError = nullptr);

// Moves a file that could not be read out of the way, kept for inspection as "<path>.corrupt", or
// "<path>.corrupt-1" up to "-99" when earlier copies stand there, never over one of them. Answers
// where the file went; nothing when it could not be moved (the reason in outError) or when every
// name is taken (outError left null), and the file then stays where it is.
std::optional<std::string> moveFileAside(const std::string& path, ErrorPtr* outError = nullptr);

// Temporary files are hidden and named after their target: ".<name>.tmp-<random>".
bool isAtomicWriteTemporaryName(const std::string& fileName);

// Test hook: called with the temporary file's path once its bytes are written, before the flush
// and the rename. Answering false stops the write there, as a crash would (the temporary file
// stays behind). Null removes the hook.
using AtomicWriteFaultHook = std::function<bool(const std::string& temporaryPath)>;
void setAtomicWriteFaultHook(AtomicWriteFaultHook hook);

}  // namespace platform::foundation

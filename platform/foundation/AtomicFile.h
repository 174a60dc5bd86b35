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
#include <string>

namespace platform::foundation {

bool writeFileAtomically(const Data& data, const std::string& path, ErrorPtr* outError = nullptr);

// Temporary files are hidden and named after their target: ".<name>.tmp-<random>".
bool isAtomicWriteTemporaryName(const std::string& fileName);

// Test hook: called with the temporary file's path once its bytes are written, before the flush
// and the rename. Answering false stops the write there, as a crash would (the temporary file
// stays behind). Null removes the hook.
using AtomicWriteFaultHook = std::function<bool(const std::string& temporaryPath)>;
void setAtomicWriteFaultHook(AtomicWriteFaultHook hook);

}  // namespace platform::foundation

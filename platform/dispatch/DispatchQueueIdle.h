#pragma once
// For a queue's own producer: skip the hand-off to a worker when the queue has nothing to do.

#include "platform/dispatch/DispatchQueue.h"

#include <functional>

namespace platform::dispatch {

// On an idle serial queue (not the main queue), runs the job at once on the calling thread as one
// of the queue's jobs and answers true: jobs submitted meanwhile wait for it and run after it, in
// order. Answers false, running nothing, when the queue is busy or of another kind.
bool runIfIdle(const DispatchQueuePtr& queue, const std::function<void()>& job);

}  // namespace platform::dispatch

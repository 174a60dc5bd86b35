/*
 * Takes operations from waiting to running to finished, starting more as slots free up. Adding one
 * puts it on the pending list; startReady moves what the limit allows to the running list and
 * hands it to a dispatch queue; operationFinished takes it off and calls startReady again, so each
 * end drives the next start. The queue hears of an end by key-value observation, or by a check
 * once start() returns. A queue's lists and settings sit in a shared state under one mutex, which
 * is released before operations are started or cancelled.
 */
#include "platform/dispatch/OperationQueue.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/runtime/Runtime.h"

#include <algorithm>
#include <deque>
#include <map>

namespace platform::dispatch {

// ---- Operation

void Operation::setState(bool executing, bool finished) {
    // Both changes are opened before either flag is stored, so an observer of one key also reads
    // the new value of the other. The finished key is closed last because its notice runs the
    // completion and wakes the waiters.
    willChangeValueForKey(OperationIsFinishedKey);
    willChangeValueForKey(OperationIsExecutingKey);
    executing_.store(executing);
    finished_.store(finished);
    didChangeValueForKey(OperationIsExecutingKey);
    didChangeValueForKey(OperationIsFinishedKey);
}

void Operation::start() {
    if (isFinished() || isExecuting()) return;
    // A cancelled operation still has to reach finished: that is what frees its slot in the queue
    // and releases waitUntilFinished().
    if (isCancelled()) {
        setState(false, true);
        return;
    }
    setState(true, false);
    main();
    setState(false, true);
}

// Raises the flag and announces it, no more: a main() already running goes on unless it looks at
// isCancelled(), and a queued operation stays queued until start() takes it straight to finished.
void Operation::cancel() {
    if (cancelled_.load()) return;
    willChangeValueForKey(OperationIsCancelledKey);
    cancelled_.store(true);
    didChangeValueForKey(OperationIsCancelledKey);
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard g(waitMutex_);
    completion_ = std::move(block);
}

// Waits for finishHandled_ rather than isFinished(), which turns true before the completion has
// run. Calling this from the completion or from a finish observer would block for good, as the
// flag is set later on that same thread.
void Operation::waitUntilFinished() {
    std::unique_lock lk(waitMutex_);
    waitCv_.wait(lk, [&] { return finishHandled_; });
}

foundation::Value Operation::valueForKey(const std::string& key) const {
    if (key == OperationIsExecutingKey) return isExecuting();
    if (key == OperationIsFinishedKey) return isFinished();
    if (key == OperationIsCancelledKey) return isCancelled();
    if (key == "isAsynchronous") return isAsynchronous();
    if (key == "isReady") return isReady();
    return Object::valueForKey(key);
}

// Every announced finish passes here, including one from a subclass that keeps its own flags, so
// the completion and the waiters are served in both cases.
void Operation::didChangeValueForKey(const std::string& key) {
    // The exchange comes last in the test, so a notice sent while isFinished() is still false does
    // not use up the one completion run.
    bool justFinished = key == OperationIsFinishedKey && isFinished() && !completionRan_.exchange(true);
    if (!justFinished) {
        Object::didChangeValueForKey(key);
        return;
    }
    std::function<void()> completion;
    {
        // The block is moved out under the lock and called after it, so it may itself call
        // setCompletionBlock().
        std::lock_guard g(waitMutex_);
        completion = std::move(completion_);
        completion_ = nullptr;
    }
    // The completion runs before observers (the queue) hear of the end, so whoever waits for
    // the operation or its queue also sees the completion's effects.
    if (completion) completion();
    // Observers go before waiters: by the time waitUntilFinished() returns, the queue has been
    // told of the end.
    Object::didChangeValueForKey(key);
    std::lock_guard g(waitMutex_);
    finishHandled_ = true;
    waitCv_.notify_all();
}

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

// ---- OperationQueue

struct OperationQueue::State {
    mutable std::mutex m;
    std::condition_variable cv;
    std::string name;
    // Negative means no limit; 0 starts nothing.
    int64_t maxConcurrent = DefaultMaxConcurrentOperationCount;
    bool suspended = false;
    bool isMain = false;
    // Weak, because the queue owns this state and a strong pointer back would keep both alive
    // forever.
    std::weak_ptr<OperationQueue> owner;
    DispatchQueuePtr dispatch;

    std::deque<std::shared_ptr<Operation>> pending;
    // Handed to the dispatch queue, though perhaps not yet begun there; these count against
    // maxConcurrent.
    std::vector<std::shared_ptr<Operation>> running;
    std::map<Operation*, runtime::ObservationToken> finishObservations;
};

namespace {

// A stack, since an operation may run another queue's operation on the same thread; the innermost
// is at the back. The plain pointers hold because the running job owns the state.
thread_local std::vector<OperationQueue::State*> tCurrentOperationQueues;

void startReady(const std::shared_ptr<OperationQueue::State>& state);

// May be reached twice for one operation, from the observation and from the check after start();
// the second call finds it gone from the running list and returns.
void operationFinished(const std::shared_ptr<OperationQueue::State>& state, Operation* operation) {
    runtime::ObservationToken token;  // dropped outside the lock
    {
        std::lock_guard g(state->m);
        auto it = std::find_if(state->running.begin(), state->running.end(), [&](auto& o) { return o.get() == operation; });
        if (it == state->running.end()) return;
        state->running.erase(it);
        auto t = state->finishObservations.find(operation);
        if (t != state->finishObservations.end()) {
            token = std::move(t->second);
            state->finishObservations.erase(t);
        }
        state->cv.notify_all();
    }
    startReady(state);
}

// Chooses under the lock, dispatches after it. With a limit of 2, one running and three pending,
// one is moved, the count reaches 2 and the loop ends; with -1 all three go at once.
void startReady(const std::shared_ptr<OperationQueue::State>& state) {
    std::vector<std::shared_ptr<Operation>> toStart;
    {
        std::lock_guard g(state->m);
        while (!state->suspended && !state->pending.empty() &&
               (state->maxConcurrent < 0 || int64_t(state->running.size()) < state->maxConcurrent)) {
            auto operation = state->pending.front();
            state->pending.pop_front();
            state->running.push_back(operation);
            // The observer captures the plain pointer so that it does not keep the operation alive
            // itself; the running list does that until the end.
            Operation* raw = operation.get();
            // A running operation holds its queue's state, as the operations queued behind it
            // need the queue to start them after it ends: work handed to a queue runs even when
            // its owner lets the queue go. The hold ends with the operation's finish observation.
            state->finishObservations[raw] = operation->addObserverForKeyPath(
                OperationIsFinishedKey, 0, [state, raw](const runtime::ObjectPtr&, const std::string&, const foundation::Dictionary&) {
                    if (raw->isFinished()) operationFinished(state, raw);
                });
            toStart.push_back(operation);
        }
    }
    for (auto& operation : toStart) {
        state->dispatch->async([operation, state] {
            // Read before start(), which may itself finish the operation: an asynchronous one that
            // arrived already finished will announce nothing more and must be taken off below.
            bool finishedBefore = operation->isFinished();
            tCurrentOperationQueues.push_back(state.get());
            operation->start();
            tCurrentOperationQueues.pop_back();
            // An operation may finish without announcing it (a subclass that sets its own
            // flags, or one handed over already finished); catch that here so the queue never
            // stalls on it. Not an asynchronous one that started here: it may be finishing on
            // another thread right now, its completion still running, and its own announcement
            // ends it on the queue.
            bool announces = operation->isAsynchronous() && !finishedBefore;
            if (!announces && operation->isFinished()) operationFinished(state, operation.get());
        });
    }
}

// The limit is kept by startReady, not by the dispatch queue, which is concurrent for all but the
// main queue.
std::shared_ptr<OperationQueue> makeOperationQueue(std::string name, int64_t max, bool isMain) {
    auto state = std::make_shared<OperationQueue::State>();
    state->name = std::move(name);
    state->maxConcurrent = max;
    state->isMain = isMain;
    state->dispatch =
        isMain ? DispatchQueue::main() : DispatchQueue::createConcurrent(state->name.empty() ? "com.vornapp.operation-queue" : state->name);
    auto queue = std::make_shared<OperationQueue>(state);
    state->owner = queue;
    return queue;
}

}  // namespace

OperationQueue::OperationQueue(std::shared_ptr<State> state) : state_(std::move(state)) {}
OperationQueue::~OperationQueue() = default;

std::shared_ptr<OperationQueue> OperationQueue::create(std::string name, int64_t maxConcurrentOperationCount) {
    return makeOperationQueue(std::move(name), maxConcurrentOperationCount, false);
}

std::shared_ptr<OperationQueue> OperationQueue::main() {
    // Allocated and not deleted, so it stays usable while other statics are destroyed at exit.
    static auto* queue = new std::shared_ptr<OperationQueue>(makeOperationQueue("com.vornapp.main-operation-queue", 1, true));
    return *queue;
}

std::shared_ptr<OperationQueue> OperationQueue::current() {
    // Null when the queue object has been let go while its operations still run.
    if (!tCurrentOperationQueues.empty()) return tCurrentOperationQueues.back()->owner.lock();
    if (runtime::Runtime::isMainThread()) return main();
    return nullptr;
}

std::string OperationQueue::name() const {
    std::lock_guard g(state_->m);
    return state_->name;
}

void OperationQueue::setName(std::string name) {
    std::lock_guard g(state_->m);
    state_->name = std::move(name);
}

int64_t OperationQueue::maxConcurrentOperationCount() const {
    std::lock_guard g(state_->m);
    return state_->maxConcurrent;
}

// A higher limit starts waiting operations at once. A lower one stops nothing: new starts wait
// until enough running ones have ended. The main queue keeps its limit of 1.
void OperationQueue::setMaxConcurrentOperationCount(int64_t count) {
    {
        std::lock_guard g(state_->m);
        if (state_->isMain) return;
        state_->maxConcurrent = count;
    }
    startReady(state_);
}

bool OperationQueue::isSuspended() const {
    std::lock_guard g(state_->m);
    return state_->suspended;
}

// Holds back pending operations only; those already handed over run to their end.
void OperationQueue::setSuspended(bool suspended) {
    {
        std::lock_guard g(state_->m);
        state_->suspended = suspended;
    }
    if (!suspended) startReady(state_);
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation) return;
    {
        std::lock_guard g(state_->m);
        state_->pending.push_back(operation);
    }
    startReady(state_);
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) { addOperation(BlockOperation::create(std::move(block))); }

void OperationQueue::cancelAllOperations() {
    // Walks a copy of the lists, so the lock is free while cancel() calls observers.
    for (auto& operation : operations()) operation->cancel();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard g(state_->m);
    std::vector<std::shared_ptr<Operation>> all(state_->running.begin(), state_->running.end());
    all.insert(all.end(), state_->pending.begin(), state_->pending.end());
    return all;
}

size_t OperationQueue::operationCount() const {
    std::lock_guard g(state_->m);
    return state_->running.size() + state_->pending.size();
}

// A suspended queue counts as done once nothing is running, even with three operations pending, as
// they would not start. Must not be called from one of the queue's own operations, which would
// wait for itself.
void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lk(state_->m);
    state_->cv.wait(lk, [&] { return state_->running.empty() && (state_->pending.empty() || state_->suspended); });
}

}  // namespace platform::dispatch

/*
 * Shows short messages one at a time from two queues, one for timed toasts and one for sticky
 * ones. Timed toasts go first; a sticky toast starts only when no timed one is showing and sticky
 * toasts are not hidden. An entry stays queued while it is on screen, and the controller's
 * post-dismiss callback removes it and starts the next. toastShowing_, stickyToastShowing_ and
 * stickyToastsHidden_ keep these steps in order, so their updates must not be moved lightly. The
 * functions at the end look up a text and pass it to showWithText.
 */
#include "app/ui-kit/VNToastNotificationManager.h"

#include "app/ui-kit/VNOverlayPresenter.h"
#include "app/ui-kit/VNTextFormatting.h"
#include "kit/Foundation/VNKUtils.h"
#include "platform/foundation/Bundle.h"
#include "platform/runtime/Assert.h"
#include "platform/runtime/Idioms.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <random>

using platform::ui::ViewPtr;
using platform::ui::Window;

namespace {

std::string newUUID() {
    // The engine is seeded once per thread and then kept, so later calls continue the same
    // sequence.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<uint64_t> digits;
    uint64_t high = digits(engine);
    uint64_t low = digits(engine);
    // Sets the fixed bits of a version 4 UUID: the third group begins with 4 and the fourth with
    // 8, 9, A or B.
    high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    // Room for 32 hexadecimal digits, 4 hyphens and the terminating null.
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", unsigned(high >> 32), unsigned((high >> 16) & 0xFFFF),
                  unsigned(high & 0xFFFF), unsigned(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

bool toastTextIsEmpty(const std::optional<std::string>& text) { return !text || VNKIsEmpty(platform::foundation::Value(*text)); }

// Looked up under "(<context>)<text>", the text answering when no table has it.
std::string lookup(const std::string& context, const std::string& text, const std::string& table = "") {
    auto bundle = platform::foundation::Bundle::mainBundle();
    if (!bundle) return text;
    return bundle->localizedStringForKeyValueTable("(" + context + ")" + text, text, table);
}

// Replaces the first %@ only and inserts the argument as plain text, so a percent sign in a title
// is not read as a conversion. A format without %@ comes back unchanged.
std::string fill(std::string format, const std::string& argument) {
    auto at = format.find("%@");
    if (at != std::string::npos) format.replace(at, 2, argument);
    return format;
}

// Removes the shown entry's first copy, unless it was taken out by identifier meanwhile.
void removeShownEntry(std::deque<VNToastQueueObjectPtr>& queue, const VNToastQueueObjectPtr& entry) {
    if (entry->removed) return;
    // Entries are compared by pointer, so two toasts with the same wording stay distinct. Erasing
    // a single match leaves the extra copy that hideStickyToasts may have queued.
    auto found = std::find(queue.begin(), queue.end(), entry);
    if (found != queue.end()) queue.erase(found);
}

}  // namespace

// The identifier is set once at construction. The queues hold shared pointers, so an entry queued
// twice has the same identifier in both places.
VNToastQueueObject::VNToastQueueObject() : identifier_(newUUID()) {}

// The show methods call shared_from_this(), so the manager has to be owned by a shared_ptr, which
// this provides.
std::shared_ptr<VNToastNotificationManager> VNToastNotificationManager::create() { return vn::make<VNToastNotificationManager>(); }

void VNToastNotificationManager::showWithText(const std::optional<std::string>& text) {
    // The key window is read now, so a toast that has to wait still goes to the window that was
    // key when it was requested.
    showWithTextInViewCompletion(text, Window::keyWindow(), nullptr);
}

void VNToastNotificationManager::showWithTextInView(const std::optional<std::string>& text, const ViewPtr& view) {
    showWithTextInViewCompletion(text, view, nullptr);
}

void VNToastNotificationManager::showWithTextInViewCompletion(const std::optional<std::string>& text, const ViewPtr& view,
                                                              std::function<void()> completion) {
    VNK_ASSERT_MAIN_THREAD();
    VNK_PARAMETER_ASSERT_TEXT(view && !toastTextIsEmpty(text), "view && !VNKIsEmpty(text)");
    auto entry = std::make_shared<VNToastQueueObject>();
    entry->text = text;
    // Timed toasts get the accent style; only sticky ones take a style from the caller.
    entry->style = int64_t(VNToastNotificationStyle::VNToastNotificationStyleAccent);
    entry->view = view;
    entry->completionBlock = std::move(completion);
    // Queued before showNextToast, which returns at once while another timed toast is showing. The
    // entry then waits for that toast's post-dismiss step.
    toastQueue_.push_back(entry);
    showNextToast();
}

std::string VNToastNotificationManager::showStickyWithTextStyleCompletion(const std::optional<std::string>& text, int64_t style,
                                                                          std::function<void()> completion) {
    return showStickyWithTextStyleInViewCompletion(text, style, Window::keyWindow(), std::move(completion));
}

std::string VNToastNotificationManager::showStickyWithTextStyleInViewCompletion(const std::optional<std::string>& text, int64_t style,
                                                                                const ViewPtr& view, std::function<void()> completion) {
    VNK_ASSERT_MAIN_THREAD();
    VNK_PARAMETER_ASSERT_TEXT(view && !toastTextIsEmpty(text), "view && VNKIsEmpty(text) == NO");
    auto entry = std::make_shared<VNToastQueueObject>();
    entry->text = text;
    entry->style = style;
    entry->view = view;
    entry->completionBlock = std::move(completion);
    stickyToastQueue_.push_back(entry);
    // Goes through showNextToast, not showNextStickyToast, so that waiting timed toasts keep their
    // priority.
    showNextToast();
    // Returned even if the toast is still waiting. The caller needs it for
    // dismissStickyToastWithIdentifier.
    return entry->identifier();
}

// Starts the front timed toast, or hands over to the sticky queue when none is waiting. The entry
// is not popped here; it stays at the front until its post-dismiss callback runs.
void VNToastNotificationManager::showNextToast() {
    VNK_ASSERT_MAIN_THREAD();
    if (toastShowing_) return;
    if (toastQueue_.empty()) {
        showNextStickyToast();
        return;
    }
    auto entry = toastQueue_.front();
    // Must be set before the sticky toast is dismissed. That toast's post-dismiss step calls
    // showNextStickyToast, where this flag stops a sticky toast from returning while the timed one
    // is up.
    toastShowing_ = true;
    auto controller = std::make_shared<VNToastNotificationViewController>(entry->text, entry->style);
    toastNotificationViewController_ = controller;
    // Remembers whether sticky toasts were already hidden by an earlier call. Such a hide must
    // outlast this toast, so only a hide made here is undone at the end.
    bool wasHidden = stickyToastsHidden_;
    if (!wasHidden) hideStickyToasts();
    // The callbacks hold the manager weakly, so a toast on screen does not keep it alive.
    auto weakSelf = std::weak_ptr<VNToastNotificationManager>(std::static_pointer_cast<VNToastNotificationManager>(shared_from_this()));
    controller->showToastInView(
        entry->view, VNToastNotificationNormalDuration,
        [entry] {
            // This callback needs only the entry, so the caller's block can run even after the
            // manager is gone.
            if (entry->completionBlock) entry->completionBlock();
        },
        [weakSelf, entry, controller] {
            auto self = weakSelf.lock();
            if (!self) return;
            // The order matters. With the flag still set showNextToast would return at once, and
            // with the entry still at the front it would show the same toast again.
            self->toastShowing_ = false;
            // Cleared only while it still refers to this toast's controller, so a newer one is not
            // dropped.
            if (self->toastNotificationViewController_ == controller) self->toastNotificationViewController_.reset();
            removeShownEntry(self->toastQueue_, entry);
            self->showNextToast();
        });
    // While this toast shows, the toastShowing check alone keeps sticky toasts off screen.
    if (!wasHidden) stickyToastsHidden_ = false;
}

void VNToastNotificationManager::showNextStickyToast() {
    // Each of these states ends with another attempt: a post-dismiss step for a showing toast,
    // showStickyToasts for the hidden state, and a new entry for the empty queue.
    if (stickyToastShowing_ || stickyToastsHidden_ || stickyToastQueue_.empty() || toastShowing_) return;
    auto entry = stickyToastQueue_.front();
    stickyToastShowing_ = true;
    auto controller = std::make_shared<VNToastNotificationViewController>(entry->text, entry->style);
    stickyToastNotificationViewController_ = controller;
    auto weakSelf = std::weak_ptr<VNToastNotificationManager>(std::static_pointer_cast<VNToastNotificationManager>(shared_from_this()));
    controller->showStickyToastInView(
        entry->view,
        [entry] {
            if (entry->completionBlock) entry->completionBlock();
        },
        [weakSelf, entry] {
            auto self = weakSelf.lock();
            if (!self) return;
            // Same order as for timed toasts: flag, removal, next. While sticky toasts are held
            // back the last call shows nothing and the remaining entries stay queued.
            self->stickyToastShowing_ = false;
            removeShownEntry(self->stickyToastQueue_, entry);
            self->showNextStickyToast();
        });
}

// Takes a sticky toast off screen without losing it. With A showing and B waiting, the queue {A,
// B} becomes {A, A, B}; A's post-dismiss step removes one copy, and {A, B} is left for A to be
// shown again later.
void VNToastNotificationManager::hideStickyToasts() {
    if (stickyToastsHidden_) return;
    // Set before the dismissal, so the post-dismiss step cannot bring the toast straight back.
    stickyToastsHidden_ = true;
    if (!stickyToastShowing_) return;
    // A sticky toast already leaving (tapped, or dismissed by identifier) is not held back: its
    // own post-dismiss step ends it, and a second copy would bring it back after its completion ran.
    auto view = stickyToastNotificationViewController_ ? stickyToastNotificationViewController_->toastNotificationView() : nullptr;
    if (!view || !vn_hasOverlayDismissBlock(*view)) return;
    // The post-dismiss step removes one copy of the shown entry, so a second copy keeps it queued.
    if (!stickyToastQueue_.empty()) stickyToastQueue_.push_front(stickyToastQueue_.front());
    // Comes after the second copy is queued, because the dismissal leads to the step that removes
    // one.
    if (stickyToastNotificationViewController_) stickyToastNotificationViewController_->dismissToast();
}

// If a timed toast is showing, showNextStickyToast does nothing yet, and the sticky queue resumes
// from that toast's post-dismiss step.
void VNToastNotificationManager::showStickyToasts() {
    if (!stickyToastsHidden_) return;
    stickyToastsHidden_ = false;
    showNextStickyToast();
}

// Works for a toast on screen or still waiting. A waiting one just leaves the queue and its
// completionBlock is not run; an unknown identifier changes nothing.
void VNToastNotificationManager::dismissStickyToastWithIdentifier(const std::optional<std::string>& identifier) {
    if (!identifier || stickyToastQueue_.empty()) return;
    auto front = stickyToastQueue_.front();
    // Worked out before the erase below, after which the front may be a different entry.
    bool onScreen = stickyToastShowing_ && front->identifier() == *identifier;
    // Every copy goes (a held-back toast is queued twice until its dismissal ends), and the
    // entry is marked so its own post-dismiss step leaves the next entry alone.
    for (const auto& entry : stickyToastQueue_) {
        if (entry->identifier() == *identifier) entry->removed = true;
    }
    // Erasing is kept apart from the marking loop above, since removing elements while iterating
    // over the deque would invalidate its iterators.
    std::erase_if(stickyToastQueue_, [&](const VNToastQueueObjectPtr& entry) { return entry->identifier() == *identifier; });
    // Its post-dismiss step shows the next sticky toast once this one has gone.
    if (onScreen && stickyToastNotificationViewController_) stickyToastNotificationViewController_->dismissToast();
}

// --- Canned toasts ---

void VNToastNotificationManager::showForMetadataWithTitlePlayingNext(const std::string& title, bool playingNext) {
    // The two labels have separate keys, and the title is joined on after the lookup, so it never
    // becomes part of a key.
    std::string label = playingNext ? lookup("Playing Next title in status bar notification", "Playing Next")
                                    : lookup("Adding to Queue title in status bar notification", "Adding to Queue");
    showWithText(label + ": " + title);
}

void VNToastNotificationManager::showForNowPlayingWithMetadataWithTitle(const std::string& title) {
    showWithText(lookup("Now Playing title in status bar notification", "Now Playing") + ": " + title);
}

void VNToastNotificationManager::showForClearedPlayQueue() {
    // The context is part of the key, so its spelling has to match the tables exactly. A changed
    // letter would make the English text appear instead of the translation.
    showWithText(lookup("Status bar notification title when play queue was clared", "Cleared Play Queue"));
}

// The title is accepted but not shown; the same holds for the other functions here whose title
// parameter is unnamed.
void VNToastNotificationManager::showForAddedMetadataToPlaylistWithTitle(const std::string&) {
    showWithText(lookup("Status bar notification title when metadata was added to playlist", "Added to playlist"));
}

void VNToastNotificationManager::showForAddedMetadataToPhotoAlbumWithTitle(const std::string&) {
    // This text is looked up in the photosV5 table, which is named explicitly; the other album
    // text below does the same.
    showWithText(lookup("Status bar notification title when metadata was added to Photo Album", "Added to Photo Album", "photosV5"));
}

void VNToastNotificationManager::showForClearedPlaylistWithTitle(const std::string&) {
    showWithText(lookup("Status bar notification title when playlist was clared", "Cleared playlist"));
}

void VNToastNotificationManager::showForNewPlaylistWithTitle(const std::string&) {
    showWithText(lookup("Status bar notification title when a smart playlist was saved", "Saved as playlist"));
}

void VNToastNotificationManager::showForNewPhotoAlbumWithTitle(const std::string& title) {
    // Without photosV5 a new album is announced with the playlist text.
    if (!isPhotosV5Enabled()) {
        showForNewPlaylistWithTitle(title);
        return;
    }
    showWithText(lookup("Status bar notification title when a Photo Album was saved", "Saved as Photo Album", "photosV5"));
}

void VNToastNotificationManager::showForNewSmartPlaylistWithTitle(const std::string&) {
    showWithText(lookup("Status bar notification title when a playlist was saved", "Saved as smart playlist"));
}

void VNToastNotificationManager::showForDeletedPlaylistWithTitle(const std::string&) {
    showWithText(lookup("Status bar notification title when a playlist was deleted", "Deleted playlist"));
}

void VNToastNotificationManager::showForNewPhotoLibraryWithTitle(const std::string&) {
    showWithText(lookup("Status bar notification  Camera upload new photo library creation success", "Created photo library"));
}

void VNToastNotificationManager::showForAddedURLToWatchLater(const platform::runtime::ObjectPtr&) {
    showWithText(lookup("Status bar notification Added URL to Watch Later", "Added URL to Watch Later"));
}

void VNToastNotificationManager::showForAddingVideoToWatchLater() {
    showWithText(lookup("Adding video status bar notification text", "Adding video\u2026"));
}

void VNToastNotificationManager::showForAddedVideoToWatchLater() {
    showWithText(lookup("Status bar notification Added Video to Watch Later", "Added Video to Watch Later"));
}

void VNToastNotificationManager::showForSendingRecommendations() {
    showWithText(lookup("Status bar notification Sending Recommendedation", "Sending Recommendation"));
}

void VNToastNotificationManager::showForSentRecommendations() {
    showWithText(lookup("Status bar notification Sent Recommended", "Recommendation Sent"));
}

void VNToastNotificationManager::showForAddingSyncItemWithTitle(const std::string& title) {
    // The title is filled in after the lookup, so the key keeps its %@ and one translation serves
    // every title: "Syncing %@" with "Trip" gives "Syncing Trip".
    showWithText(fill(lookup("Status bar notification for adding sync item", "Syncing %@"), title));
}

void VNToastNotificationManager::showForSyncDidBegin() {
    showWithText(lookup("Status bar notification for start of sync process", "Sync started"));
}

void VNToastNotificationManager::showForSyncDidEnd() {
    showWithText(lookup("Status bar notification for end of sync process", "Sync finished"));
}

void VNToastNotificationManager::showForDeletedAllSyncContent() {
    showWithText(lookup("Status bar notification Deleted Synced Content", "Deleted all synced content"));
}

void VNToastNotificationManager::showForAddingFriend() {
    showWithText(lookup("Adding friend status bar notification text", "Adding friend\u2026"));
}

void VNToastNotificationManager::showForSubscriptionCreated() {
    showWithText(lookup("Recording Scheduled status bar notification text", "Recording Scheduled"));
}

void VNToastNotificationManager::showForSubscriptionModified() {
    showWithText(lookup("Recording Saved status bar notification text", "Recording Saved"));
}

void VNToastNotificationManager::showForSubscriptionDeleted() {
    showWithText(lookup("Recording Cancelled status bar notification text", "Recording Cancelled"));
}

void VNToastNotificationManager::showForRecordingFailedWithTitle(const std::string& title) {
    // As with sync items, the placeholder lets a translation put the title anywhere in the
    // sentence.
    showWithText(fill(lookup("Recording Failed status bar notification text", "Recording failed: %@"), title));
}

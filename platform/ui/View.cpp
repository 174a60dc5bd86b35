/*
 * Implements the view tree and the controls built on it, with state changes taking effect in
 * memory at once. Geometry lives in each view's untransformed frame and bounds origin, and layout,
 * hit testing and coordinate conversion all read these. Tree edits pass through
 * insertSubviewAtIndex and detachFromSuperview, which lock one view at a time, while constraints
 * are hung on the nearest view holding both their items. Controls keep values per state and push
 * the current one into their label. Hooks, the animation log and the first responder are shared by
 * the whole process behind their own mutexes. Buttons and text fields need init after
 * construction.
 */
#include "platform/ui/View.h"

#include "platform/ui/GestureRecognizer.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_set>

namespace platform::ui {

namespace {

// Hooks shared by all controls, in the order they were added. The mutex covers only the vector;
// setValueForKey copies it and calls the hooks unlocked.
struct ControlHooks {
    std::mutex m;
    std::vector<Control::SetValueHook> setValue;
};

ControlHooks& controlHooks() {
    // Allocated once and never deleted, so code that still runs while statics are being torn down
    // can lock the mutex. The other two holders below follow the same pattern.
    static ControlHooks* hooks = new ControlHooks;
    return *hooks;
}

struct ViewHooks {
    std::mutex m;
    View::PointInsideHook pointInside;
};

ViewHooks& viewHooks() {
    static ViewHooks* hooks = new ViewHooks;
    return *hooks;
}

// The log and the count are separate: records grows with each animation until cleared, while
// pending counts only animations whose completion timer has yet to fire.
struct AnimationState {
    std::mutex m;
    std::vector<AnimationRecord> records;
    size_t pending = 0;
};

AnimationState& animationState() {
    static AnimationState* state = new AnimationState;
    return *state;
}

// The holder of the newest HeldAnimationCompletions, if any (main thread only).
std::vector<std::function<void(bool)>>* heldCompletions = nullptr;

// Records the animation, applies its changes immediately, then arranges the completion. With a
// delay of 0.1 and a duration of 0.3 the views have their final values on return, and the
// completion runs 0.4 seconds later on a timer. While a HeldAnimationCompletions is in place no
// timer is made and the completion goes to its holder instead.
void runAnimation(const AnimationRecord& record, const std::function<void()>& animations, std::function<void(bool)> completion) {
    {
        auto& state = animationState();
        std::lock_guard g(state.m);
        state.records.push_back(record);
        // A held animation has no timer to count it down again, so counting it here would keep
        // pendingCount above zero for good.
        if (!heldCompletions) ++state.pending;
    }
    if (animations) animations();
    if (heldCompletions) {
        // An empty completion is held too, so whoever takes the list must test an entry before
        // calling it.
        heldCompletions->push_back(std::move(completion));
        return;
    }
    dispatch::Timer::scheduledTimer(record.delay + record.duration, false, [completion = std::move(completion)](dispatch::Timer&) {
        {
            auto& state = animationState();
            std::lock_guard g(state.m);
            // AnimationLog::clear may have zeroed the count while this timer was still waiting;
            // without the test the unsigned count would wrap round.
            if (state.pending > 0) --state.pending;
        }
        // Runs after the lock is released, since a completion often starts the next animation, and
        // that locks the same mutex.
        if (completion) completion(true);
    });
}

}  // namespace

std::vector<AnimationRecord> AnimationLog::records() {
    auto& state = animationState();
    std::lock_guard g(state.m);
    return state.records;
}

// Forgets the records and the count only. Timers already scheduled still fire and call their
// completions.
void AnimationLog::clear() {
    auto& state = animationState();
    std::lock_guard g(state.m);
    state.records.clear();
    state.pending = 0;
}

// Holders nest: the newest one receives completions, and previous_ remembers the one to go back
// to.
HeldAnimationCompletions::HeldAnimationCompletions() : previous_(heldCompletions) { heldCompletions = &held_; }

HeldAnimationCompletions::~HeldAnimationCompletions() {
    // Does nothing after take(), which has already put the previous holder back.
    if (heldCompletions == &held_) heldCompletions = previous_;
}

// Ends the holding and hands the completions over in the order their animations were started. From
// here on new completions go to the previous holder, or to timers if there was none.
std::vector<std::function<void(bool)>> HeldAnimationCompletions::take() {
    if (heldCompletions == &held_) heldCompletions = previous_;
    return std::exchange(held_, {});
}

foundation::Value valueWithRect(Rect rect) { return foundation::Array{rect.origin.x, rect.origin.y, rect.size.width, rect.size.height}; }

// Reads the x, y, width, height order that valueWithRect writes. A value that is no array, or has
// other than four elements, gives the default rectangle.
Rect rectFromValue(const foundation::Value& value) {
    auto numbers = value.array();
    if (!numbers || numbers->size() != 4) return {};
    return RectMake((*numbers)[0].doubleValue(), (*numbers)[1].doubleValue(), (*numbers)[2].doubleValue(), (*numbers)[3].doubleValue());
}

foundation::Value valueWithSize(Size size) { return foundation::Array{size.width, size.height}; }

Size sizeFromValue(const foundation::Value& value) {
    auto numbers = value.array();
    if (!numbers || numbers->size() != 2) return {};
    return Size{(*numbers)[0].doubleValue(), (*numbers)[1].doubleValue()};
}

foundation::Value valueWithPoint(Point point) { return foundation::Array{point.x, point.y}; }

Point pointFromValue(const foundation::Value& value) {
    // A point is stored as two numbers just as a size is, so the size reader does the checking:
    // width carries x and height carries y.
    Size pair = sizeFromValue(value);
    return Point{pair.width, pair.height};
}

size_t AnimationLog::pendingCount() {
    auto& state = animationState();
    std::lock_guard g(state.m);
    return state.pending;
}

// --- LayoutConstraint ---

std::shared_ptr<LayoutConstraint> LayoutConstraint::constraintWithItem(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                                       LayoutRelation relation, const std::shared_ptr<View>& second,
                                                                       LayoutAttribute secondAttribute, double multiplier,
                                                                       double constant) {
    // Only fills in the fields. The constraint takes no part in a view until setActive installs
    // it.
    auto constraint = std::make_shared<LayoutConstraint>();
    constraint->firstItem_ = first;
    constraint->firstAttribute = firstAttribute;
    constraint->relation = relation;
    constraint->secondItem_ = second;
    constraint->secondAttribute = secondAttribute;
    constraint->multiplier = multiplier;
    constraint->constant = constant;
    return constraint;
}

// Keeps active_ and installedOn_ in step: an active constraint sits in the list of the view it was
// installed on, and that view is remembered so that deactivating finds it even after the items
// have moved in the tree.
void LayoutConstraint::setActive(bool active) {
    if (active == active_) return;
    auto self = std::static_pointer_cast<LayoutConstraint>(shared_from_this());
    if (!active) {
        if (auto owner = installedOn_.lock()) owner->removeConstraint(self);
        installedOn_.reset();
        active_ = false;
        return;
    }
    auto first = firstItem();
    auto second = secondItem();
    // Starting from the first item covers constraints with one item, and also two items that share
    // no ancestor, where the search below finds nothing.
    std::shared_ptr<View> owner = first;
    if (first && second) {
        // The nearest view that holds both items.
        for (auto candidate = first; candidate; candidate = candidate->superview())
            if (second.get() == candidate.get() || second->isDescendantOfView(*candidate)) {
                owner = candidate;
                break;
            }
    }
    if (!owner) owner = second;
    // With neither item left there is nowhere to install, and the constraint stays inactive.
    if (!owner) return;
    owner->addConstraint(self);
    installedOn_ = owner;
    active_ = true;
}

// Groups the constraints by owner so that each owner filters its list once, instead of searching
// it again for every constraint as repeated setActive(false) calls would. Null and inactive
// entries are skipped, which also makes a constraint listed twice harmless.
void LayoutConstraint::deactivateConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    std::map<std::shared_ptr<View>, std::vector<std::shared_ptr<LayoutConstraint>>> byOwner;
    for (const auto& constraint : constraints) {
        if (!constraint || !constraint->active_) continue;
        if (auto owner = constraint->installedOn_.lock()) byOwner[owner].push_back(constraint);
        constraint->installedOn_.reset();
        constraint->active_ = false;
    }
    for (const auto& [owner, held] : byOwner) owner->removeConstraints(held);
}

// --- View ---

std::shared_ptr<View> View::superview() const {
    std::lock_guard g(m_);
    return superview_.lock();
}

std::vector<std::shared_ptr<View>> View::subviews() const {
    std::lock_guard g(m_);
    return subviews_;
}

// The index is cut down to the number of subviews, so SIZE_MAX means the end of the list, which is
// the front of the screen.
void View::addSubview(const std::shared_ptr<View>& view) { insertSubviewAtIndex(view, SIZE_MAX); }

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
    if (!view || view->superview().get() != this) return;
    // Adding a view again takes it out and appends it. Its window stays the same, so no
    // didMoveToWindow is sent.
    addSubview(view);
}

namespace {
// Tells the view before its children. The children come from a copy of the list, so a
// didMoveToWindow that adds or removes subviews does not disturb the loop.
void tellMovedToWindow(const std::shared_ptr<View>& view) {
    view->didMoveToWindow();
    for (auto& child : view->subviews()) tellMovedToWindow(child);
}
}  // namespace

// Moves the view here from wherever it was. The index counts positions after the view has left its
// old place: with subviews A, B, C, inserting A at 2 gives B, C, A.
void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, size_t index) {
    // Refuses the view itself and its own ancestors, since either would close a loop and every
    // walk up the superviews would then run for ever.
    if (!view || view.get() == this || isDescendantOfView(*view)) return;
    // Must be read before detaching, because the window is found by walking up the superviews.
    auto oldWindow = view->window();
    view->detachFromSuperview();
    {
        std::lock_guard g(view->m_);
        view->superview_ = std::static_pointer_cast<View>(shared_from_this());
    }
    {
        std::lock_guard g(m_);
        // The two sides of the link are written under separate locks, never held together, so two
        // threads working on a parent and its child cannot block each other.
        subviews_.insert(subviews_.begin() + std::min(index, subviews_.size()), view);
    }
    // Compared only after both links are made. A move within one window, or between two trees that
    // have no window, tells nobody.
    if (view->window() != oldWindow) tellMovedToWindow(view);
}

// Undoes both sides of the link and nothing else: constraints stay and no callback runs, which is
// what insertSubviewAtIndex needs for a move. A view without a superview is left as it is.
void View::detachFromSuperview() {
    std::shared_ptr<View> parent;
    {
        std::lock_guard g(m_);
        parent = superview_.lock();
        superview_.reset();
    }
    if (!parent) return;
    std::lock_guard g(parent->m_);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& v) { return v.get() == this; }), siblings.end());
}

void View::removeFromSuperview() {
    // Asked while the view is still attached; afterwards the walk upwards would end at the view
    // itself.
    bool wasInWindow = window() != nullptr;
    // A constraint that ties the leaving views to the ones they leave goes with them; those
    // within the removed views stay, as they were made.
    const auto inside = [this](const std::shared_ptr<View>& item) {
        return item && (item.get() == this || item->isDescendantOfView(*this));
    };
    // Has to come before the detaching, which cuts the path to the ancestors. They are the ones to
    // search because setActive installs a constraint between an inner and an outer item on a view
    // that holds both.
    for (auto ancestor = superview(); ancestor; ancestor = ancestor->superview()) {
        for (const auto& constraint : ancestor->constraints())
            if (inside(constraint->firstItem()) || inside(constraint->secondItem())) constraint->setActive(false);
    }
    detachFromSuperview();
    if (wasInWindow) tellMovedToWindow(std::static_pointer_cast<View>(shared_from_this()));
}

void View::displayLayersIfNeeded() {
    // Tests the field first, because layer() would create a layer for a view that has had no use
    // for one. Going through layer() then brings the layer's frame up to date before it draws.
    if (layer_) layer()->displayIfNeeded();
    for (auto& child : subviews()) child->displayLayersIfNeeded();
}

// Strict: a view is not its own descendant, so callers that want to include it compare the
// pointers as well.
bool View::isDescendantOfView(const View& view) const {
    for (auto v = superview(); v; v = v->superview())
        if (v.get() == &view) return true;
    return false;
}

// The window is the top of the tree if that top is a Window, and null otherwise. A Window that has
// no superview answers itself.
std::shared_ptr<Window> View::window() const {
    std::shared_ptr<const View> top = std::static_pointer_cast<const View>(shared_from_this());
    for (auto v = superview(); v; v = v->superview()) top = v;
    return std::dynamic_pointer_cast<Window>(std::const_pointer_cast<View>(top));
}

// frame_ holds the rectangle without the transform. For a view of 100 by 50 centred on (100, 100)
// and turned by a quarter, the corners reach 25 to each side and 50 up and down, so the answer is
// (75, 50) with size 50 by 100.
Rect View::frame() const {
    if (transform_.isIdentity()) return frame_;
    // The box around the bounds transformed about the centre.
    Point c = center();
    double hw = frame_.size.width / 2, hh = frame_.size.height / 2;
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (Point corner : {Point{-hw, -hh}, Point{hw, -hh}, Point{-hw, hh}, Point{hw, hh}}) {
        Point p = transform_.apply(corner);
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    return Rect{{c.x + minX, c.y + minY}, {maxX - minX, maxY - minY}};
}

namespace {
// One axis of autoresizing: the change goes to the flexible parts in proportion to their sizes.
void shareAutoresizing(bool flexibleLead, bool flexibleSize, bool flexibleTrail, double parentSize, double& origin, double& size,
                       double delta) {
    int count = int(flexibleLead) + int(flexibleSize) + int(flexibleTrail);
    if (delta == 0 || count == 0) return;
    // Example: in a parent of 300, a child at 50 with size 100 leaves 150 behind it. If size and
    // trailing margin are flexible and the parent grows by 100, the total is 250; the size takes
    // 40 and becomes 140, and the margin keeps the other 60. Negative parts count as zero.
    double lead = std::max(origin, 0.0), middle = std::max(size, 0.0), trail = std::max(parentSize - origin - size, 0.0);
    double total = (flexibleLead ? lead : 0) + (flexibleSize ? middle : 0) + (flexibleTrail ? trail : 0);
    auto share = [&](bool flexible, double part) {
        if (!flexible) return 0.0;
        // When the flexible parts are all zero there is no proportion to go by, so they share the
        // change equally.
        return total > 0 ? delta * part / total : delta / count;
    };
    double leadShare = share(flexibleLead, lead);
    double sizeShare = share(flexibleSize, middle);
    // The trailing share is not applied anywhere: it is simply the space left over once origin and
    // size have changed.
    origin += leadShare;
    size += sizeShare;
}
}  // namespace

void View::setFrame(Rect frame) {
    // A mere move needs no new layout and leaves the subviews alone, since their frames are
    // relative to this view.
    if (frame.size != frame_.size) {
        needsLayout_ = true;
        if (layer_ && layer_->needsDisplayOnBoundsChange) layer_->needsDisplay = true;
        // Subviews with flexible margins or sizes take the change of size with them.
        double dw = frame.size.width - frame_.size.width, dh = frame.size.height - frame_.size.height;
        // Runs while frame_ still has the old size, which shareAutoresizing needs to work out the
        // trailing margin. Each child's setFrame passes its own change of size further down.
        for (auto& child : subviews()) {
            uint32_t mask = child->autoresizingMask();
            if (!mask) continue;
            auto childFrame = child->frame();
            shareAutoresizing(mask & ViewAutoresizingFlexibleLeftMargin, mask & ViewAutoresizingFlexibleWidth,
                              mask & ViewAutoresizingFlexibleRightMargin, frame_.size.width, childFrame.origin.x, childFrame.size.width,
                              dw);
            shareAutoresizing(mask & ViewAutoresizingFlexibleTopMargin, mask & ViewAutoresizingFlexibleHeight,
                              mask & ViewAutoresizingFlexibleBottomMargin, frame_.size.height, childFrame.origin.y, childFrame.size.height,
                              dh);
            child->setFrame(childFrame);
        }
    }
    // Announced only while someone listens: frames change on every layout pass.
    bool observed = observationCount() > 0;
    if (observed) willChangeValueForKey("frame");
    frame_ = frame;
    if (observed) didChangeValueForKey("frame");
}

foundation::Value View::valueForKey(const std::string& key) const {
    // Gives observers the frame with the transform applied, as frame() does, not the stored
    // rectangle.
    if (key == "frame") return valueWithRect(frame());
    return Object::valueForKey(key);
}

namespace {
std::mutex firstResponderMutex;
// One slot for the whole process, so making a view first responder replaces the previous one. The
// reference is weak: a destroyed view simply leaves no first responder.
std::weak_ptr<View>& firstResponderSlot() {
    static std::weak_ptr<View> slot;
    return slot;
}
}  // namespace

bool View::becomeFirstResponder() {
    if (!canBecomeFirstResponder()) return false;
    std::lock_guard g(firstResponderMutex);
    firstResponderSlot() = std::static_pointer_cast<View>(shared_from_this());
    return true;
}

bool View::resignFirstResponder() {
    std::lock_guard g(firstResponderMutex);
    // Only the current holder may empty the slot, so a late call from a view that has already lost
    // it does not take it from the new one.
    if (firstResponderSlot().lock().get() == this) firstResponderSlot().reset();
    return true;
}

bool View::isFirstResponder() const {
    std::lock_guard g(firstResponderMutex);
    return firstResponderSlot().lock().get() == this;
}

std::shared_ptr<View> View::currentFirstResponder() {
    std::lock_guard g(firstResponderMutex);
    return firstResponderSlot().lock();
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recogniser belongs to one view at a time. Adding it again to the same view moves it to the
    // end of the list.
    if (auto old = recognizer->view()) old->removeGestureRecognizer(recognizer);
    {
        std::lock_guard g(m_);
        gestureRecognizers_.push_back(recognizer);
    }
    recognizer->setView(std::static_pointer_cast<View>(shared_from_this()));
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
    {
        std::lock_guard g(m_);
        auto it = std::find(gestureRecognizers_.begin(), gestureRecognizers_.end(), recognizer);
        // Returns before setView, so asking the wrong view to remove a recogniser does not cut it
        // loose from the view that has it.
        if (it == gestureRecognizers_.end()) return;
        gestureRecognizers_.erase(it);
    }
    recognizer->setView(nullptr);
}

std::vector<std::shared_ptr<GestureRecognizer>> View::gestureRecognizers() const {
    std::lock_guard g(m_);
    return gestureRecognizers_;
}

// The size changes about the centre: with the centre at x 50, a width of 120 puts the left edge at
// -10. The origin of the bounds is the scroll offset and does not move the frame.
void View::setBounds(Rect bounds) {
    Point c = center();
    boundsOrigin_ = bounds.origin;
    if (bounds.size != frame_.size) needsLayout_ = true;
    frame_ = Rect{{c.x - bounds.size.width / 2, c.y - bounds.size.height / 2}, bounds.size};
}

void View::setCenter(Point center) { frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2}; }

// Each step takes off the view's bounds origin and adds its frame origin. In a view at (10, 20)
// scrolled to (0, 100), the point (5, 110) becomes (15, 30) in the parent. The root's own frame is
// not added, so a null view means the root's coordinates.
Point View::convertPointToView(Point point, const View* view) const {
    // Up to the root, then down to the other view.
    Point p = point;
    for (const View* v = this; v;) {
        auto parent = v->superview();
        if (!parent) break;
        p = {p.x - v->boundsOrigin_.x + v->frame_.origin.x, p.y - v->boundsOrigin_.y + v->frame_.origin.y};
        v = parent.get();
    }
    // The two conversions call each other, but this call passes null, and the other then only asks
    // for a way to the root, so it ends there.
    return view ? view->convertPointFromView(p, nullptr) : p;
}

Point View::convertPointFromView(Point point, const View* view) const {
    // The way to the root already takes this view's bounds origin off: adding it again put every
    // point of a scrolled view off by its content offset.
    Point root = view ? view->convertPointToView(point, nullptr) : point;
    // Where this view's point (0, 0) lies in the root. For a view at (10, 20) scrolled to (0, 100)
    // that is (10, -80), so the root point (15, 30) comes out as (5, 110).
    Point origin = convertPointToView(Point{0, 0}, nullptr);
    return {root.x - origin.x, root.y - origin.y};
}

// The frame is in the superview's coordinates, so it is the superview that converts it. A view
// without one answers its own frame.
Rect View::frameInRoot() const {
    Rect box = frame();
    auto parent = superview();
    if (!parent) return box;
    Point origin = parent->convertPointToView(box.origin, nullptr);
    return Rect{origin, box.size};
}

// Made on first use. The frame is copied on every call, so a caller that reads layer_ directly may
// see an older one.
std::shared_ptr<Layer> View::layer() const {
    if (!layer_) layer_ = makeLayer();
    layer_->frame = frame_;
    return layer_;
}

// The point is in this view's own coordinates. A view that is hidden, almost transparent or closed
// to interaction takes its whole subtree out of the search, and so does a point outside it, even
// where a subview reaches beyond its edges.
std::shared_ptr<View> View::hitTest(Point point) {
    if (hidden_ || alpha_ < 0.01 || !userInteractionEnabled_) return nullptr;
    if (!pointInside(point)) return nullptr;
    auto children = subviews();
    // Backwards, because the last subview is in front and gets the touch first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto& child = *it;
        // The reverse of the step in convertPointToView: with the child at (10, 20) and scrolled
        // to (0, 100), the point (15, 30) becomes (5, 110).
        Point inChild{point.x - child->frame_.origin.x + child->boundsOrigin_.x, point.y - child->frame_.origin.y + child->boundsOrigin_.y};
        if (auto hit = child->hitTest(inChild)) return hit;
    }
    return std::static_pointer_cast<View>(shared_from_this());
}

// The hook gets the platform's answer and has the last word. It is copied under the lock and
// called outside it, so a hook may itself call setPointInsideHook without deadlock.
bool View::pointInside(Point point) const {
    bool answer = platformPointInside(point);
    PointInsideHook hook;
    {
        auto& hooks = viewHooks();
        std::lock_guard g(hooks.m);
        hook = hooks.pointInside;
    }
    return hook ? hook(*this, point, answer) : answer;
}

void View::setPointInsideHook(PointInsideHook hook) {
    auto& hooks = viewHooks();
    std::lock_guard g(hooks.m);
    hooks.pointInside = std::move(hook);
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the layout, so a request made during layoutSubviews is kept for the next
        // pass rather than wiped out.
        needsLayout_ = false;
        ++layoutCount_;
        layoutSubviews();
    }
    // Children are visited even when this view needed nothing, since one of them may. The list is
    // read after the layout and so includes views that layoutSubviews has just added.
    for (auto& child : subviews()) child->layoutIfNeeded();
}

void View::sizeToFit() {
    Size size = sizeThatFits(frame_.size);
    // Goes through setFrame, so subviews resize and observers of the frame are told.
    setFrame(Rect{frame_.origin, size});
}

void View::addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
    if (!constraint) return;
    // A constraint is held once at most; adding it again changes nothing.
    if (std::find(constraints_.begin(), constraints_.end(), constraint) == constraints_.end()) constraints_.push_back(constraint);
}

void View::removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) {
    constraints_.erase(std::remove(constraints_.begin(), constraints_.end(), constraint), constraints_.end());
}

void View::removeConstraints(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
    // A set of pointers lets one pass over the list do the removal, whatever the number of
    // constraints to go.
    std::unordered_set<const LayoutConstraint*> gone;
    for (const auto& constraint : constraints) gone.insert(constraint.get());
    std::erase_if(constraints_, [&](const std::shared_ptr<LayoutConstraint>& constraint) { return gone.count(constraint.get()) > 0; });
}

void View::addMotionEffect(std::shared_ptr<MotionEffect> effect) {
    if (effect) motionEffects_.push_back(std::move(effect));
}

void View::animateWithDuration(double duration, double delay, uint32_t options, const std::function<void()>& animations,
                               std::function<void(bool finished)> completion) {
    runAnimation(AnimationRecord{duration, delay, options}, animations, std::move(completion));
}

void View::animateWithSpring(double duration, double delay, double damping, double velocity, uint32_t options,
                             const std::function<void()>& animations, std::function<void(bool finished)> completion) {
    AnimationRecord record{duration, delay, options};
    record.spring = true;
    record.damping = damping;
    record.velocity = velocity;
    runAnimation(record, animations, std::move(completion));
}

void View::transitionWithView(const std::shared_ptr<View>& view, double duration, uint32_t options, const std::function<void()>& animations,
                              std::function<void(bool finished)> completion) {
    AnimationRecord record{duration, 0, options};
    record.transition = true;
    runAnimation(record, animations, std::move(completion));
}

// --- Control ---

void Control::setHighlighted(bool highlighted) {
    bool observed = observationCount() > 0;
    if (observed) willChangeValueForKey("highlighted");
    highlighted_ = highlighted;
    if (observed) didChangeValueForKey("highlighted");
}

foundation::Value Control::valueForKey(const std::string& key) const {
    if (key == "highlighted") return highlighted_;
    if (key == "enabled") return enabled_;
    if (key == "selected") return selected_;
    return View::valueForKey(key);
}

void PageControl::setNumberOfPages(int64_t pages) {
    pages_ = std::max<int64_t>(pages, 0);
    // Clamps the current page again: on page 4 of 5, cutting the count to 2 moves to page 1.
    setCurrentPage(current_);
}

// Pages count from 0. With no pages at all the upper bound is held at 0, because a clamp whose
// upper bound lies below its lower one is undefined.
void PageControl::setCurrentPage(int64_t page) { current_ = std::clamp<int64_t>(page, 0, std::max<int64_t>(pages_ - 1, 0)); }

void Control::addActionForControlEvents(Action action, uint32_t events) {
    if (!action || events == 0) return;
    std::lock_guard g(actionsMutex_);
    actions_.emplace_back(events, std::move(action));
}

// An action runs once if its mask shares at least one bit with the events, however many bits
// match. Actions run in the order they were added.
void Control::sendActionsForControlEvents(uint32_t events) {
    std::vector<Action> matching;
    {
        std::lock_guard g(actionsMutex_);
        for (const auto& [mask, action] : actions_)
            if (mask & events) matching.push_back(action);
    }
    // Outside the lock: an action may add further actions to its own control.
    for (const auto& action : matching) action(*this);
}

size_t Control::actionCount() const {
    std::lock_guard g(actionsMutex_);
    return actions_.size();
}

// The bits combine, so a control can be highlighted and selected at once; stateValue and
// titleValue look the combination up as a whole first.
uint32_t Control::state() const {
    uint32_t state = ControlStateNormal;
    if (highlighted_) state |= ControlStateHighlighted;
    if (!enabled_) state |= ControlStateDisabled;
    if (selected_) state |= ControlStateSelected;
    return state;
}

void Control::setValueForKey(const foundation::Value& value, const std::string& key) {
    std::vector<SetValueHook> hooks;
    {
        auto& all = controlHooks();
        std::lock_guard g(all.m);
        hooks = all.setValue;
    }
    for (const auto& hook : hooks)
        if (hook(*this, value, key)) return;
    platformSetValueForKey(value, key);
}

void Control::addSetValueHook(SetValueHook hook) {
    auto& all = controlHooks();
    std::lock_guard g(all.m);
    all.setValue.push_back(std::move(hook));
}

// --- Label ---

void Label::setFont(FontPtr font) {
    bool observed = observationCount() > 0;
    if (observed) willChangeValueForKey("font");
    font_ = std::move(font);
    if (observed) didChangeValueForKey("font");
}

FontPtr Label::font() const {
    if (!font_) return Font::systemFontOfSize(17);
    return font_;
}

Size Label::intrinsicContentSize() const {
    // Without text the label has no height either, not the height of an empty line.
    if (!text_ || text_->empty()) return {0, 0};
    auto f = font();
    // The width is rounded up to whole points so the text is not cut short: 40.2 becomes 41. The
    // height is that of a single line.
    return {std::ceil(FontMetrics::widthOfText(*text_, f->pointSize())), f->lineHeight()};
}

std::optional<std::string> Label::accessibilityLabel() const {
    if (auto label = View::accessibilityLabel()) return label;
    return text_;
}

// --- Button ---

void Button::init() {
    Control::init();
    titleLabel_ = std::make_shared<Label>();
    addSubview(titleLabel_);
    // The title label's font as a key path of the button.
    titleFontObservation_ = forwardChangesOfKeyPath(*titleLabel_, "font", "titleLabel.font");
}

std::shared_ptr<Button> Button::button() {
    auto button = std::make_shared<Button>();
    button->init();
    return button;
}

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
    auto button = std::make_shared<Button>();
    button->setButtonType(type);
    button->init();
    return button;
}

foundation::Value Button::valueForKey(const std::string& key) const {
    // The dotted path is matched as one whole key. Before init there is no label, and the answer
    // is an empty value.
    if (key == "titleLabel.font") return titleLabel_ ? foundation::Value(runtime::ObjectPtr(titleLabel_->font())) : foundation::Value();
    return Control::valueForKey(key);
}

void Button::setEnabled(bool enabled) {
    Control::setEnabled(enabled);
    updateForCurrentState();
}

void Button::setSelected(bool selected) {
    Control::setSelected(selected);
    updateForCurrentState();
}

void Button::setHighlighted(bool highlighted) {
    Control::setHighlighted(highlighted);
    updateForCurrentState();
}

// Copies the title and colour for the present state into the label, and is called after each
// change of state or title. An attributed title wins over a plain one. Setting a state before init
// is allowed: there is no label yet, so nothing happens.
void Button::updateForCurrentState() {
    if (!titleLabel_) return;
    if (auto attributed = attributedTitleForState(state()))
        titleLabel_->setAttributedText(std::move(attributed));
    else
        titleLabel_->setText(currentTitle());
    titleLabel_->setTextColor(titleColorForState(state()));
    setNeedsLayout();
}

void Button::setTitleEdgeInsets(EdgeInsets insets) {
    titleInsets_ = insets;
    setNeedsLayout();
}

void Button::setImageEdgeInsets(EdgeInsets insets) {
    imageInsets_ = insets;
    setNeedsLayout();
}

void Button::setContentEdgeInsets(EdgeInsets insets) {
    contentInsets_ = insets;
    setNeedsLayout();
}

void Button::setContentHorizontalAlignment(ControlContentHorizontalAlignment alignment) {
    alignment_ = alignment;
    setNeedsLayout();
}

namespace {
std::mutex imageSizeMutex;
// One function for all buttons to measure images with, which they hold as plain objects. While
// none is set, images count as zero in size and the row is just the title.
Button::ImageSizeFunction& imageSizeFunction() {
    static Button::ImageSizeFunction function;
    return function;
}
}  // namespace

void Button::setImageSizeFunction(ImageSizeFunction function) {
    std::lock_guard g(imageSizeMutex);
    imageSizeFunction() = std::move(function);
}

Size Button::sizeOfImage(const runtime::ObjectPtr& image) {
    if (!image) return {};
    ImageSizeFunction function;
    {
        std::lock_guard g(imageSizeMutex);
        function = imageSizeFunction();
    }
    return function ? function(image) : Size{};
}

Rect Button::contentRectForBounds(Rect bounds) const {
    return RectMake(bounds.origin.x + contentInsets_.left, bounds.origin.y + contentInsets_.top,
                    bounds.size.width - contentInsets_.left - contentInsets_.right,
                    bounds.size.height - contentInsets_.top - contentInsets_.bottom);
}

namespace {
// Where the row of image and title starts in the content rectangle.
double rowStart(ControlContentHorizontalAlignment alignment, Rect content, double rowWidth) {
    switch (alignment) {
        case ControlContentHorizontalAlignment::Left:
        case ControlContentHorizontalAlignment::Leading:
        case ControlContentHorizontalAlignment::Fill: return content.origin.x;
        case ControlContentHorizontalAlignment::Right:
        case ControlContentHorizontalAlignment::Trailing: return content.origin.x + content.size.width - rowWidth;
        case ControlContentHorizontalAlignment::Center: break;
    }
    return content.origin.x + (content.size.width - rowWidth) / 2;
}
}  // namespace

Rect Button::imageRectForContentRect(Rect content) const {
    Size image = sizeOfImage(currentImage());
    Size title = titleLabel_ ? titleLabel_->intrinsicContentSize() : Size{};
    double x = rowStart(alignment_, content, image.width + title.width);
    // The image insets shift the image and do not shrink it: a left inset of 10 moves it 10 to the
    // right, and equal left and right insets cancel out.
    return RectMake(x + imageInsets_.left - imageInsets_.right, content.midY() - image.height / 2 + imageInsets_.top - imageInsets_.bottom,
                    image.width, image.height);
}

Rect Button::titleRectForContentRect(Rect content) const {
    Size image = sizeOfImage(currentImage());
    Size title = titleLabel_ ? titleLabel_->intrinsicContentSize() : Size{};
    // The title follows the image directly. With content 200 wide, an image of 20 and a title of
    // 60, the centred row starts at 60 and the title at 80.
    double x = rowStart(alignment_, content, image.width + title.width) + image.width;
    return RectMake(x + titleInsets_.left - titleInsets_.right, content.midY() - title.height / 2 + titleInsets_.top - titleInsets_.bottom,
                    title.width, title.height);
}

void Button::layoutSubviews() {
    Control::layoutSubviews();
    Rect content = contentRectForBounds(bounds());
    if (imageView_) imageView_->setFrame(imageRectForContentRect(content));
    if (titleLabel_) titleLabel_->setFrame(titleRectForContentRect(content));
}

template <class M>
static auto stateValue(const M& map, uint32_t state) -> typename M::mapped_type {
    // Looks for the exact state, then the same state without the highlight, then the normal one:
    // highlighted and selected falls back to selected before normal. An entry holding null counts
    // as found and stops the search.
    auto it = map.find(state);
    if (it == map.end() && (state & ControlStateHighlighted) && (state & ~ControlStateHighlighted))
        it = map.find(state & ~ControlStateHighlighted);
    if (it == map.end()) it = map.find(ControlStateNormal);
    return it == map.end() ? typename M::mapped_type{} : it->second;
}

// Titles fall back to the normal state's only, and an absent one stays absent.
template <class M>
static auto titleValue(const M& map, uint32_t state) -> std::optional<typename M::mapped_type> {
    auto it = map.find(state);
    if (it == map.end()) it = map.find(ControlStateNormal);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

std::optional<AttributedString> Button::attributedTitleForState(uint32_t state) const { return titleValue(attributedTitles_, state); }

void Button::setAttributedTitleForState(std::optional<AttributedString> title, uint32_t state) {
    if (title)
        attributedTitles_[state] = std::move(*title);
    else
        attributedTitles_.erase(state);
    updateForCurrentState();
}

std::optional<std::string> Button::displayedText() const {
    // Same precedence as updateForCurrentState, but read from the stored titles rather than from
    // the label.
    if (auto attributed = attributedTitleForState(state())) return attributed->string;
    return currentTitle();
}

std::optional<std::string> Button::titleForState(uint32_t state) const { return titleValue(titles_, state); }

namespace {
std::mutex textHooksMutex;
Label::TextHook& labelTextHook() {
    static Label::TextHook hook;
    return hook;
}
Button::TitleHook& buttonTitleHook() {
    static Button::TitleHook hook;
    return hook;
}
}  // namespace

void Label::setTextHook(TextHook hook) {
    std::lock_guard lock(textHooksMutex);
    labelTextHook() = std::move(hook);
}

std::string Label::transformedText(const std::string& text) {
    TextHook hook;
    {
        std::lock_guard lock(textHooksMutex);
        hook = labelTextHook();
    }
    return hook ? hook(text) : text;
}

void Label::setTextColor(ColorPtr color) {
    bool observed = observationCount() > 0;
    if (observed) willChangeValueForKey("textColor");
    textColor_ = std::move(color);
    if (observed) didChangeValueForKey("textColor");
}

foundation::Value Label::valueForKey(const std::string& key) const {
    if (key == "textColor") return foundation::Value(textColor_);
    if (key == "font") return foundation::Value(runtime::ObjectPtr(font()));
    if (key == "text") return text_ ? foundation::Value(*text_) : foundation::Value();
    return View::valueForKey(key);
}

void Label::setText(std::optional<std::string> text) {
    // The hook applies to plain text only; setAttributedText stores its string as given. A missing
    // text stays missing and never reaches the hook.
    if (text) text = transformedText(*text);
    text_ = std::move(text);
    // Plain and attributed text replace each other, so an old attributed text must not outlive the
    // new plain one.
    attributedText_.reset();
}

void Label::setAttributedText(std::optional<AttributedString> text) {
    // The plain string is copied out first, because the next line moves the text away.
    text_ = text ? std::optional<std::string>(text->string) : std::nullopt;
    attributedText_ = std::move(text);
}

void Button::setTitleHook(TitleHook hook) {
    std::lock_guard lock(textHooksMutex);
    buttonTitleHook() = std::move(hook);
}

void Button::setTitleForState(std::optional<std::string> title, uint32_t state) {
    TitleHook hook;
    {
        std::lock_guard lock(textHooksMutex);
        hook = buttonTitleHook();
    }
    // The result is what gets stored, so titleForState answers the changed title, and a hook set
    // later does not touch titles already there. When the title is shown, setText also applies the
    // label's own hook.
    if (title && hook) title = hook(*title);
    if (title)
        titles_[state] = *title;
    else
        titles_.erase(state);
    updateForCurrentState();
}

ColorPtr Button::titleColorForState(uint32_t state) const { return stateValue(titleColors_, state); }

void Button::setTitleColorForState(ColorPtr color, uint32_t state) {
    titleColors_[state] = std::move(color);
    // Looked up for the button's present state, not the one just set: a new normal colour may show
    // in another state by fallback, and a selected colour must not show while unselected. The
    // parameter hides the method, hence this->.
    if (titleLabel_) titleLabel_->setTextColor(titleColorForState(this->state()));
}

runtime::ObjectPtr Button::imageForState(uint32_t state) const { return stateValue(images_, state); }

void Button::setImageForState(runtime::ObjectPtr image, uint32_t state) {
    if (image && !imageView_) {
        // Made with the first image, below the title.
        imageView_ = std::make_shared<View>();
        // Keeps hitTest from answering the image view, so a touch on the image can reach the
        // button.
        imageView_->setUserInteractionEnabled(false);
        insertSubviewAtIndex(imageView_, 0);
    }
    if (image)
        images_[state] = std::move(image);
    else
        images_.erase(state);
    // The image's size also moves the title, because both are laid out as one row.
    setNeedsLayout();
}

runtime::ObjectPtr Button::backgroundImageForState(uint32_t state) const { return stateValue(backgroundImages_, state); }

bool Button::hasOwnBackgroundImageForState(uint32_t state) const {
    auto it = backgroundImages_.find(state);
    // Asks for this very state without falling back. A stored null counts as having none, as
    // setBackgroundImageForState keeps null entries.
    return it != backgroundImages_.end() && it->second;
}

void Button::setBackgroundImageForState(runtime::ObjectPtr image, uint32_t state) { backgroundImages_[state] = std::move(image); }

Size Button::intrinsicContentSize() const {
    auto title = currentTitle();
    if (!title) return {30, 34};
    auto f = titleLabel_ ? titleLabel_->font() : Font::systemFontOfSize(15);
    return {std::ceil(FontMetrics::widthOfText(*title, f->pointSize())), f->lineHeight()};
}

std::optional<std::string> Button::accessibilityLabel() const {
    if (auto label = View::accessibilityLabel()) return label;
    return currentTitle();
}

// --- TextField ---

void TextField::init() {
    Control::init();
    // The clear button is not added as a subview; it is reached through the "_clearButton" key.
    clearButton_ = Button::button();
}

bool TextField::beginEditing() {
    if (editing_) return true;
    if (!becomeFirstResponder()) return false;
    // Set before the delegate is told, so a delegate that calls beginEditing again gets true at
    // once instead of a second notice.
    editing_ = true;
    // Keeps the field alive through the callback, in which the delegate may drop the last
    // reference to it.
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->textFieldDidBeginEditing(*this);
    return true;
}

void TextField::endEditing() {
    if (!editing_) return;
    // Cleared first, so a nested endEditing returns at once. The first responder is given up
    // before the delegate hears of it, which leaves the delegate free to start another field.
    editing_ = false;
    resignFirstResponder();
    auto keep = shared_from_this();
    if (auto delegate = this->delegate()) delegate->textFieldDidEndEditing(*this);
}

// Adds to the end of the text, or replaces it all when everything is selected: with "abc"
// selected, typing "x" leaves "x". The listeners run last and see the finished text.
void TextField::typeText(const std::string& typed) {
    std::string current = allSelected_ ? std::string() : text_.value_or("");
    text_ = current + typed;
    allSelected_ = false;
    sendActionsForControlEvents(ControlEventEditingChanged);
}

bool TextField::tapReturnKey() {
    auto keep = shared_from_this();
    auto delegate = this->delegate();
    // Without a delegate, or when the delegate gives no answer, the return key counts as accepted.
    bool answer = delegate ? delegate->textFieldShouldReturn(*this).value_or(true) : true;
    return answer;
}

std::optional<std::string> TextField::displayedText() const {
    if (!text_ || !secure_) return text_;
    std::string dots;
    // One dot per character and not per byte, so a letter stored in several bytes shows as a
    // single dot.
    for (size_t i = 0, n = FontMetrics::characterCount(*text_); i < n; ++i) dots += "\xE2\x80\xA2";
    return dots;
}

foundation::Value TextField::valueForKey(const std::string& key) const {
    if (key == "_clearButton") return clearButton_ ? foundation::Value(runtime::ObjectPtr(clearButton_)) : foundation::Value();
    return Control::valueForKey(key);
}

// --- StackView ---

std::vector<ViewPtr> StackView::arrangedSubviews() const {
    std::vector<ViewPtr> views;
    for (const auto& view : arranged_)
        if (view->superview().get() == this) views.push_back(view);
    return views;
}

void StackView::addArrangedSubview(const ViewPtr& view) {
    if (!view) return;
    // A view that is already arranged keeps its position in the arrangement, though addSubview
    // still brings it to the front.
    if (std::find(arranged_.begin(), arranged_.end(), view) == arranged_.end()) arranged_.push_back(view);
    addSubview(view);
}

void StackView::removeArrangedSubview(const ViewPtr& view) {
    // Ends the arrangement only: the view remains a subview until it is removed from its
    // superview.
    arranged_.erase(std::remove(arranged_.begin(), arranged_.end(), view), arranged_.end());
}

}  // namespace platform::ui

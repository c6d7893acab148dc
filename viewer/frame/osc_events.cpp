/*
 * Turns the differences between one drawn frame and the next into events and hands them from the
 * main thread to a listener thread. The frame's check compares each marker with what it recorded
 * last time, then publishes the events together with a full set of marker states. The mutex guards
 * that hand-over, and an eventfd wakes the listener, which clears the wake-up and takes the queue.
 */
#include "osc_events.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstddef>

#include "viewer_state.h"

OscEventHub::OscEventHub() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

OscEventHub::~OscEventHub()
{
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void OscEventHub::publish(const std::vector<OscEvent>& events, const std::vector<OscMarkerState>& states)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        states_ = states;
        for (const OscEvent& e : events) {
            // When the queue is full the newest events are lost, but the states above are still
            // replaced, so they stay current.
            if (queue_.size() < kMaxQueued) queue_.push_back(e);
            else ++dropped_;
        }
    }
    // The write comes after the lock is released, so a woken listener need not wait for it. A
    // change of states without events wakes nobody.
    if (!events.empty() && wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        // Non-blocking: a counter that is already high just stays readable.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
}

std::vector<OscEvent> OscEventHub::take(std::uint64_t* dropped)
{
    std::vector<OscEvent> out;
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping with an empty vector keeps the lock short however many events wait.
    out.swap(queue_);
    if (dropped) *dropped = dropped_;
    dropped_ = 0;
    return out;
}

std::vector<OscMarkerState> OscEventHub::states() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
}

// One read resets the counter, however many writes it holds. Call this before take(): cleared
// afterwards, it could swallow the wake-up of events queued in between, which would then wait for
// the next one.
void OscEventHub::clearWake() const
{
    std::uint64_t count = 0;
    if (wakeFd_ >= 0) { [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count); }
}

void publishOscFrameEvents(ViewerState& state)
{
    OscEventHub& hub = state.shared.osc;
    if (!hub.active.load(std::memory_order_relaxed)) return;
    const MainThreadState& v = state.main;
    const std::size_t count = v.markers.size();
    // A new marker count starts all markers afresh as unseen with action -1, so those in view are
    // reported again.
    if (hub.tracked.size() != count) hub.tracked.assign(count, OscEventHub::Tracked{});

    std::vector<std::int32_t>& seen = hub.seenScratch;
    seen.assign(count, 0);
    for (const MarkerPose& pose : v.markerPoses)
        if (pose.markerIndex >= 0 && static_cast<std::size_t>(pose.markerIndex) < count)
            seen[static_cast<std::size_t>(pose.markerIndex)] = 1;

    std::vector<OscEvent>& events = hub.eventScratch;
    events.clear();
    bool changed = false;
    for (std::size_t m = 0; m < count; ++m) {
        const MarkerEntry& marker = v.markers[m];
        OscEventHub::Tracked& last = hub.tracked[m];
        const auto index = static_cast<std::int32_t>(m);
        if (seen[m] != last.seen) {
            events.push_back({OscEvent::Kind::Seen, index, seen[m]});
            last.seen = seen[m];
            changed = true;
        }
        std::int32_t action = -1;
        bool finished = false;
        if (marker.activeAction != nullptr && !marker.actions.empty()) {
            // The index is a pointer difference, so activeAction must point into this marker's own
            // actions.
            action = static_cast<std::int32_t>(marker.activeAction - marker.actions.data());
            finished = marker.activeAction->playState == PlayState::Finished;
        }
        // A play-once clip replaced at its end by a switch timed for it is never seen finished.
        if (marker.onceEndsReplaced != last.onceEndsReplaced) {
            events.push_back({OscEvent::Kind::ActionEnded, index, marker.lastReplacedOnceAction});
            last.onceEndsReplaced = marker.onceEndsReplaced;
        }
        // Reports the step into the finished state once: action 2 staying finished gives nothing
        // more, but going straight from finished 1 to finished 2 does.
        if (finished && !(last.finished && last.action == action))
            events.push_back({OscEvent::Kind::ActionEnded, index, action});
        // A switch of action makes no event, yet the published states must follow it.
        if (action != last.action) changed = true;
        last.action = action;
        last.finished = finished;
    }
    if (!events.empty() || changed) {
        std::vector<OscMarkerState> states(count);
        for (std::size_t m = 0; m < count; ++m) states[m] = {hub.tracked[m].action, hub.tracked[m].seen};
        hub.publish(events, states);
    }
}

#pragma once

// What the frame loop tells the Open Sound Control listener: a marker coming into or out of
// view, a play-once action reaching its end, and each marker's action and visibility for state
// requests. The frame only appends to a short queue (its own small lock, held for a push or a
// swap, never with another lock) and pokes an eventfd; the receiver thread sends the events,
// so no frame waits on a socket.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

struct ViewerState;

struct OscEvent {
    enum class Kind : std::uint8_t { Seen, ActionEnded };
    Kind kind = Kind::Seen;
    std::int32_t marker = 0;  // 0-based
    std::int32_t value = 0;   // Seen: 1 in view, 0 out of view; ActionEnded: the 0-based action
};

struct OscMarkerState {
    std::int32_t action = 0;  // 0-based action being shown
    std::int32_t seen = 0;    // 1 when the last frame saw the marker
};

class OscEventHub {
public:
    OscEventHub();
    ~OscEventHub();
    OscEventHub(const OscEventHub&) = delete;
    OscEventHub& operator=(const OscEventHub&) = delete;

    // [flag] The listener sets it once it listens; while false the frame publishes nothing.
    std::atomic<bool> active{false};
    // [flag] The UDP port the listener got (0 none), for tests and the start-up line.
    std::atomic<std::int32_t> port{0};

    // Main thread: queues events and replaces the per-marker states. Events beyond
    // kMaxQueued that the listener has not taken are dropped (and counted).
    void publish(const std::vector<OscEvent>& events, const std::vector<OscMarkerState>& states);
    // Listener: takes the queued events (and how many were dropped since the last take).
    std::vector<OscEvent> take(std::uint64_t* dropped = nullptr);
    std::vector<OscMarkerState> states() const;
    // Readable while events wait; the listener polls it.
    int wakeFd() const { return wakeFd_; }
    void clearWake() const;

    static constexpr std::size_t kMaxQueued = 4096;

    // [main] What the last frame published, to find the changes of the next.
    struct Tracked {
        std::int32_t seen = 0;
        std::int32_t action = -1;
        bool finished = false;
        std::uint32_t onceEndsReplaced = 0;  // MarkerEntry::onceEndsReplaced last seen
    };
    std::vector<Tracked> tracked;
    // [main] Scratch of the frame's check, kept so that a frame allocates nothing.
    std::vector<std::int32_t> seenScratch;
    std::vector<OscEvent> eventScratch;

private:
    mutable std::mutex mutex_;  // guards queue_, states_ and dropped_ only
    std::vector<OscEvent> queue_;
    std::vector<OscMarkerState> states_;
    std::uint64_t dropped_ = 0;
    int wakeFd_ = -1;
};

// Main thread, once per drawn frame after the passes: finds the markers whose visibility
// changed and the play-once actions that ended in this frame, and publishes them. Returns at
// once while no listener is active.
void publishOscFrameEvents(ViewerState& state);

#include "action_playback.h"

#include <functional>

#include "common/expect.h"

namespace {

bool actionInRange(const MarkerEntry& m, std::int32_t action)
{
    return action >= 0 && action < m.actionCount && action < static_cast<std::int32_t>(m.actions.size());
}

// Makes the requested action the active one when it exists; otherwise the request stays pending.
void switchToRequested(MarkerEntry& m, MarkerControl& c)
{
    if (!actionInRange(m, c.requestedAction)) return;
    m.activeAction = &m.actions[c.requestedAction];
    m.activeAction->playState = playStateFromCode(c.requestedPlayState);
    m.currentAction = c.requestedAction;
    c.switchTiming = SwitchTiming::None;
}

}  // namespace

std::int32_t timingRate(std::int32_t fps) { return fps > 1000 ? 1000 : fps; }

std::uint32_t frameStartOffset(std::int32_t fps, std::int32_t frame)
{
    const std::int64_t rate = timingRate(fps);
    if (rate <= 0 || frame <= 0) return 0;
    const std::int64_t msPerFrame = 1000 / rate;
    // Whole seconds hold exactly `rate` frames; within a second a frame lasts msPerFrame.
    return static_cast<std::uint32_t>((frame / rate) * 1000 + (frame % rate) * msPerFrame);
}

PlaybackStep advanceAction(MarkerEntry& m, MarkerControl& c, std::uint32_t now)
{
    // The loader sizes a marker's actions and its control's settings alike and points the
    // active action into the marker's own table; commands change neither.
    KESTREL_EXPECT(m.actionCount == static_cast<std::int32_t>(m.actions.size()),
                   "advanceAction was given a marker whose actionCount is not the size of its action table");
    KESTREL_EXPECT(c.settings.size() == m.actions.size(),
                   "advanceAction was given a control with a different number of action settings than the marker "
                   "has actions");
    const std::less<const ActionEntry*> before{};
    KESTREL_EXPECT(m.activeAction == nullptr || (!before(m.activeAction, m.actions.data()) &&
                                                 before(m.activeAction, m.actions.data() + m.actions.size())),
                   "advanceAction was given a marker whose activeAction is not one of its own actions");
    PlaybackStep step;

    // Switch at once.
    if (c.switchTiming == SwitchTiming::NextDraw ||
        (c.switchTiming == SwitchTiming::ClipEnd && m.activeAction == nullptr))
        switchToRequested(m, c);

    // Visibility.
    if (m.actionCount <= 0 || m.actions.empty()) return step;
    if (m.currentAction < 0 || m.currentAction >= static_cast<std::int32_t>(c.settings.size())) return step;
    if (c.settings[m.currentAction].displayOn == 0) return step;
    if (m.activeAction == nullptr || m.activeAction->frameCount <= 0) return step;
    ActionEntry& a = *m.activeAction;

    // Frame index: each rule overrides the ones before it.
    bool byTime = true;
    std::int32_t f = 0;
    if (a.frameCount == 1) {
        f = 0;
        byTime = false;
    }
    if (a.fps == 0 || a.fps < -1) {
        f = 0;
        byTime = false;
    }  // below -1: held like 0
    if (a.fps == -1) {
        f = a.frameCount - 1;
        byTime = false;
    }
    if (a.playState == PlayState::Finished) {
        f = a.frameCount - 1;
        byTime = false;
    }
    if (byTime && (a.playState == PlayState::LoopNotStarted || a.playState == PlayState::OnceNotStarted)) {
        a.startTick = now;
        a.playState = a.playState == PlayState::LoopNotStarted ? PlayState::Looping : PlayState::Once;
        f = 0;
        byTime = false;
    }
    if (byTime && now == a.startTick) {
        f = 0;
        byTime = false;
    }
    bool endedNow = false;  // a play-once clip reached its end in this step
    if (byTime) {
        const std::int64_t rate = timingRate(a.fps);
        const std::int64_t msPerFrame = 1000 / rate;
        const std::uint32_t elapsed = now - a.startTick;  // modulo 2^32: the tick counter wraps
        std::int64_t frame = (elapsed / 1000) * rate + (elapsed % 1000) / msPerFrame;
        if (frame >= a.frameCount) {
            if (c.switchTiming == SwitchTiming::ClipEnd) {
                frame = a.frameCount - 1;
                // A play-once clip has ended whether or not the switch can be made now.
                if (a.playState == PlayState::Once) {
                    a.playState = PlayState::Finished;
                    endedNow = true;
                }
            } else if (a.playState == PlayState::Looping) {
                frame %= a.frameCount;
                a.startTick = now - frameStartOffset(a.fps, static_cast<std::int32_t>(frame));
            } else {
                frame = a.frameCount - 1;
                a.playState = PlayState::Finished;
            }
        }
        f = static_cast<std::int32_t>(frame);
    }

    // Draw (by the caller).
    const std::int32_t cur = m.currentAction;
    step.sequence = a.sequence;
    step.frame = f;
    m.currentFrame = f;

    // Rate change: keep frame f current at the new rate.
    const std::int32_t wanted = c.settings[cur].fps;
    if (a.fps != wanted) {
        if (wanted > 0) a.startTick = now - frameStartOffset(wanted, f);
        a.fps = wanted;
    }

    // Switch at the end of the clip; the new clip starts at its next draw.
    if (c.switchTiming == SwitchTiming::ClipEnd && f >= a.frameCount - 1) {
        endedNow = endedNow || a.playState == PlayState::Once;
        switchToRequested(m, c);
        // Once switched, no later frame sees this clip finished: its end is counted here. A
        // switch that waits keeps the clip, which is then finished as without the switch.
        if (endedNow && c.switchTiming == SwitchTiming::None) {
            ++m.onceEndsReplaced;
            m.lastReplacedOnceAction = cur;
        }
    }
    return step;
}

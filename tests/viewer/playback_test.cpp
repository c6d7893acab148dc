// Action playback driven by tick values only: no GL, no model files.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "action_playback.h"
#include "common/expect.h"

namespace {

struct ClipSpec {
    std::int32_t frameCount;
    std::int32_t fps;
    std::int32_t playState;
};

// A marker with the given clips; clip k's sequence is a distinct fake pointer, never drawn.
struct Marker {
    MarkerEntry entry;
    MarkerControl control;
    char tags[8] = {};

    explicit Marker(std::vector<ClipSpec> clips)
    {
        entry.actionCount = static_cast<std::int32_t>(clips.size());
        entry.actions.resize(clips.size());
        control.settings.resize(clips.size());
        for (std::size_t k = 0; k < clips.size(); ++k) {
            ActionEntry& a = entry.actions[k];
            a.frameCount = clips[k].frameCount;
            a.fps = clips[k].fps;
            a.playState = playStateFromCode(clips[k].playState);
            a.sequence = sequenceOf(static_cast<int>(k));
            control.settings[k].fps = clips[k].fps;
        }
        entry.activeAction = entry.actions.empty() ? nullptr : &entry.actions[0];
    }

    MqoModel* sequenceOf(int k) { return reinterpret_cast<MqoModel*>(&tags[k]); }
    ActionEntry& clip(int k) { return entry.actions[k]; }
    PlaybackStep at(std::uint32_t now) { return advanceAction(entry, control, now); }
    int frameAt(std::uint32_t now) { return at(now).frame; }
    void request(int action, int repeat, int timing)
    {
        control.requestedAction = action;
        control.requestedPlayState = -repeat;
        control.switchTiming = static_cast<SwitchTiming>(timing);
    }
};

constexpr std::int32_t kLoop = 2;
constexpr std::int32_t kOnce = 1;

// One clip, already started at startTick, asked for the frame at `now`.
struct TimedCase {
    const char* name;
    ClipSpec clip;
    std::uint32_t startTick;
    std::uint32_t now;
    std::int32_t frame;
    std::int32_t playStateAfter;
    std::uint32_t startTickAfter;
};

TEST(Playback, FrameFromTime)
{
    const TimedCase cases[] = {
        {"fps 30 at 1.5 s", {100, 30, kLoop}, 1000, 2500, 45, kLoop, 1000},
        {"fps 30 just before a second", {100, 30, kLoop}, 1000, 1999, 30, kLoop, 1000},
        {"fps 30 at the second", {100, 30, kLoop}, 1000, 2000, 30, kLoop, 1000},
        {"now equals start", {100, 30, kLoop}, 1000, 1000, 0, kLoop, 1000},
        {"fps 10 loop past the end", {25, 10, kLoop}, 0, 2600, 1, kLoop, 2500},
        {"fps 10 once past the end", {25, 10, kOnce}, 0, 2600, 24, 0, 0},
        {"once, other positive state", {25, 10, 7}, 0, 2600, 24, 0, 0},
        {"finished holds the last frame", {25, 10, 0}, 0, 100, 24, 0, 0},
        {"one-frame clip", {1, 30, kLoop}, 0, 5000, 0, kLoop, 0},
        {"fps 0 holds frame 0", {25, 0, kLoop}, 0, 5000, 0, kLoop, 0},
        {"fps -1 holds the last frame", {25, -1, kLoop}, 0, 5000, 24, kLoop, 0},
        {"fps below -1 holds frame 0", {25, -7, kLoop}, 0, 5000, 0, kLoop, 0},
        {"fps above 1000 plays at 1000", {5000, 4000, kLoop}, 0, 1234, 1234, kLoop, 0},
        // The tick counter wraps past 2^32 - 1: 0xFFFFFF00 + 512 ms is 0x100.
        {"wrapped counter", {100, 30, kLoop}, 0xFFFFFF00u, 0x100u, 15, kLoop, 0xFFFFFF00u},
        {"wrapped counter, loop restart", {25, 10, kLoop}, 0xFFFFFC00u, 1576, 1, kLoop, 1476},
        // 49.7 days without being drawn: the elapsed time is taken modulo 2^32.
        // (2^32 - 1) ms at 1000 fps is frame 2^32 - 1, which is 3 modulo 7.
        {"long elapsed, loop", {7, 1000, kLoop}, 5, 4, 3, kLoop, 1},
    };
    for (const TimedCase& c : cases) {
        SCOPED_TRACE(c.name);
        Marker m({c.clip});
        m.clip(0).startTick = c.startTick;
        const PlaybackStep step = m.at(c.now);
        EXPECT_EQ(step.frame, c.frame);
        EXPECT_EQ(step.sequence, m.sequenceOf(0));
        EXPECT_EQ(m.entry.currentFrame, c.frame);
        EXPECT_EQ(m.clip(0).playState, playStateFromCode(c.playStateAfter));
        EXPECT_EQ(m.clip(0).startTick, c.startTickAfter);
    }
}

TEST(Playback, LoopRestartKeepsTheFrameCurrent)
{
    Marker m({{25, 10, kLoop}});
    m.clip(0).startTick = 1000;
    EXPECT_EQ(m.frameAt(3600), 1);
    EXPECT_EQ(m.clip(0).startTick, 3500u);
    EXPECT_EQ(m.frameAt(3610), 1);
    EXPECT_EQ(m.frameAt(3700), 2);
}

TEST(Playback, LoopRestartWithFramesBeyondOneSecond)
{
    // 1000 / 30 is not whole: the restart must put the clip at the start of the wrapped frame,
    // also when that frame lies beyond the first second of the clip.
    Marker m({{100, 30, kLoop}});
    m.clip(0).startTick = 0;
    const std::uint32_t now = 11000 + 15 * 33;  // frame 345 by time -> 45 after the wrap
    EXPECT_EQ(m.frameAt(now), 45);
    EXPECT_EQ(m.clip(0).startTick, now - (1000 + 15 * 33));
    EXPECT_EQ(m.frameAt(now + 1), 45);
    EXPECT_EQ(m.frameAt(now + 33), 46);
}

TEST(Playback, OncePlaysToTheEndAndHolds)
{
    Marker m({{25, 10, -1}});
    EXPECT_EQ(m.frameAt(500), 0);  // first draw starts the clip
    EXPECT_EQ(m.clip(0).playState, PlayState::Once);
    EXPECT_EQ(m.clip(0).startTick, 500u);
    EXPECT_EQ(m.frameAt(500 + 2399), 23);
    EXPECT_EQ(m.frameAt(500 + 2400), 24);
    EXPECT_EQ(m.clip(0).playState, PlayState::Once);
    EXPECT_EQ(m.frameAt(500 + 2600), 24);
    EXPECT_EQ(m.clip(0).playState, PlayState::Finished);
    EXPECT_EQ(m.frameAt(500 + 100000), 24);
}

TEST(Playback, LoopStartsAtFirstTimedDraw)
{
    Marker m({{25, 10, -2}});
    EXPECT_EQ(m.frameAt(7000), 0);
    EXPECT_EQ(m.clip(0).playState, PlayState::Looping);
    EXPECT_EQ(m.clip(0).startTick, 7000u);
    EXPECT_EQ(m.frameAt(7350), 3);
}

TEST(Playback, HeldClipsNeverStart)
{
    for (ClipSpec spec : {ClipSpec{1, 30, -2}, ClipSpec{10, 0, -2}, ClipSpec{10, -1, -1}}) {
        Marker m({spec});
        for (std::uint32_t now : {0u, 100u, 5000u}) m.at(now);
        EXPECT_EQ(m.clip(0).playState, playStateFromCode(spec.playState));
    }
}

TEST(Playback, RateChangeKeepsTheShownFrame)
{
    Marker m({{100, 10, kLoop}});
    m.clip(0).startTick = 0;
    EXPECT_EQ(m.frameAt(1250), 12);
    m.control.settings[0].fps = 20;  // 21FS
    EXPECT_EQ(m.frameAt(1260), 12);  // still drawn at the old rate, then moved
    EXPECT_EQ(m.clip(0).fps, 20);
    EXPECT_EQ(m.clip(0).startTick, 1260u - 600u);
    EXPECT_EQ(m.frameAt(1261), 12);
    EXPECT_EQ(m.frameAt(1260 + 50), 13);
    EXPECT_EQ(m.frameAt(1260 + 1000), 32);
}

TEST(Playback, RateChangeToZeroAndMinusOneTakesEffectNextDraw)
{
    Marker m({{100, 10, kLoop}});
    m.clip(0).startTick = 0;
    m.control.settings[0].fps = 0;
    EXPECT_EQ(m.frameAt(1250), 12);
    EXPECT_EQ(m.clip(0).startTick, 0u);
    EXPECT_EQ(m.frameAt(3000), 0);
    m.control.settings[0].fps = -1;
    EXPECT_EQ(m.frameAt(3001), 0);
    EXPECT_EQ(m.frameAt(3002), 99);
}

TEST(Playback, RateChangeAcrossTheWrap)
{
    Marker m({{100, 10, kLoop}});
    m.clip(0).startTick = 0xFFFFFF00u;
    const std::uint32_t now = 0x20;  // 0x120 = 288 ms after the start: frame 2
    EXPECT_EQ(m.frameAt(now), 2);
    m.control.settings[0].fps = 20;
    EXPECT_EQ(m.frameAt(now), 2);
    EXPECT_EQ(m.clip(0).startTick, now - 100u);  // wraps below zero
    EXPECT_EQ(m.frameAt(now + 50), 3);
}

TEST(Playback, SwitchAtTheEndOfALoop)
{
    Marker m({{100, 10, kLoop}, {5, 10, -2}});
    m.clip(0).startTick = 0;
    EXPECT_EQ(m.frameAt(4000), 40);
    m.request(1, 2, 2);
    for (int f = 41; f <= 98; ++f) {
        const PlaybackStep s = m.at(static_cast<std::uint32_t>(f * 100));
        ASSERT_EQ(s.frame, f);
        ASSERT_EQ(s.sequence, m.sequenceOf(0));
    }
    EXPECT_EQ(m.control.switchTiming, SwitchTiming::ClipEnd);
    // A time past the end is shown as the last frame, and the switch follows the draw.
    const PlaybackStep last = m.at(10500);
    EXPECT_EQ(last.frame, 99);
    EXPECT_EQ(last.sequence, m.sequenceOf(0));
    EXPECT_EQ(m.control.switchTiming, SwitchTiming::None);
    EXPECT_EQ(m.entry.currentAction, 1);
    EXPECT_EQ(m.entry.activeAction, &m.clip(1));
    EXPECT_EQ(m.clip(1).playState, PlayState::LoopNotStarted);
    const PlaybackStep next = m.at(10600);
    EXPECT_EQ(next.frame, 0);
    EXPECT_EQ(next.sequence, m.sequenceOf(1));
    EXPECT_EQ(m.clip(1).startTick, 10600u);
    EXPECT_EQ(m.frameAt(10800), 2);
}

// A play-once clip replaced at its end by a switch timed for that end: the frames drawn are
// those of the clip, then the next one; its end is counted on the marker exactly once, because
// no later frame can see the clip finished.
struct OnceEndCase {
    const char* name;
    std::int32_t switchTo;       // requested action (2: not configured, the switch waits)
    std::uint32_t lastNow;       // tick of the step that reaches the end
    std::int32_t lastFrame;      // frame drawn at lastNow
    std::uint32_t endsReplaced;  // onceEndsReplaced afterwards
    PlayState clipAfter;         // clip 0's state afterwards
};

TEST(Playback, PlayOnceClipReplacedAtItsEndIsCountedAsEnded)
{
    const OnceEndCase cases[] = {
        {"to another clip, past the end", 1, 1500, 9, 1, PlayState::Finished},
        {"to another clip, on the last frame", 1, 900, 9, 1, PlayState::Once},
        {"to itself, past the end", 0, 1500, 9, 1, PlayState::OnceNotStarted},
        {"to a clip that is not there: the clip finishes and stays", 2, 1500, 9, 0, PlayState::Finished},
    };
    for (const OnceEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        Marker m({{10, 10, kOnce}, {5, 10, -2}});
        m.clip(0).startTick = 0;
        EXPECT_EQ(m.frameAt(500), 5);
        m.request(c.switchTo, 1, 2);
        const PlaybackStep last = m.at(c.lastNow);
        EXPECT_EQ(last.frame, c.lastFrame);
        EXPECT_EQ(last.sequence, m.sequenceOf(0));
        EXPECT_EQ(m.entry.onceEndsReplaced, c.endsReplaced);
        if (c.endsReplaced > 0) { EXPECT_EQ(m.entry.lastReplacedOnceAction, 0); }
        EXPECT_EQ(m.clip(0).playState, c.clipAfter);
        // Later steps count nothing more.
        m.at(c.lastNow + 100);
        m.at(c.lastNow + 5000);
        EXPECT_EQ(m.entry.onceEndsReplaced, c.endsReplaced);
    }
}

// A loop replaced at its end has not ended, and a clip that finished before the switch was
// asked for has been seen finished already: neither is counted.
TEST(Playback, LoopsAndClipsFinishedEarlierAreNotCountedAtASwitch)
{
    Marker loop({{10, 10, kLoop}, {5, 10, -2}});
    loop.clip(0).startTick = 0;
    loop.at(500);
    loop.request(1, 2, 2);
    loop.at(1500);
    EXPECT_EQ(loop.entry.currentAction, 1);
    EXPECT_EQ(loop.entry.onceEndsReplaced, 0u);

    Marker done({{10, 10, kOnce}, {5, 10, -2}});
    done.clip(0).startTick = 0;
    done.at(500);
    done.at(1500);
    EXPECT_EQ(done.clip(0).playState, PlayState::Finished);
    done.request(1, 2, 2);
    EXPECT_EQ(done.frameAt(1600), 9);
    EXPECT_EQ(done.entry.currentAction, 1);
    EXPECT_EQ(done.entry.onceEndsReplaced, 0u);
}

TEST(Playback, SwitchAtOnceWithRepeatOnce)
{
    Marker m({{100, 10, kLoop}, {5, 10, -2}});
    m.clip(0).startTick = 0;
    EXPECT_EQ(m.frameAt(1000), 10);
    m.request(1, 1, 1);
    const PlaybackStep s = m.at(1100);
    EXPECT_EQ(s.frame, 0);
    EXPECT_EQ(s.sequence, m.sequenceOf(1));
    EXPECT_EQ(m.clip(1).playState, PlayState::Once);
    EXPECT_EQ(m.control.switchTiming, SwitchTiming::None);
    EXPECT_EQ(m.frameAt(1100 + 450), 4);
    EXPECT_EQ(m.frameAt(1100 + 600), 4);
    EXPECT_EQ(m.clip(1).playState, PlayState::Finished);
}

TEST(Playback, TimingTwoFromHeldClips)
{
    // A one-frame clip is at its last frame at once: the switch happens at the first draw.
    Marker one({{1, 10, -2}, {5, 10, -2}});
    one.request(1, 2, 2);
    EXPECT_EQ(one.at(100).sequence, one.sequenceOf(0));
    EXPECT_EQ(one.entry.currentAction, 1);
    // Several frames at fps 0: frame 0 is held and the switch waits for a rate change.
    Marker held({{10, 0, -2}, {5, 10, -2}});
    held.request(1, 2, 2);
    for (std::uint32_t now : {100u, 5000u, 90000u}) EXPECT_EQ(held.frameAt(now), 0);
    EXPECT_EQ(held.entry.currentAction, 0);
    held.control.settings[0].fps = 10;
    EXPECT_EQ(held.frameAt(90001), 0);  // the rate takes effect from the next draw
    EXPECT_EQ(held.frameAt(90002), 0);  // starts now
    EXPECT_EQ(held.frameAt(90002 + 900), 9);
    EXPECT_EQ(held.entry.currentAction, 1);
}

TEST(Playback, DisplayOffFreezesButTimingOneStillSwitches)
{
    Marker m({{100, 10, kLoop}, {5, 10, -2}});
    m.clip(0).startTick = 0;
    m.control.settings[0].displayOn = 0;
    m.request(1, 2, 2);
    const PlaybackStep hidden = m.at(99999);
    EXPECT_EQ(hidden.frame, -1);
    EXPECT_EQ(hidden.sequence, nullptr);
    EXPECT_EQ(m.control.switchTiming, SwitchTiming::ClipEnd);
    EXPECT_EQ(m.entry.currentAction, 0);
    EXPECT_EQ(m.clip(0).startTick, 0u);
    EXPECT_EQ(m.entry.currentFrame, 0);
    m.request(1, 2, 1);
    const PlaybackStep shown = m.at(100000);
    EXPECT_EQ(shown.frame, 0);
    EXPECT_EQ(shown.sequence, m.sequenceOf(1));
    EXPECT_EQ(m.entry.currentAction, 1);
}

TEST(Playback, RequestsOutsideTheActionsStayPending)
{
    Marker m({{10, 10, -2}, {5, 10, -2}});
    for (int bad : {2, -1, 1000}) {
        for (int timing : {1, 2}) {
            m.request(bad, 2, timing);
            m.at(100);
            EXPECT_EQ(m.control.switchTiming, static_cast<SwitchTiming>(timing));
            EXPECT_EQ(m.entry.currentAction, 0);
        }
    }
}

TEST(Playback, ClipWithoutFramesDrawsNothing)
{
    Marker m({{10, 10, -2}, {0, 10, -2}});
    m.request(1, 2, 1);
    EXPECT_EQ(m.frameAt(100), -1);
    EXPECT_EQ(m.entry.currentAction, 1);
    m.request(0, 2, 2);  // never reaches a last frame: waits
    EXPECT_EQ(m.frameAt(200), -1);
    EXPECT_EQ(m.entry.currentAction, 1);
    m.request(0, 2, 1);
    EXPECT_EQ(m.frameAt(300), 0);
    EXPECT_EQ(m.entry.currentAction, 0);
}

TEST(Playback, MarkerWithoutActionsDrawsNothing)
{
    Marker m({});
    m.request(0, 2, 1);
    EXPECT_EQ(m.frameAt(100), -1);
    EXPECT_EQ(m.control.switchTiming, SwitchTiming::NextDraw);
}

// Tables only code can break (the loader builds them) are expectations, checked where the
// build checks them.
TEST(PlaybackDeathTest, TablesThatDoNotMatchAreAProgrammingError)
{
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are not checked in this build";
    const struct {
        const char* name;
        void (*breakIt)(Marker&);
        const char* message;
    } cases[] = {
        {"count", [](Marker& m) { m.entry.actionCount = 3; }, "actionCount is not the size of its action table"},
        {"settings", [](Marker& m) { m.control.settings.pop_back(); }, "different number of action settings"},
        {"active", [](Marker& m) { m.entry.activeAction = &m.entry.actions[0] + 2; },
         "activeAction is not one of its own actions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Marker m({{10, 10, 2}, {10, 10, 2}});
        c.breakIt(m);
        EXPECT_DEATH(m.at(100), std::string("programming error: advanceAction was given a .*") + c.message);
    }
}

TEST(Playback, TwoCallsInOneFrameAgree)
{
    Marker m({{100, 10, kLoop}, {5, 10, -2}});
    m.clip(0).startTick = 0;
    m.request(1, 2, 2);
    EXPECT_EQ(m.frameAt(9950), 99);          // model pass: last frame, then the switch
    const PlaybackStep shadow = m.at(9950);  // shadow pass of the same frame
    EXPECT_EQ(shadow.frame, 0);
    EXPECT_EQ(shadow.sequence, m.sequenceOf(1));
    EXPECT_EQ(m.clip(1).startTick, 9950u);
}

TEST(Playback, FrameStartOffsetInvertsTheFrameFormula)
{
    for (int fps : {1, 3, 7, 10, 24, 30, 60, 999, 1000, 5000}) {
        for (int frame = 0; frame < 200; ++frame) {
            const std::uint32_t t = frameStartOffset(fps, frame);
            const std::int64_t rate = timingRate(fps);
            const std::int64_t computed = (t / 1000) * rate + (t % 1000) / (1000 / rate);
            ASSERT_EQ(computed, frame) << "fps " << fps;
        }
    }
}

}  // namespace

namespace {

// The numbers loading and the action-change command give, and the state each stands for.
TEST(PlayStateCodes, EveryNumberMapsToTheStateItAlwaysMeant)
{
    for (int code = -12; code <= 12; ++code) {
        SCOPED_TRACE(code);
        const PlayState expected = code == -2  ? PlayState::LoopNotStarted
                                   : code < 0  ? PlayState::OnceNotStarted
                                   : code == 0 ? PlayState::Finished
                                   : code == 2 ? PlayState::Looping
                                               : PlayState::Once;
        EXPECT_EQ(playStateFromCode(code), expected);
    }
    for (PlayState s : {PlayState::LoopNotStarted, PlayState::OnceNotStarted, PlayState::Looping, PlayState::Once,
                        PlayState::Finished})
        EXPECT_EQ(playStateFromCode(playStateCode(s)), s);
    EXPECT_EQ(playStateCode(PlayState::LoopNotStarted), -2);
    EXPECT_EQ(playStateCode(PlayState::OnceNotStarted), -1);
    EXPECT_EQ(playStateCode(PlayState::Finished), 0);
}

}  // namespace

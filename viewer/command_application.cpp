/*
 * Carries decoded commands into the tables that drawing and playback work from. Marker texts,
 * action settings and the light are changed inside a SharedHold, which keeps the lock for the
 * whole change; font and colour changes go to the per-marker styles in messages_ without it. An
 * action change only leaves a request or a setting behind: advanceAction picks it up when the
 * marker is next advanced. An index outside its table leaves the tables as they were.
 */
#include "command_application.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include "common/console_text.h"
#include "message_settings.h"
#include "text_render.h"
#include "shared_state.h"

namespace {

// Marker, base and action numbers arrive signed, so both ends are checked: with three entries 0 to
// 2 pass, -1 and 3 do not.
bool inRange(int index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

}  // namespace

// The shared tables held for one change. Its console line is written once they are let go: a
// console that blocks (a full pipe, a slow journal) then holds up this thread, never the frame loop.
class CommandApplication::SharedHold {
public:
    explicit SharedHold(CommandApplication& application)
    {
        // std::mutex is not recursive: locking it again on a thread that already holds it for a
        // batch would hang or worse, so lock_ then stays empty.
        if (!application.callerHoldsLock_) lock_ = std::unique_lock<std::mutex>(application.shared_.SharedStateLock);
    }
    ~SharedHold()
    {
        if (lock_.owns_lock()) lock_.unlock();
        // A destructor is noexcept by default, so an exception leaving it would end the program.
        try {
            if (!line_.empty()) consoleWrite(line_);
        } catch (const std::exception&) {
            // Out of memory for the line: the change itself is made.
        }
    }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

    // Adds a line (consoleFormat) to be written once the tables are let go.
    void say(const std::string& line) { line_ += line; }

private:
    std::unique_lock<std::mutex> lock_;
    std::string line_;
};

// The result tells whether the text could be rendered. Both outcomes pass callerHoldsLock_ on, so
// that the hand-over does not take a lock the batch already has.
bool CommandApplication::showMessageText(int marker, int base, std::string_view text)
{
    // Rendering runs without the lock; only the hand-over of the finished image takes it.
    if (renderMessageText(messages_, marker, base, text)) {
        showMessageOnMarker(shared_, messages_, marker, base, callerHoldsLock_);
        return true;
    }
    // With no new image the marker's message is hidden, so the previous text does not stay up as
    // if it were the answer to this command.
    hideMessageOnMarker(shared_, marker, callerHoldsLock_);
    return false;
}

// Writes the layout twice: into the marker's live record and, when the base exists, into that
// base's stored layout.
void CommandApplication::applyTextLayout(int marker, int base, const TextLayoutChange& change)
{
    // A base beyond the configured ones changes only the marker's own text record.
    MessageBase* stored =
        inRange(base, messages_.bases.size()) ? &messages_.bases[static_cast<std::size_t>(base)] : nullptr;
    SharedHold hold(*this);
    // Leaving here also skips the base: a bad marker changes neither copy.
    if (!inRange(marker, shared_.markerTexts.size())) return;
    MarkerText& text = shared_.markerTexts[static_cast<std::size_t>(marker)];
    if (change.kind == TextLayoutChange::Kind::Position) {
        // The line is formatted before the assignments because it shows the old values beside the
        // new ones.
        hold.say(consoleFormat("change Text trans [%02.1f/%02.1f/%02.1f]>[%02.1f/%02.1f/%02.1f]\n", text.position[0],
                               text.position[1], text.position[2], change.x, change.y, change.z));
        text.position[0] = change.x;
        text.position[1] = change.y;
        text.position[2] = change.z;
        if (stored) {
            stored->position[0] = change.x;
            stored->position[1] = change.y;
            stored->position[2] = change.z;
        }
    } else {
        hold.say(consoleFormat("change Text size [%02.1f]->[%02.1f]\n", text.displaySize, change.size));
        text.displaySize = change.size;
        if (stored) stored->displaySize = change.size;
    }
}

void CommandApplication::setFontFace(int marker, std::string_view faceName)
{
    if (!inRange(marker, messages_.styles.size())) return;
    TextStyle& style = messages_.styles[static_cast<std::size_t>(marker)];
    setFaceName(style.font, faceName);
    // The handle belongs to the previous font description, so each change to style.font drops it.
    style.fontHandle.reset();
}

void CommandApplication::setFontHeight(int marker, int height)
{
    if (!inRange(marker, messages_.styles.size())) return;
    TextStyle& style = messages_.styles[static_cast<std::size_t>(marker)];
    style.font.height = height;
    style.fontHandle.reset();
}

void CommandApplication::setFontWeight(int marker, int weight)
{
    if (!inRange(marker, messages_.styles.size())) return;
    TextStyle& style = messages_.styles[static_cast<std::size_t>(marker)];
    style.font.weight = weight;
    style.fontHandle.reset();
}

void CommandApplication::setTextColour(int marker, int r, int g, int b)
{
    if (!inRange(marker, messages_.styles.size())) return;
    TextStyle& style = messages_.styles[static_cast<std::size_t>(marker)];
    // Only the low eight bits are kept, so values wrap instead of being clamped: 300 becomes 44
    // and -1 becomes 255.
    style.colour[0] = static_cast<std::uint8_t>(r & 0xFF);
    style.colour[1] = static_cast<std::uint8_t>(g & 0xFF);
    style.colour[2] = static_cast<std::uint8_t>(b & 0xFF);
}

// Works in two stages: the first switch takes the kinds that need no existing action, the second
// edits the settings of action a and runs only after its index has been checked.
void CommandApplication::applyActionChange(int marker, const ActionChange& change)
{
    SharedHold hold(*this);
    if (!inRange(marker, shared_.markerControls.size())) return;
    MarkerControl& control = shared_.markerControls[static_cast<std::size_t>(marker)];
    const int a = change.action;

    switch (change.kind) {
        case ActionChange::Kind::Change:
            // An action the marker does not have is stored; the playback never switches to it.
            hold.say(consoleFormat("change action [%d]->[%d]  repeat [%d]->[%d]  timing [%d]->[%d]\n",
                                   control.requestedAction, a, control.requestedPlayState, change.repeat,
                                   static_cast<int>(control.switchTiming), change.timing));
            control.requestedAction = a;
            // The sign is turned because playStateFromCode reads this field as a code: a repeat of
            // 1 is stored as -1.
            control.requestedPlayState = -change.repeat;
            // Decides when advanceAction takes the request: NextDraw at its next call, ClipEnd
            // once the last frame is reached. A successful switch sets it back to None.
            control.switchTiming = static_cast<SwitchTiming>(change.timing);
            return;
        case ActionChange::Kind::PartDisplay:
            hold.say(consoleFormat("頂点配列未使用時には「アクション内のオブジェクトの表示ＯＮ／ＯＦＦ」は使えない\n"));
            return;
        default: break;
    }

    if (!inRange(a, control.settings.size())) {
        hold.say(consoleFormat("change action [%d]: marker [%d] has no such action -> ignored\n", a, marker));
        return;
    }
    ActionSettings& s = control.settings[static_cast<std::size_t>(a)];
    switch (change.kind) {
        case ActionChange::Kind::Fps:
            hold.say(consoleFormat("change action [%d]->[%d]   fps[%d]->[%d]\n", control.requestedAction, a, s.fps,
                                   change.fps));
            // Only the setting changes here. advanceAction sees that it differs from the running
            // rate and moves the start tick to keep the current frame: at frame 10, a new rate of
            // 50 puts the start 10 * 20 = 200 ms back.
            s.fps = change.fps;
            break;
        case ActionChange::Kind::Translation:
            hold.say(consoleFormat("change action trans [%03.1f/%03.1f/%03.1f]>[%02.1f/%03.1f/%03.1f]\n",
                                   s.translate[0], s.translate[1], s.translate[2], change.x, change.y, change.z));
            s.translate[0] = change.x;
            s.translate[1] = change.y;
            s.translate[2] = change.z;
            break;
        case ActionChange::Kind::Display:
            hold.say(consoleFormat("change action [%d]->[%d]   disp[%d]->[%d]\n", control.requestedAction, a,
                                   s.displayOn, change.flag));
            // At 0, advanceAction returns early while this action is current, so a switch waiting
            // for the clip's end waits on too.
            s.displayOn = change.flag;
            break;
        case ActionChange::Kind::Shadow:
            hold.say(consoleFormat("change action [%d]->[%d]   shadow[%d]->[%d]\n", control.requestedAction, a,
                                   s.shadowOn, change.flag));
            // The plane passes read shadowOn without the lock; it is written whole, as an atomic.
            std::atomic_ref<std::int32_t>(s.shadowOn).store(change.flag, std::memory_order_relaxed);
            break;
        case ActionChange::Kind::Rotation:
            hold.say(consoleFormat(
                "change action rotate [%03.1f  %03.1f/%03.1f/%03.1f]>[%03.1f  %03.1f/%03.1f/%03.1f]\n", s.rotateAngle,
                s.rotateAxis[0], s.rotateAxis[1], s.rotateAxis[2], change.angle, change.x, change.y, change.z));
            s.rotateAngle = change.angle;
            s.rotateAxis[0] = change.x;
            s.rotateAxis[1] = change.y;
            s.rotateAxis[2] = change.z;
            break;
        default: break;
    }
}

void CommandApplication::setLightPosition(double x, double y, double z)
{
    // One hold spans all three coordinates, so a reader under the lock never meets a half-moved
    // light.
    SharedHold hold(*this);
    shared_.lightPosition[0] = x;
    shared_.lightPosition[1] = y;
    shared_.lightPosition[2] = z;
}

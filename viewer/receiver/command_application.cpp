/*
 * Turns each decoded command into a Change, queues it, and makes the queued changes to the shared
 * tables under one hold of the lock. A single command is committed by add() at once; during
 * applyBatch add() only gathers, and one commit() at the end makes them all. apply() edits the
 * tables and collects console lines, which commit() writes after unlocking. Text styles and
 * message bases take another path: they are edited at once and without the lock, so that a text
 * rendered later in the same batch already uses them.
 */
#include "command_application.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "common/console_text.h"
#include "message_settings.h"
#include "shared_state.h"

namespace {

// Guards the signed indices that commands carry; an empty table accepts none.
bool inRange(int index, std::size_t count) { return index >= 0 && static_cast<std::size_t>(index) < count; }

}  // namespace

// One change to the shared tables, or a line to be written in its place among their lines.
struct CommandApplication::Change {
    enum class Kind { Line, ShowText, HideText, TextLayout, Action, Light };
    // Line is the default, so a Change given nothing but a text is a console line; applyBatch and
    // showMessageText rely on this.
    Kind kind = Kind::Line;
    int marker = 0;
    std::string text;         // Line: the line (UTF-8); ShowText: the text shown (CP932)
    RenderedText picture;     // ShowText; after the change it holds the marker's previous pixels
    TextLayoutChange layout;  // TextLayout
    ActionChange action;      // Action
    double light[3] = {0.0, 0.0, 0.0};
};

// shownTexts_ takes its length from the styles and is not resized later, so the styles must be in
// place before construction. Both arguments are kept by reference and must outlive this object.
CommandApplication::CommandApplication(SharedState& shared, MessageSettings& messages)
    : shared_(shared), messages_(messages), shownTexts_(messages.styles.size())
{}

// Defined here because the header only declares Change, and a vector of an incomplete type cannot
// be destroyed.
CommandApplication::~CommandApplication() = default;

void CommandApplication::add(Change&& change)
{
    // Outside a batch the queue holds just this change, and commit() empties it again before
    // returning.
    pending_.push_back(std::move(change));
    if (!batching_) commit();
}

void CommandApplication::commit()
{
    bool needsLock = false;
    // Console lines alone touch no shared table, so a commit made only of them does not wait for
    // the frame loop.
    for (const Change& c : pending_) needsLock = needsLock || c.kind != Change::Kind::Line;
    try {
        // The lock lives inside this try block, so it is released before the console is written
        // to, also when apply() throws.
        std::unique_lock<std::mutex> lock(shared_.SharedStateLock, std::defer_lock);
        if (needsLock) lock.lock();
        for (Change& c : pending_) apply(c, lines_);
    } catch (...) {
        // Both queues are emptied before the exception goes on; otherwise the next command would
        // apply the leftovers as well.
        pending_.clear();
        lines_.clear();
        throw;
    }
    try {
        if (!lines_.empty()) consoleWrite(lines_);
    } catch (const std::exception&) {
        // Out of memory for the lines: the changes are made.
    }
    // The pixels the markers gave back are freed here, with the lock let go.
    pending_.clear();
    lines_.clear();
}

void CommandApplication::applyBatch(std::span<const std::string_view> datagrams, int markerCount)
{
    // From here the handler methods that decodeDatagram calls on this object only queue their
    // changes.
    batching_ = true;
    try {
        for (const std::string_view d : datagrams) {
            // The status line is queued after the changes its datagram caused, which keeps the
            // console in command order.
            const std::string_view status = datagramStatusLine(decodeDatagram(d.data(), d.size(), markerCount, *this));
            if (!status.empty()) {
                Change line;
                line.text = status;
                add(std::move(line));
            }
        }
    } catch (...) {
        // Left set, the flag would make later single commands pile up without being committed.
        // Edits already made to styles and bases are not taken back.
        batching_ = false;
        pending_.clear();
        lines_.clear();
        throw;
    }
    // commit() stands outside the try because it clears the queues itself when it fails.
    batching_ = false;
    commit();
}

std::string_view CommandApplication::shownText(int marker) const
{
    // The view points into shownTexts_, so it holds only until the next text command for that
    // marker; a marker out of range gives an empty view.
    return inRange(marker, shownTexts_.size()) ? std::string_view(shownTexts_[static_cast<std::size_t>(marker)])
                                               : std::string_view();
}

// Under SharedStateLock when the change is one of the shared tables'.
void CommandApplication::apply(Change& c, std::string& lines)
{
    switch (c.kind) {
        case Change::Kind::Line: lines += c.text; return;
        case Change::Kind::ShowText:
        case Change::Kind::HideText: {
            // For HideText c.text is empty, so the same swap erases the record. The old string
            // leaves with the Change and is freed after the lock is released.
            if (inRange(c.marker, shownTexts_.size())) shownTexts_[static_cast<std::size_t>(c.marker)].swap(c.text);
            // Styles and marker tables have their own lengths, so the marker is tested against
            // each; the text record above is kept even when the shared table has no such marker.
            if (!inRange(c.marker, shared_.markerTexts.size())) return;
            MarkerText& text = shared_.markerTexts[static_cast<std::size_t>(c.marker)];
            if (c.kind == Change::Kind::HideText) {
                text.baseIndex = -1;  // its pixels are kept
                return;
            }
            // A swap takes the same short time for a picture of any size, which keeps the hold on
            // the lock brief.
            text.pixels.swap(c.picture.pixels);
            // Raised with each new picture; nothing in this class lowers it.
            text.textureDirty = 1;
            text.textureSize = c.picture.side;
            text.displaySize = c.picture.displaySize;
            std::copy(c.picture.position, c.picture.position + 3, text.position);
            text.baseIndex = c.picture.base;
            return;
        }
        case Change::Kind::TextLayout: {
            // Needs no range test: applyTextLayout queues this kind only for markers inside the
            // table.
            MarkerText& text = shared_.markerTexts[static_cast<std::size_t>(c.marker)];
            const TextLayoutChange& change = c.layout;
            if (change.kind == TextLayoutChange::Kind::Position) {
                // The old values are read when the change is made, not when it is queued. Two
                // sizes 2 and 3 in one batch, starting from 1, print [1.0]->[2.0] and then
                // [2.0]->[3.0].
                lines +=
                    consoleFormat("change Text trans [%02.1f/%02.1f/%02.1f]>[%02.1f/%02.1f/%02.1f]\n", text.position[0],
                                  text.position[1], text.position[2], change.x, change.y, change.z);
                text.position[0] = change.x;
                text.position[1] = change.y;
                text.position[2] = change.z;
            } else {
                lines += consoleFormat("change Text size [%02.1f]->[%02.1f]\n", text.displaySize, change.size);
                text.displaySize = change.size;
            }
            return;
        }
        case Change::Kind::Action: applyAction(c.marker, c.action, lines); return;
        case Change::Kind::Light: std::copy(c.light, c.light + 3, shared_.lightPosition); return;
    }
}

bool CommandApplication::showMessageText(int marker, int base, std::string_view text)
{
    // Rendering runs without the lock; only the hand-over of the finished picture takes it.
    std::optional<RenderedText> picture = renderMessageText(messages_, marker, base, text);
    Change change;
    change.marker = marker;
    if (picture) {
        // Queued ahead of the picture, so the line about a cut text is printed before anything
        // that follows from the text.
        if (!picture->cutLine.empty()) {
            Change line;
            line.text = std::move(picture->cutLine);
            add(std::move(line));
        }
        change.kind = Change::Kind::ShowText;
        // Keeps the part before the first NUL, or the whole text when there is none, because find
        // then returns npos: AB, NUL, CD is recorded as AB.
        change.text = text.substr(0, text.find('\0'));
        change.picture = std::move(*picture);
    } else change.kind = Change::Kind::HideText;
    // Noted before the move, so that nothing is read from a Change that has been given away.
    const bool shown = change.kind == Change::Kind::ShowText;
    add(std::move(change));
    return shown;
}

void CommandApplication::applyTextLayout(int marker, int base, const TextLayoutChange& change)
{
    // The tables are sized before any command is applied and never resized.
    if (!inRange(marker, shared_.markerTexts.size())) return;
    // A base beyond the configured ones changes only the marker's own text record.
    if (inRange(base, messages_.bases.size())) {
        // The configured base changes at once and serves texts rendered later; the text already on
        // the marker follows with the queued Change.
        MessageBase& stored = messages_.bases[static_cast<std::size_t>(base)];
        if (change.kind == TextLayoutChange::Kind::Position) {
            stored.position[0] = change.x;
            stored.position[1] = change.y;
            stored.position[2] = change.z;
        } else stored.displaySize = change.size;
    }
    Change c;
    c.kind = Change::Kind::TextLayout;
    c.marker = marker;
    c.layout = change;
    add(std::move(c));
}

void CommandApplication::setFontFace(int marker, std::string_view faceName)
{
    // Only the style is edited and no Change is queued, so a text already on show keeps its pixels
    // until the next one is rendered.
    if (!inRange(marker, messages_.styles.size())) return;
    TextStyle& style = messages_.styles[static_cast<std::size_t>(marker)];
    setFaceName(style.font, faceName);
    // The handle belongs to the previous face; kept, it could still be used to draw the next text.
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
    // Only the low byte is kept, so values wrap instead of being clamped: 300 becomes 44 and -1
    // becomes 255. The font handle stays, as colour is no part of the font.
    style.colour[0] = static_cast<std::uint8_t>(r & 0xFF);
    style.colour[1] = static_cast<std::uint8_t>(g & 0xFF);
    style.colour[2] = static_cast<std::uint8_t>(b & 0xFF);
}

void CommandApplication::applyActionChange(int marker, const ActionChange& change)
{
    Change c;
    c.kind = Change::Kind::Action;
    // The marker is not tested here; applyAction tests it, and the action number, with the lock
    // held.
    c.marker = marker;
    c.action = change;
    add(std::move(c));
}

// Under SharedStateLock.
void CommandApplication::applyAction(int marker, const ActionChange& change, std::string& lines)
{
    if (!inRange(marker, shared_.markerControls.size())) return;
    MarkerControl& control = shared_.markerControls[static_cast<std::size_t>(marker)];
    const int a = change.action;

    // Split in two: the kinds handled first do not index the marker's action table, while those in
    // the second switch edit an entry and need a valid action number.
    switch (change.kind) {
        case ActionChange::Kind::Change:
            // An action the marker does not have is stored; the playback never switches to it.
            lines += consoleFormat("change action [%d]->[%d]  repeat [%d]->[%d]  timing [%d]->[%d]\n",
                                   control.requestedAction, a, control.requestedPlayState, change.repeat,
                                   static_cast<int>(control.switchTiming), change.timing);
            control.requestedAction = a;
            // Stored with its sign turned: repeat 3 is kept as -3, so a following change to 1
            // prints repeat [-3]->[1].
            control.requestedPlayState = -change.repeat;
            control.switchTiming = static_cast<SwitchTiming>(change.timing);
            return;
        case ActionChange::Kind::PartDisplay:
            // Changes nothing. The line says that showing or hiding the objects inside an action
            // cannot be used while vertex arrays are not in use.
            lines += consoleFormat("頂点配列未使用時には「アクション内のオブジェクトの表示ＯＮ／ＯＦＦ」は使えない\n");
            return;
        default: break;
    }

    // A marker with three actions takes 0 to 2 here; 3 is reported and dropped, whereas a Change
    // request would store it.
    if (!inRange(a, control.settings.size())) {
        lines += consoleFormat("change action [%d]: marker [%d] has no such action -> ignored\n", a, marker);
        return;
    }
    ActionSettings& s = control.settings[static_cast<std::size_t>(a)];
    switch (change.kind) {
        case ActionChange::Kind::Fps:
            // The first pair sets the requested action beside the edited one; requestedAction
            // itself is left as it is.
            lines += consoleFormat("change action [%d]->[%d]   fps[%d]->[%d]\n", control.requestedAction, a, s.fps,
                                   change.fps);
            s.fps = change.fps;
            break;
        case ActionChange::Kind::Translation:
            lines += consoleFormat("change action trans [%03.1f/%03.1f/%03.1f]>[%02.1f/%03.1f/%03.1f]\n",
                                   s.translate[0], s.translate[1], s.translate[2], change.x, change.y, change.z);
            s.translate[0] = change.x;
            s.translate[1] = change.y;
            s.translate[2] = change.z;
            break;
        case ActionChange::Kind::Display:
            lines += consoleFormat("change action [%d]->[%d]   disp[%d]->[%d]\n", control.requestedAction, a,
                                   s.displayOn, change.flag);
            s.displayOn = change.flag;
            break;
        case ActionChange::Kind::Shadow:
            lines += consoleFormat("change action [%d]->[%d]   shadow[%d]->[%d]\n", control.requestedAction, a,
                                   s.shadowOn, change.flag);
            s.shadowOn = change.flag;
            break;
        case ActionChange::Kind::Rotation:
            lines += consoleFormat(
                "change action rotate [%03.1f  %03.1f/%03.1f/%03.1f]>[%03.1f  %03.1f/%03.1f/%03.1f]\n", s.rotateAngle,
                s.rotateAxis[0], s.rotateAxis[1], s.rotateAxis[2], change.angle, change.x, change.y, change.z);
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
    // The marker stays 0 and apply() does not look at it for this kind.
    Change c;
    c.kind = Change::Kind::Light;
    c.light[0] = x;
    c.light[1] = y;
    c.light[2] = z;
    add(std::move(c));
}

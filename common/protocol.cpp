#include "common/protocol.h"

#include "common/console_text.h"
#include "common/settings.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

// ---- Builders -------------------------------------------------------------------------------

namespace {

std::string format(const char* fmt, int value)
{
    char buffer[32];
    const int n = std::snprintf(buffer, sizeof buffer, fmt, value);
    return std::string(buffer, static_cast<std::size_t>(n));
}

std::string countedText(const char* lengthFormat, std::string_view text)
{
    // Lengths beyond int are far beyond any datagram; they still write a (wrong) number
    // rather than overflow.
    const int length = text.size() > 999999 ? 999999 : static_cast<int>(text.size());
    return format(lengthFormat, length) + std::string(text);
}

}  // namespace

std::string formatRealField(double value)
{
    if (std::isnan(value)) return "+000.0";
    const char sign = value < 0 ? '-' : '+';
    double magnitude = std::fabs(value);
    magnitude = magnitude >= 1000.0 ? 1000.0 : std::round(magnitude * 10.0) / 10.0;
    if (magnitude >= 1000.0) magnitude = 999.9;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%c%05.1f", sign, magnitude);
    return buffer;
}

std::string buildMarkerSelect(int marker) { return "0BPT/" + format("%02d/", marker); }

std::string buildBaseSelect(int base) { return "1-BS/" + format("%02d/", base); }

std::string buildMessageText(std::string_view textCp932) { return "10SG/" + countedText("%03d ", textCp932) + "/"; }

std::string buildTripleCommand(std::string_view code, std::optional<int> action, double x, double y, double z)
{
    std::string out(code);
    if (action) out += format("%02d ", *action);
    out += formatRealField(x) + " " + formatRealField(y) + " " + formatRealField(z) + "/";
    return out;
}

std::string buildTextPosition(double x, double y, double z)
{
    return buildTripleCommand("11PR/", std::nullopt, x, y, z);
}

std::string buildActionPosition(int action, double x, double y, double z)
{
    return buildTripleCommand("22PR/", action, x, y, z);
}

std::string buildLightPosition(double x, double y, double z)
{
    return buildTripleCommand("30PR/", std::nullopt, x, y, z);
}

std::string buildTextSize(double size) { return "12DS/" + formatRealField(size) + "/"; }

std::string buildFontName(std::string_view nameCp932) { return "13FT/" + countedText("%02d ", nameCp932) + "/"; }

std::string buildFontSize(int size) { return "14SZ/" + format("%02d/", size); }

std::string buildFontWeight(int weight) { return "15WT/" + format("%04d/", weight); }

std::string buildTextColour(int r, int g, int b)
{
    return "16CL/" + format("%03d ", r) + format("%03d ", g) + format("%03d/", b);
}

std::string buildActionChange(int action, int repeat, int timing)
{
    return "20CT/" + format("%02d ", action) + format("%1d ", repeat) + format("%1d/", timing);
}

std::string buildActionFps(int action, int fps) { return "21FS/" + format("%02d ", action) + format("%02d/", fps); }

std::string buildActionDisplay(int action, int flag)
{
    return "23DP/" + format("%02d ", action) + format("%1d/", flag);
}

std::string buildActionShadow(int action, int flag) { return "24SW/" + format("%02d ", action) + format("%1d/", flag); }

std::string buildActionRotation(int action, double angle, double x, double y, double z)
{
    return "25AG/" + format("%02d ", action) + formatRealField(angle) + " " + formatRealField(x) + " " +
           formatRealField(y) + " " + formatRealField(z) + "/";
}

std::string buildPartDisplay(int action, int flag, std::string_view nameCp932)
{
    return "26OP/" + format("%02d ", action) + format("%1d ", flag) + countedText("%02d ", nameCp932) + "/";
}

// ---- Parser ---------------------------------------------------------------------------------

namespace {

// One command being decoded: every offset is relative to the command's first byte and
// checked against the end of the datagram before it is read.
class CommandView {
public:
    CommandView(const char* bytes, std::size_t available) : bytes_(bytes), available_(available) {}

    bool has(std::size_t offset, char expected) const { return offset < available_ && bytes_[offset] == expected; }

    // Decimal integer over [offset, offset + width): leading blanks, optional sign, digits up
    // to the first non-digit; no digits gives 0. The caller has checked the field lies inside.
    int integer(std::size_t offset, std::size_t width) const
    {
        std::size_t i = offset;
        const std::size_t end = offset + width;
        while (i < end && (bytes_[i] == ' ' || bytes_[i] == '\t')) ++i;
        bool negative = false;
        if (i < end && (bytes_[i] == '+' || bytes_[i] == '-')) {
            negative = bytes_[i] == '-';
            ++i;
        }
        int value = 0;  // at most 4 digits: no overflow
        while (i < end && bytes_[i] >= '0' && bytes_[i] <= '9') value = value * 10 + (bytes_[i++] - '0');
        return negative ? -value : value;
    }

    double real(std::size_t offset) const { return parseDecimalText(std::string_view(bytes_ + offset, 6)); }

    // n bytes from offset, ending early at a NUL.
    std::string_view text(std::size_t offset, std::size_t n) const
    {
        const std::string_view all(bytes_ + offset, n);
        const std::size_t nul = all.find('\0');
        return nul == std::string_view::npos ? all : all.substr(0, nul);
    }

private:
    const char* bytes_;
    std::size_t available_;
};

// One field after a command's "XXXX/"; each field is followed by a blank, the last by "/".
enum class FieldKind : std::uint8_t {
    Integer,  // fixed-width decimal
    Real,     // six characters, "+012.3"
    Count,    // fixed-width decimal: the byte length of the Text field that follows
    Text,     // counted CP932 bytes
};

struct FieldLayout {
    FieldKind kind;
    std::uint8_t width;  // characters; a Text field's width is its Count
};

constexpr FieldLayout integerField(int width) { return {FieldKind::Integer, static_cast<std::uint8_t>(width)}; }
constexpr FieldLayout countField(int width) { return {FieldKind::Count, static_cast<std::uint8_t>(width)}; }
constexpr FieldLayout kReal{FieldKind::Real, 6};
constexpr FieldLayout kText{FieldKind::Text, 0};

// The values of one command's fields, each kind in field order. Only what the layout reads is
// set: each command uses only its own fields.
struct CommandFields {
    int integers[3];
    double reals[4];
    std::string_view text;
};

// Where reading a command's fields has got to.
struct FieldCursor {
    std::size_t at = 5;  // offset of the next field
    int integers = 0;
    int reals = 0;
    std::size_t textLength = 0;  // from the last Count field
};

// Reads one field and steps past its separator; false when the separator is missing or a count
// is negative. The separator is checked first, so the read stays inside the datagram.
template <FieldLayout field>
[[gnu::always_inline]] inline bool readField(const CommandView& c, bool last, FieldCursor& cursor, CommandFields& out)
{
    const std::size_t width = field.kind == FieldKind::Text ? cursor.textLength : field.width;
    if (!c.has(cursor.at + width, last ? '/' : ' ')) return false;
    if constexpr (field.kind == FieldKind::Integer) {
        out.integers[cursor.integers++] = c.integer(cursor.at, width);
    } else if constexpr (field.kind == FieldKind::Real) {
        out.reals[cursor.reals++] = c.real(cursor.at);
    } else if constexpr (field.kind == FieldKind::Count) {
        const int n = c.integer(cursor.at, width);
        if (n < 0) return false;
        cursor.textLength = static_cast<std::size_t>(n);
    } else {
        out.text = c.text(cursor.at, width);
    }
    cursor.at += width + 1;
    return true;
}

// What lasts from one command of a datagram to the next. Selections last for this datagram
// only. The base number is not range-checked, so "selected" is kept apart from the number
// (1-BS/00/ selects base -1).
struct DatagramState {
    int markerCount = 0;
    int marker = 0;
    int base = 0;
    std::uint8_t selected = 0;  // Selection bits
    DatagramStatus status = DatagramStatus::Ok;
};

// What a command needs selected earlier in the datagram.
enum Selection : std::uint8_t { kNothing = 0, kMarker = 1, kBase = 2 };

// Applies one decoded command; false refuses it as a format error.
using ApplyCommand = bool (*)(const CommandFields& f, DatagramState& state, CommandHandler& handler);

// Reads the layout's fields in order, then applies them. Returns the command's length up to
// and including its closing "/", or 0 when it is refused. The layout is a template argument so
// that each command's reader is compiled with its widths fixed.
template <ApplyCommand apply, FieldLayout... layout>
std::size_t decodeCommand(CommandView c, DatagramState& state, CommandHandler& handler)
{
    constexpr std::size_t count = sizeof...(layout);
    CommandFields fields;
    FieldCursor cursor;
    std::size_t index = 0;
    if (!(readField<layout>(c, ++index == count, cursor, fields) && ...) || !apply(fields, state, handler)) return 0;
    return cursor.at;
}

bool selectMarker(const CommandFields& f, DatagramState& s, CommandHandler&)
{
    const int m = f.integers[0] - 1;
    if (m < 0 || m >= s.markerCount) return false;
    s.marker = m;
    s.selected |= kMarker;
    return true;
}

bool selectBase(const CommandFields& f, DatagramState& s, CommandHandler&)
{
    s.base = f.integers[0] - 1;
    s.selected |= kBase;
    return true;
}

bool showText(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    s.status = h.showMessageText(s.marker, s.base, f.text) ? DatagramStatus::Ok : DatagramStatus::Erased;
    return true;
}

bool setTextPosition(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    TextLayoutChange change;
    change.kind = TextLayoutChange::Kind::Position;
    change.x = f.reals[0];
    change.y = f.reals[1];
    change.z = f.reals[2];
    h.applyTextLayout(s.marker, s.base, change);
    return true;
}

bool setTextSize(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    TextLayoutChange change;
    change.kind = TextLayoutChange::Kind::DisplaySize;
    change.size = f.reals[0];
    h.applyTextLayout(s.marker, s.base, change);
    return true;
}

bool setFace(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    h.setFontFace(s.marker, f.text);
    return true;
}

bool setHeight(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    h.setFontHeight(s.marker, f.integers[0]);
    return true;
}

bool setWeight(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    h.setFontWeight(s.marker, f.integers[0]);
    return true;
}

bool setColour(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    h.setTextColour(s.marker, f.integers[0] & 0xFF, f.integers[1] & 0xFF, f.integers[2] & 0xFF);
    return true;
}

// 20CT to 26OP: the first field is the action number; fill sets the kind's own fields.
template <ActionChange::Kind kind, void (*fill)(const CommandFields&, ActionChange&)>
bool applyAction(const CommandFields& f, DatagramState& s, CommandHandler& h)
{
    ActionChange change;
    change.kind = kind;
    change.action = f.integers[0] - 1;
    fill(f, change);
    h.applyActionChange(s.marker, change);
    return true;
}

void fillChange(const CommandFields& f, ActionChange& change)
{
    change.repeat = f.integers[1];
    change.timing = f.integers[2];
}

void fillFps(const CommandFields& f, ActionChange& change) { change.fps = f.integers[1]; }

void fillFlag(const CommandFields& f, ActionChange& change) { change.flag = f.integers[1]; }

void fillTranslation(const CommandFields& f, ActionChange& change)
{
    change.x = f.reals[0];
    change.y = f.reals[1];
    change.z = f.reals[2];
}

void fillRotation(const CommandFields& f, ActionChange& change)
{
    change.angle = f.reals[0];
    change.x = f.reals[1];
    change.y = f.reals[2];
    change.z = f.reals[3];
}

void fillPart(const CommandFields& f, ActionChange& change)
{
    change.flag = f.integers[1];
    change.partName = f.text;
}

bool setLight(const CommandFields& f, DatagramState&, CommandHandler& h)
{
    h.setLightPosition(f.reals[0], f.reals[1], f.reals[2]);
    return true;
}

struct CommandLayout {
    // The code's first two characters select the command ('*': any second character).
    char group, which;
    std::uint8_t needs;  // Selection bits
    std::size_t (*decode)(CommandView c, DatagramState& state, CommandHandler& handler);
};

using Kind = ActionChange::Kind;
constexpr FieldLayout kAction = integerField(2);  // 1-based action number

// One entry per command: what must be selected before it, its fields, what it does. Commands
// are told apart by their first two characters only (0BPT by its first).
constexpr CommandLayout kCommands[] = {
    // 0BPT/mm/
    {'0', '*', kNothing, decodeCommand<selectMarker, integerField(2)>},
    // 1-BS/bb/
    {'1', '-', kMarker, decodeCommand<selectBase, integerField(2)>},
    // 10SG/nnn text/
    {'1', '0', kMarker | kBase, decodeCommand<showText, countField(3), kText>},
    // 11PR/x y z/
    {'1', '1', kMarker | kBase, decodeCommand<setTextPosition, kReal, kReal, kReal>},
    // 12DS/size/
    {'1', '2', kMarker | kBase, decodeCommand<setTextSize, kReal>},
    // 13FT/nn name/
    {'1', '3', kMarker, decodeCommand<setFace, countField(2), kText>},
    // 14SZ/hh/
    {'1', '4', kMarker, decodeCommand<setHeight, integerField(2)>},
    // 15WT/wwww/
    {'1', '5', kMarker, decodeCommand<setWeight, integerField(4)>},
    // 16CL/rrr ggg bbb/
    {'1', '6', kMarker, decodeCommand<setColour, integerField(3), integerField(3), integerField(3)>},
    // 20CT/aa r t/
    {'2', '0', kMarker,
     decodeCommand<applyAction<Kind::Change, fillChange>, kAction, integerField(1), integerField(1)>},
    // 21FS/aa ff/
    {'2', '1', kMarker, decodeCommand<applyAction<Kind::Fps, fillFps>, kAction, integerField(2)>},
    // 22PR/aa x y z/
    {'2', '2', kMarker, decodeCommand<applyAction<Kind::Translation, fillTranslation>, kAction, kReal, kReal, kReal>},
    // 23DP/aa f/
    {'2', '3', kMarker, decodeCommand<applyAction<Kind::Display, fillFlag>, kAction, integerField(1)>},
    // 24SW/aa f/
    {'2', '4', kMarker, decodeCommand<applyAction<Kind::Shadow, fillFlag>, kAction, integerField(1)>},
    // 25AG/aa angle x y z/
    {'2', '5', kMarker, decodeCommand<applyAction<Kind::Rotation, fillRotation>, kAction, kReal, kReal, kReal, kReal>},
    // 26OP/aa f nn name/
    {'2', '6', kMarker,
     decodeCommand<applyAction<Kind::PartDisplay, fillPart>, kAction, integerField(1), countField(2), kText>},
    // 30PR/x y z/
    {'3', '0', kNothing, decodeCommand<setLight, kReal, kReal, kReal>},
};

// The entry of kCommands by group ('0' to '3') and second byte; null where there is none.
constexpr auto kCommandIndex = [] {
    std::array<std::array<const CommandLayout*, 256>, 4> index{};
    for (const CommandLayout& command : kCommands)
        for (int which = 0; which < 256; ++which)
            if (command.which == '*' || static_cast<unsigned char>(command.which) == which)
                index[static_cast<std::size_t>(command.group - '0')][static_cast<std::size_t>(which)] = &command;
    return index;
}();

const CommandLayout* findCommand(char group, char which)
{
    const auto g = static_cast<unsigned char>(group - '0');
    return g < kCommandIndex.size() ? kCommandIndex[g][static_cast<unsigned char>(which)] : nullptr;
}

}  // namespace

DatagramStatus decodeDatagram(const char* bytes, std::size_t length, int markerCount, CommandHandler& handler)
{
    if (bytes == nullptr) length = 0;
    DatagramState state;
    state.markerCount = markerCount;
    std::size_t p = 0;
    while (p < length) {
        const std::size_t remaining = length - p;
        if (remaining < 5 || bytes[p + 4] != '/') break;
        const CommandLayout* layout = findCommand(bytes[p], bytes[p + 1]);
        if (layout == nullptr || (layout->needs & ~state.selected) != 0) return DatagramStatus::FormatError;
        const std::size_t commandLength = layout->decode(CommandView(bytes + p, remaining), state, handler);
        if (commandLength == 0) return DatagramStatus::FormatError;
        p += commandLength;
    }
    return state.status;
}

std::string_view datagramStatusLine(DatagramStatus status)
{
    switch (status) {
        case DatagramStatus::FormatError: return " UDP format error\n";
        case DatagramStatus::Erased: return " 消去（もしかしたらUDP format error）\n";
        case DatagramStatus::Ok: break;
    }
    return {};
}

DatagramStatus parseDatagram(const char* bytes, std::size_t length, int markerCount, CommandHandler& handler)
{
    const DatagramStatus status = decodeDatagram(bytes, length, markerCount, handler);
    const std::string_view line = datagramStatusLine(status);
    if (!line.empty()) consoleWrite(line);
    return status;
}

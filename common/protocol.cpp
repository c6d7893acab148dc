#include "common/protocol.h"

#include "common/console_text.h"
#include "common/settings.h"

#include <cmath>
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
    if (std::isnan(value))
        return "+000.0";
    const char sign = value < 0 ? '-' : '+';
    double magnitude = std::fabs(value);
    magnitude = magnitude >= 1000.0 ? 1000.0 : std::round(magnitude * 10.0) / 10.0;
    if (magnitude >= 1000.0)
        magnitude = 999.9;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%c%05.1f", sign, magnitude);
    return buffer;
}

std::string buildMarkerSelect(int marker)
{
    return "0BPT/" + format("%02d/", marker);
}

std::string buildBaseSelect(int base)
{
    return "1-BS/" + format("%02d/", base);
}

std::string buildMessageText(std::string_view textCp932)
{
    return "10SG/" + countedText("%03d ", textCp932) + "/";
}

std::string buildTripleCommand(std::string_view code, std::optional<int> action, double x, double y, double z)
{
    std::string out(code);
    if (action)
        out += format("%02d ", *action);
    out += formatRealField(x) + " " + formatRealField(y) + " " + formatRealField(z) + "/";
    return out;
}

std::string buildTextSize(double size)
{
    return "12DS/" + formatRealField(size) + "/";
}

std::string buildFontName(std::string_view nameCp932)
{
    return "13FT/" + countedText("%02d ", nameCp932) + "/";
}

std::string buildFontSize(int size)
{
    return "14SZ/" + format("%02d/", size);
}

std::string buildFontWeight(int weight)
{
    return "15WT/" + format("%04d/", weight);
}

std::string buildTextColour(int r, int g, int b)
{
    return "16CL/" + format("%03d ", r) + format("%03d ", g) + format("%03d/", b);
}

std::string buildActionChange(int action, int repeat, int timing)
{
    return "20CT/" + format("%02d ", action) + format("%1d ", repeat) + format("%1d/", timing);
}

std::string buildActionFps(int action, int fps)
{
    return "21FS/" + format("%02d ", action) + format("%02d/", fps);
}

std::string buildActionDisplay(int action, int flag)
{
    return "23DP/" + format("%02d ", action) + format("%1d/", flag);
}

std::string buildActionShadow(int action, int flag)
{
    return "24SW/" + format("%02d ", action) + format("%1d/", flag);
}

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

    bool has(std::size_t offset, char expected) const
    {
        return offset < available_ && bytes_[offset] == expected;
    }

    // Decimal integer over [offset, offset + width): leading blanks, optional sign, digits up
    // to the first non-digit; no digits gives 0. The caller has checked the field lies inside.
    int integer(std::size_t offset, std::size_t width) const
    {
        std::size_t i = offset;
        const std::size_t end = offset + width;
        while (i < end && (bytes_[i] == ' ' || bytes_[i] == '\t'))
            ++i;
        bool negative = false;
        if (i < end && (bytes_[i] == '+' || bytes_[i] == '-')) {
            negative = bytes_[i] == '-';
            ++i;
        }
        int value = 0;  // at most 4 digits: no overflow
        while (i < end && bytes_[i] >= '0' && bytes_[i] <= '9')
            value = value * 10 + (bytes_[i++] - '0');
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

    // All separators present: blanks at each of blanks, "/" at slash.
    bool separators(std::initializer_list<std::size_t> blanks, std::size_t slash) const
    {
        for (std::size_t b : blanks)
            if (!has(b, ' '))
                return false;
        return has(slash, '/');
    }

private:
    const char* bytes_;
    std::size_t available_;
};

}  // namespace

DatagramStatus decodeDatagram(const char* bytes, std::size_t length, int markerCount, CommandHandler& handler)
{
    if (bytes == nullptr)
        length = 0;
    std::size_t p = 0;
    DatagramStatus status = DatagramStatus::Ok;
    // Selections last for this datagram only. The base number is not range-checked here, so
    // "selected" is kept apart from the number (1-BS/00/ selects base -1).
    int marker = 0;
    int base = 0;
    bool markerSelected = false;
    bool baseSelected = false;

    while (p < length) {
        const std::size_t remaining = length - p;
        if (remaining < 5 || bytes[p + 4] != '/')
            break;
        const CommandView c(bytes + p, remaining);
        const char group = bytes[p];
        const char which = bytes[p + 1];
        std::size_t commandLength = 0;

        if (group == '0') {  // 0BPT
            if (!c.separators({}, 7))
                return DatagramStatus::FormatError;
            const int m = c.integer(5, 2) - 1;
            if (m < 0 || m >= markerCount)
                return DatagramStatus::FormatError;
            marker = m;
            markerSelected = true;
            commandLength = 8;
        } else if (group == '1' || group == '2') {
            if (!markerSelected)
                return DatagramStatus::FormatError;
            const bool needsBase = group == '1' && (which == '0' || which == '1' || which == '2');
            if (needsBase && !baseSelected)
                return DatagramStatus::FormatError;
            if (group == '1') {
                switch (which) {
                case '-':  // 1-BS
                    if (!c.separators({}, 7))
                        return DatagramStatus::FormatError;
                    base = c.integer(5, 2) - 1;
                    baseSelected = true;
                    commandLength = 8;
                    break;
                case '0': {  // 10SG
                    if (!c.has(8, ' '))
                        return DatagramStatus::FormatError;
                    const int n = c.integer(5, 3);
                    if (n < 0 || !c.has(9 + static_cast<std::size_t>(n), '/'))
                        return DatagramStatus::FormatError;
                    commandLength = 10 + static_cast<std::size_t>(n);
                    const bool shown = handler.showMessageText(marker, base, c.text(9, static_cast<std::size_t>(n)));
                    status = shown ? DatagramStatus::Ok : DatagramStatus::Erased;
                    break;
                }
                case '1': {  // 11PR
                    if (!c.separators({11, 18}, 25))
                        return DatagramStatus::FormatError;
                    TextLayoutChange change;
                    change.kind = TextLayoutChange::Kind::Position;
                    change.x = c.real(5);
                    change.y = c.real(12);
                    change.z = c.real(19);
                    commandLength = 26;
                    handler.applyTextLayout(marker, base, change);
                    break;
                }
                case '2': {  // 12DS
                    if (!c.separators({}, 11))
                        return DatagramStatus::FormatError;
                    TextLayoutChange change;
                    change.kind = TextLayoutChange::Kind::DisplaySize;
                    change.size = c.real(5);
                    commandLength = 12;
                    handler.applyTextLayout(marker, base, change);
                    break;
                }
                case '3': {  // 13FT
                    if (!c.has(7, ' '))
                        return DatagramStatus::FormatError;
                    const int n = c.integer(5, 2);
                    if (n < 0 || !c.has(8 + static_cast<std::size_t>(n), '/'))
                        return DatagramStatus::FormatError;
                    commandLength = 9 + static_cast<std::size_t>(n);
                    handler.setFontFace(marker, c.text(8, static_cast<std::size_t>(n)));
                    break;
                }
                case '4':  // 14SZ
                    if (!c.separators({}, 7))
                        return DatagramStatus::FormatError;
                    commandLength = 8;
                    handler.setFontHeight(marker, c.integer(5, 2));
                    break;
                case '5':  // 15WT
                    if (!c.separators({}, 9))
                        return DatagramStatus::FormatError;
                    commandLength = 10;
                    handler.setFontWeight(marker, c.integer(5, 4));
                    break;
                case '6':  // 16CL
                    if (!c.separators({8, 12}, 16))
                        return DatagramStatus::FormatError;
                    commandLength = 17;
                    handler.setTextColour(marker, c.integer(5, 3) & 0xFF, c.integer(9, 3) & 0xFF,
                                          c.integer(13, 3) & 0xFF);
                    break;
                default:
                    return DatagramStatus::FormatError;
                }
            } else {
                ActionChange change;
                switch (which) {
                case '0':  // 20CT
                    if (!c.separators({7, 9}, 11))
                        return DatagramStatus::FormatError;
                    change.kind = ActionChange::Kind::Change;
                    change.repeat = c.integer(8, 1);
                    change.timing = c.integer(10, 1);
                    commandLength = 12;
                    break;
                case '1':  // 21FS
                    if (!c.separators({7}, 10))
                        return DatagramStatus::FormatError;
                    change.kind = ActionChange::Kind::Fps;
                    change.fps = c.integer(8, 2);
                    commandLength = 11;
                    break;
                case '2':  // 22PR
                    if (!c.separators({7, 14, 21}, 28))
                        return DatagramStatus::FormatError;
                    change.kind = ActionChange::Kind::Translation;
                    change.x = c.real(8);
                    change.y = c.real(15);
                    change.z = c.real(22);
                    commandLength = 29;
                    break;
                case '3':  // 23DP
                case '4':  // 24SW
                    if (!c.separators({7}, 9))
                        return DatagramStatus::FormatError;
                    change.kind = which == '3' ? ActionChange::Kind::Display : ActionChange::Kind::Shadow;
                    change.flag = c.integer(8, 1);
                    commandLength = 10;
                    break;
                case '5':  // 25AG
                    if (!c.separators({7, 14, 21, 28}, 35))
                        return DatagramStatus::FormatError;
                    change.kind = ActionChange::Kind::Rotation;
                    change.angle = c.real(8);
                    change.x = c.real(15);
                    change.y = c.real(22);
                    change.z = c.real(29);
                    commandLength = 36;
                    break;
                case '6': {  // 26OP
                    if (!c.has(7, ' ') || !c.has(9, ' ') || !c.has(12, ' '))
                        return DatagramStatus::FormatError;
                    const int n = c.integer(10, 2);
                    if (n < 0 || !c.has(13 + static_cast<std::size_t>(n), '/'))
                        return DatagramStatus::FormatError;
                    change.kind = ActionChange::Kind::PartDisplay;
                    change.flag = c.integer(8, 1);
                    change.partName = c.text(13, static_cast<std::size_t>(n));
                    commandLength = 14 + static_cast<std::size_t>(n);
                    break;
                }
                default:
                    return DatagramStatus::FormatError;
                }
                change.action = c.integer(5, 2) - 1;
                handler.applyActionChange(marker, change);
            }
        } else if (group == '3' && which == '0') {  // 30PR
            if (!c.separators({11, 18}, 25))
                return DatagramStatus::FormatError;
            commandLength = 26;
            handler.setLightPosition(c.real(5), c.real(12), c.real(19));
        } else {
            return DatagramStatus::FormatError;
        }
        p += commandLength;
    }
    return status;
}

DatagramStatus parseDatagram(const char* bytes, std::size_t length, int markerCount, CommandHandler& handler)
{
    const DatagramStatus status = decodeDatagram(bytes, length, markerCount, handler);
    if (status == DatagramStatus::FormatError)
        consoleWrite(" UDP format error\n");
    else if (status == DatagramStatus::Erased)
        consoleWrite(" 消去（もしかしたらUDP format error）\n");
    return status;
}

/*
 * Turns one decoded message into either a request kind with an optional port or command text
 * appended to a buffer. Both public functions lead to translateInto, which splits the address with
 * AddressParts and picks a branch from its parts; marker addresses go on to translateMarker, and
 * settings of one action from there to translateActionSetting. One Arguments object travels along
 * the whole path: it checks and converts the values and fills the failure record, so a branch just
 * returns false once a check has failed. Text is appended after the checks of a branch have
 * passed, and marker commands begin with a marker selection, so a message does not depend on what
 * was selected before it.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/console_text.h"
#include "common/protocol.h"
#include "osc/osc.h"

namespace {

constexpr double kRealLimit = 999.9;  // the widest value a real field carries
// Both text limits count bytes after conversion to CP932, where one character can take two, and
// not characters or UTF-8 bytes.
constexpr std::size_t kMaxTextBytes = 999;
constexpr std::size_t kMaxFaceBytes = 99;

// The arguments of one message, checked one by one; the first failure fills the record.
class Arguments {
public:
    // Keeps references to the message and the failure record, so both must outlive this object.
    Arguments(const OscMessage& message, Failure& failure)
        : message_(message), args_(message.arguments), failure_(failure)
    {}

    std::size_t size() const { return args_.size(); }

    // Must succeed before the accessors below are used, because they index the arguments without a
    // bounds check. The form completes the sentence in the record: "takes 3 arguments (x y z), got
    // 1 argument".
    bool count(std::size_t minimum, std::size_t maximum, const char* form)
    {
        if (args_.size() >= minimum && args_.size() <= maximum) return true;
        return fail("takes " + std::string(form) + ", got " + std::to_string(args_.size()) +
                    (args_.size() == 1 ? " argument" : " arguments"));
    }

    // A whole number from an int or a float that is whole.
    bool whole(std::size_t i, const char* name, long long minimum, long long maximum, int& out)
    {
        const OscArgument& a = args_[i];
        long long value = 0;
        if (a.type == 'i' || a.type == 'h') value = a.integer;
        else if (a.type == 'f' || a.type == 'd') {
            // The finite test and the 1e9 bound come before the cast because converting a NaN or a
            // huge double to an integer is undefined. 2.0 passes as 2; 2.5 is refused.
            if (!std::isfinite(a.real) || a.real != std::floor(a.real) || std::fabs(a.real) > 1e9)
                return fail(argumentName(i, name) + " " + shownReal(a.real) + " is not a whole number");
            value = static_cast<long long>(a.real);
        } else return wrongType(i, name, "a number");
        // The range is tested on the 64-bit value, before narrowing. An 'h' argument of 4294967297
        // is therefore refused instead of wrapping round to 1.
        if (value < minimum || value > maximum)
            return fail(argumentName(i, name) + " " + std::to_string(value) + " is outside " + std::to_string(minimum) +
                        ".." + std::to_string(maximum));
        // Written on success alone, so a caller's default survives a refusal.
        out = static_cast<int>(value);
        return true;
    }

    // 0 or 1; true and false tags as well.
    bool flag(std::size_t i, const char* name, int& out)
    {
        const OscArgument& a = args_[i];
        // These tags carry their value in the type itself; the integer field says nothing for
        // them.
        if (a.type == 'T' || a.type == 'F') {
            out = a.type == 'T' ? 1 : 0;
            return true;
        }
        // Numbers take the common path, so 1 and 1.0 both switch on, while 2 is refused as outside
        // 0..1.
        return whole(i, name, 0, 1, out);
    }

    // A real within the range a real field carries, from an int or a float.
    bool real(std::size_t i, const char* name, double& out)
    {
        const OscArgument& a = args_[i];
        double value = 0;
        if (a.type == 'i' || a.type == 'h') value = static_cast<double>(a.integer);
        else if (a.type == 'f' || a.type == 'd') value = a.real;
        else return wrongType(i, name, "a number");
        // NaN compares false with the limit, so without the finite test it would pass and reach
        // the command text.
        if (!std::isfinite(value) || std::fabs(value) > kRealLimit)
            return fail(argumentName(i, name) + " " + shownReal(value) + " is outside -999.9..999.9");
        out = value;
        return true;
    }

    // UTF-8 text converted to CP932 and measured there.
    bool text(std::size_t i, const char* name, std::size_t maxBytes, std::string& cp932)
    {
        const OscArgument& a = args_[i];
        if (a.type != 's' && a.type != 'S') return wrongType(i, name, "a string");
        std::string refused;
        if (!utf8ToCp932(a.text, cp932, &refused))
            return fail(argumentName(i, name) + " has a character with no CP932 form: " + refused);
        // Measured after the conversion, since that is the form which goes into the command.
        if (cp932.size() > maxBytes)
            return fail(argumentName(i, name) + " is " + std::to_string(cp932.size()) + " bytes in CP932, at most " +
                        std::to_string(maxBytes));
        return true;
    }

    // The checks return this result as their own, so it has to be false for a refusal to stop the
    // translation.
    bool fail(const std::string& why) { return failure_.set("OSC message", message_.address, why); }

private:
    static std::string argumentName(std::size_t i, const char* name)
    {
        // Indexes are 0-based in the code and 1-based in the record: index 0 named "x" reads
        // "argument 1 (x)".
        return "argument " + std::to_string(i + 1) + " (" + name + ")";
    }
    static std::string shownReal(double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    static const char* typeName(char type)
    {
        switch (type) {
            case 'i': return "an int32";
            case 'h': return "an int64";
            case 'f': return "a float";
            case 'd': return "a double";
            case 's': return "a string";
            case 'S': return "a symbol";
            case 'T': return "true";
            case 'F': return "false";
            case 'N': return "nil";
            case 'I': return "infinitum";
            case 'b': return "a blob";
            default: return "of another type";
        }
    }
    bool wrongType(std::size_t i, const char* name, const char* wanted)
    {
        // Reads, for example, "argument 1 (on) is a string, a number is needed".
        return fail(argumentName(i, name) + " is " + typeName(args_[i].type) + ", " + wanted + " is needed");
    }

    const OscMessage& message_;
    const std::vector<OscArgument>& args_;
    Failure& failure_;
};

// The parts of "/a/b/c", viewed in the address; empty parts (a doubled or trailing '/') are
// kept, so they match nothing. Only the first kMaxParts are kept (no address of the space has
// more), but size() counts them all.
class AddressParts {
public:
    // Needs a non-empty address, because the scan starts at 1 to step over the leading '/';
    // translateInto checks that first. "/kestrel/marker/2/fps" gives four parts, and
    // "/kestrel/ping/" gives three, the last one empty. The parts point into the address, which
    // must stay alive and unchanged while they are used.
    explicit AddressParts(std::string_view address)
    {
        std::size_t at = 1;
        while (true) {
            const std::size_t slash = address.find('/', at);
            const std::string_view part =
                address.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
            if (count_ < kMaxParts) parts_[count_] = part;
            ++count_;
            if (slash == std::string_view::npos) break;
            at = slash + 1;
        }
    }
    std::size_t size() const { return count_; }
    // An index past the last part yields an empty view, which equals no name of the address space.
    std::string_view operator[](std::size_t i) const { return i < kMaxParts ? parts_[i] : std::string_view(); }

private:
    static constexpr std::size_t kMaxParts = 8;
    std::string_view parts_[kMaxParts];
    std::size_t count_ = 0;
};

// A 1-based number from an address part: digits only.
std::optional<int> partNumber(std::string_view part)
{
    // Four digits at most keep the value within 9999, so the sum below cannot overflow. Zero and
    // leading zeros get through ("007" is 7); the callers check the range.
    if (part.empty() || part.size() > 4) return std::nullopt;
    int value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Makes an address part fit for a failure record. The backslash is escaped too, so that a literal
// "\x41" in the address cannot be mistaken for an escaped byte.
std::string shownPart(std::string_view part)
{
    std::string out;
    for (const unsigned char c : part) {
        if (c >= 0x20 && c < 0x7F && c != '\\') out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// The marker selection, the action switch and the rate change come in bursts from a show; they
// are written here digit by digit, sparing the shared builders' formatted printing, and equal
// the builders' text (a test compares them). Values outside the fixed widths go to the builders.
void appendDigits(std::string& out, int value, int width)
{
    // Holds for values 0..99 and a width of 1 or 2. The value 7 becomes "07": width 2 appends both
    // digits, width 1 starts one further on and appends "7". A larger value would give characters
    // that are not digits, hence the range tests in the callers.
    char digits[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
    out.append(digits + 2 - width, static_cast<std::size_t>(width));
}

void appendMarkerSelect(std::string& out, int m)
{
    // Marker 7 gives "0BPT/07/".
    if (m < 0 || m > 99) {
        out += buildMarkerSelect(m);
        return;
    }
    out += "0BPT/";
    appendDigits(out, m, 2);
    out += '/';
}

void appendActionChange(std::string& out, int a, int repeat, int timing)
{
    // Action 3 with repeat 2 and timing 1 gives "20CT/03 2 1/".
    if (a < 0 || a > 99 || repeat < 0 || repeat > 9 || timing < 0 || timing > 9) {
        out += buildActionChange(a, repeat, timing);
        return;
    }
    out += "20CT/";
    appendDigits(out, a, 2);
    out += ' ';
    appendDigits(out, repeat, 1);
    out += ' ';
    appendDigits(out, timing, 1);
    out += '/';
}

void appendActionFps(std::string& out, int a, int fps)
{
    // A rate of -1 is accepted by translateActionSetting and takes this road to the builder, since
    // appendDigits has no sign. Action 3 at 30 gives "21FS/03 30/".
    if (a < 0 || a > 99 || fps < 0 || fps > 99) {
        out += buildActionFps(a, fps);
        return;
    }
    out += "21FS/";
    appendDigits(out, a, 2);
    out += ' ';
    appendDigits(out, fps, 2);
    out += '/';
}

// The commands of one action of marker m (1-based): fps, offset, rotation, display, shadow, part.
bool translateActionSetting(std::string_view what, int m, int a, Arguments& args, std::string& commands)
{
    // Built in a local string first; it joins the commands once the arguments of the chosen
    // setting have been accepted.
    std::string select;
    appendMarkerSelect(select, m);
    if (what == "fps") {
        int fps = 0;
        // The order within the condition matters: count stops the evaluation before whole can read
        // an argument that is not there. The other branches are built the same way.
        if (!args.count(1, 1, "1 argument (frames per second)") || !args.whole(0, "frames per second", -1, 99, fps))
            return false;
        commands.append(select);
        appendActionFps(commands, a, fps);
        return true;
    }
    if (what == "offset") {
        double v[3];
        if (!args.count(3, 3, "3 arguments (x y z, millimetres)") || !args.real(0, "x", v[0]) ||
            !args.real(1, "y", v[1]) || !args.real(2, "z", v[2]))
            return false;
        commands.append(select).append(buildActionPosition(a, v[0], v[1], v[2]));
        return true;
    }
    if (what == "rotation") {
        double v[4];
        if (!args.count(4, 4, "4 arguments (angle in degrees, axis x y z)") || !args.real(0, "angle", v[0]) ||
            !args.real(1, "x", v[1]) || !args.real(2, "y", v[2]) || !args.real(3, "z", v[3]))
            return false;
        commands.append(select).append(buildActionRotation(a, v[0], v[1], v[2], v[3]));
        return true;
    }
    if (what == "display" || what == "shadow") {
        int on = 0;
        if (!args.count(1, 1, "1 argument (0 off, 1 on)") || !args.flag(0, "on", on)) return false;
        // Both switches take the same argument and differ in the builder alone.
        commands.append(select).append((what == "display" ? buildActionDisplay(a, on) : buildActionShadow(a, on)));
        return true;
    }
    if (what == "part") {
        int on = 0;
        std::string name;
        // The flag comes first and the name second, and the name arrives here already converted to
        // CP932.
        if (!args.count(2, 2, "2 arguments (0 off or 1 on, part name)") || !args.flag(0, "on", on) ||
            !args.text(1, "part name", kMaxFaceBytes, name))
            return false;
        commands.append(select).append(buildPartDisplay(a, on, name));
        return true;
    }
    return args.fail("unknown address");
}

bool translateMarker(const AddressParts& parts, const OscCommandLimits& limits, Arguments& args, std::string& commands)
{
    // parts: "kestrel", "marker", m, what...
    const std::optional<int> number = partNumber(parts[2]);
    // translateInto calls this with at least four parts, so the marker part exists, though it may
    // be empty, as in "/kestrel/marker//fps".
    if (!number) return args.fail("marker \"" + shownPart(parts[2]) + "\" is not a number");
    const int m = *number;
    // Also turns away marker 0, which partNumber lets through; below this line m - 1 is a valid
    // 0-based index.
    if (m < 1 || m > limits.markerCount)
        return args.fail("marker " + std::to_string(m) + " is not configured (1.." +
                         std::to_string(limits.markerCount) + ")");
    const auto index = static_cast<std::size_t>(m - 1);
    // A marker without an entry counts as having no actions, so what needs an action is refused
    // for it.
    const int actions = index < limits.actionCounts.size() ? limits.actionCounts[index] : 0;
    auto actionInRange = [&](int a) {
        if (a >= 1 && a <= actions) return true;
        return args.fail("action " + std::to_string(a) + " is not configured for marker " + std::to_string(m) +
                         (actions > 0 ? " (1.." + std::to_string(actions) + ")" : " (it has no actions)"));
    };
    std::string select;
    appendMarkerSelect(select, m);
    const std::size_t n = parts.size();
    // Missing parts become empty views. The branches below test the number of parts as well as the
    // names, so an address with a trailing '/' ends up as unknown.
    const std::string_view what = n > 3 ? parts[3] : std::string_view();
    const std::string_view sub = n > 4 ? parts[4] : std::string_view();

    // The address without "once" sends repeat 2, with it repeat 1. For marker 1 and the argument 3
    // the text is "0BPT/01/20CT/03 2 1/"; with "once" and the arguments 3 2 it is "0BPT/01/20CT/03
    // 1 2/".
    if (what == "action" && (n == 4 || (n == 5 && sub == "once"))) {
        int a = 0;
        int timing = 1;
        if (!args.count(1, 2, "1 or 2 arguments (action [timing: 1 at once, 2 at the clip's end])") ||
            !args.whole(0, "action", 1, 99, a) || (args.size() == 2 && !args.whole(1, "timing", 1, 2, timing)) ||
            !actionInRange(a))
            return false;
        commands.append(select);
        appendActionChange(commands, a, n == 5 ? 1 : 2, timing);
        return true;
    }
    // The six parts are "kestrel", "marker", the marker, "action", the action and the setting,
    // which is looked up in parts[5].
    if (what == "action" && n == 6) {
        const std::optional<int> a = partNumber(sub);
        if (!a) return args.fail("action \"" + shownPart(sub) + "\" is not a number");
        if (!actionInRange(*a)) return false;
        return translateActionSetting(parts[5], m, *a, args, commands);
    }
    if (n == 4 && (what == "fps" || what == "offset" || what == "rotation" || what == "display" || what == "shadow" ||
                   what == "part")) {
        // The short forms work on the action the marker was last asked to play.
        const int a = (index < limits.requestedActions.size() ? limits.requestedActions[index] : 0) + 1;
        // The stored number is 0-based, so a stored 4 means action 5. A marker without an entry
        // falls back to action 1, which is still refused here if the marker has no actions.
        if (!actionInRange(a)) return false;
        return translateActionSetting(what, m, a, args, commands);
    }

    // Base numbers stop at 99 even if more bases are configured.
    const int bases = std::min(limits.baseCount, 99);
    auto baseArgument = [&](std::size_t i, int& base) {
        base = 1;
        // The index lies past the arguments when the sender left the base out; base 1 is then
        // used.
        if (args.size() <= i) return true;
        if (bases < 1) return args.fail("no message base is configured");
        return args.whole(i, "base", 1, bases, base);
    };
    if (what == "text" && n == 4) {
        std::string text;
        int base = 1;
        if (!args.count(1, 2, "1 or 2 arguments (text [base])") || !args.text(0, "text", kMaxTextBytes, text) ||
            !baseArgument(1, base))
            return false;
        commands.append(select).append(buildBaseSelect(base)).append(buildMessageText(text));
        // The selections come first, marker and then base, and the text they are meant for
        // follows.
        return true;
    }
    if (what == "text" && n == 5 && sub == "erase") {
        if (!args.count(0, 0, "no arguments")) return false;
        // A base beyond the configured ones with an empty text erases the marker's text.
        if (limits.baseCount >= 99) return args.fail("cannot erase: all 99 base numbers are configured");
        // With 3 bases configured this selects base 4 and sends it an empty text.
        commands.append(select).append(buildBaseSelect(limits.baseCount + 1)).append(buildMessageText(""));
        return true;
    }
    if (what == "text" && n == 5 && sub == "position") {
        double v[3];
        int base = 1;
        // Here the optional base is the fourth argument, index 3, because the three coordinates
        // come first.
        if (!args.count(3, 4, "3 or 4 arguments (x y z [base], millimetres)") || !args.real(0, "x", v[0]) ||
            !args.real(1, "y", v[1]) || !args.real(2, "z", v[2]) || !baseArgument(3, base))
            return false;
        commands.append(select)
            .append(buildBaseSelect(base))
            .append(buildTextPosition(v[0], v[1], v[2]));
        return true;
    }
    if (what == "text" && n == 5 && sub == "size") {
        double size = 0;
        int base = 1;
        if (!args.count(1, 2, "1 or 2 arguments (half side in millimetres [base])") || !args.real(0, "size", size) ||
            !baseArgument(1, base))
            return false;
        commands.append(select).append(buildBaseSelect(base)).append(buildTextSize(size));
        return true;
    }
    if (what == "font" && n == 4) {
        std::string face;
        if (!args.count(1, 1, "1 argument (face name)") || !args.text(0, "face name", kMaxFaceBytes, face))
            return false;
        commands.append(select).append(buildFontName(face));
        return true;
    }
    if (what == "font" && n == 5 && (sub == "height" || sub == "weight")) {
        int value = 0;
        // The bounds differ: a height is -9..99, two characters with the sign counted, and a
        // weight 0..9999, up to four digits.
        if (sub == "height") {
            if (!args.count(1, 1, "1 argument (height in pixels)") || !args.whole(0, "height", -9, 99, value))
                return false;
            commands.append(select).append(buildFontSize(value));
        } else {
            if (!args.count(1, 1, "1 argument (weight 0..9999)") || !args.whole(0, "weight", 0, 9999, value))
                return false;
            commands.append(select).append(buildFontWeight(value));
        }
        return true;
    }
    // Both spellings lead to the same command.
    if ((what == "colour" || what == "color") && n == 4) {
        int rgb[3];
        if (!args.count(3, 3, "3 arguments (red green blue, 0..255)") || !args.whole(0, "red", 0, 255, rgb[0]) ||
            !args.whole(1, "green", 0, 255, rgb[1]) || !args.whole(2, "blue", 0, 255, rgb[2]))
            return false;
        commands.append(select).append(buildTextColour(rgb[0], rgb[1], rgb[2]));
        return true;
    }
    return args.fail("unknown address");
}

bool translateInto(const OscMessage& message, const OscCommandLimits& limits, OscRequest& request,
                   std::string& commands, Failure& failure)
{
    Arguments args(message, failure);
    // Has to come before AddressParts is built, which relies on a first character to skip.
    if (message.address.empty() || message.address[0] != '/') return args.fail("unknown address");
    const AddressParts parts(message.address);
    if (parts[0] != "kestrel" || parts.size() < 2) return args.fail("unknown address");
    const std::string_view head = parts[1];

    // The exact number of parts keeps longer addresses such as "/kestrel/ping/now" from passing as
    // a ping. These requests add no command text; the kind tells the caller what to do.
    if (parts.size() == 2 && (head == "ping" || head == "state")) {
        if (!args.count(0, 0, "no arguments")) return false;
        request.kind = head == "ping" ? OscRequestKind::Ping : OscRequestKind::State;
        return true;
    }
    if (parts.size() == 2 && (head == "subscribe" || head == "unsubscribe")) {
        if (!args.count(0, 1, "0 or 1 argument ([port])")) return false;
        // Without an argument the port stays at the -1 set by appendOscCommands.
        if (args.size() == 1 && !args.whole(0, "port", 1, 65535, request.port)) return false;
        request.kind = head == "subscribe" ? OscRequestKind::Subscribe : OscRequestKind::Unsubscribe;
        return true;
    }
    if (parts.size() == 2 && head == "light") {
        double v[3];
        if (!args.count(3, 3, "3 arguments (x y z)") || !args.real(0, "x", v[0]) || !args.real(1, "y", v[1]) ||
            !args.real(2, "z", v[2]))
            return false;
        // The light belongs to no marker, so no marker selection precedes it.
        commands.append(buildLightPosition(v[0], v[1], v[2]));
        return true;
    }
    if (head == "marker" && parts.size() >= 4) return translateMarker(parts, limits, args, commands);
    return args.fail("unknown address");
}

}  // namespace

bool appendOscCommands(const OscMessage& message, const OscCommandLimits& limits, OscRequest& request,
                       std::string& commands, Failure& failure)
{
    // Reset here because a request may be used again for the next message, and translateInto sets
    // the kind just for the requests that are not commands.
    request.kind = OscRequestKind::Command;
    request.port = -1;
    const std::size_t before = commands.size();
    if (translateInto(message, limits, request, commands, failure)) return true;
    // Cuts off whatever this message added and leaves the text of earlier messages in the buffer
    // untouched.
    commands.resize(before);
    return false;
}

bool translateOscMessage(const OscMessage& message, const OscCommandLimits& limits, OscRequest& request,
                         Failure& failure)
{
    // The request's own datagram serves as the output buffer below. That works because
    // appendOscCommands leaves request.datagram alone except through its commands parameter.
    request.datagram.clear();
    return appendOscCommands(message, limits, request, request.datagram, failure);
}

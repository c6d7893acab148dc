#pragma once

// The command texts that Plover sends to Kestrel, one or more per UDP datagram.
//
// A command is a 4-character code, "/", its fields separated by single blanks, and a closing
// "/". Numbers are fixed-width decimal fields, reals are six-character fields ("+012.3") and
// texts are counted (byte length, blank, bytes). Texts are CP932 bytes; every length counts
// bytes. Marker, base and action numbers are 1-based on the wire and 0-based in
// CommandHandler.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// ---- Builders (sender side) ----------------------------------------------------------------
// Each returns one command text; the caller joins the commands of a datagram in order. No
// range is checked: a value wider than its field writes a wider field, which the viewer
// reports as a format error.

// Sign, three integer digits, '.', one decimal: 5 -> "+005.0", -0.5 -> "-000.5"; magnitudes
// that are or round to 1000 or more give 999.9. NaN gives "+000.0"; infinities +/-999.9.
std::string formatRealField(double value);

std::string buildMarkerSelect(int marker);                 // 0BPT/mm/
std::string buildBaseSelect(int base);                     // 1-BS/bb/
std::string buildMessageText(std::string_view textCp932);  // 10SG/nnn text/
// code is "11PR/", "22PR/" or "30PR/"; the action is written only when given (22PR).
std::string buildTripleCommand(std::string_view code, std::optional<int> action, double x, double y, double z);
std::string buildTextPosition(double x, double y, double z);                              // 11PR/x y z/
std::string buildActionPosition(int action, double x, double y, double z);                // 22PR/aa x y z/
std::string buildLightPosition(double x, double y, double z);                             // 30PR/x y z/
std::string buildTextSize(double size);                                                   // 12DS/+rrr.r/
std::string buildFontName(std::string_view nameCp932);                                    // 13FT/nn name/
std::string buildFontSize(int size);                                                      // 14SZ/hh/
std::string buildFontWeight(int weight);                                                  // 15WT/wwww/
std::string buildTextColour(int r, int g, int b);                                         // 16CL/rrr ggg bbb/
std::string buildActionChange(int action, int repeat, int timing);                        // 20CT/aa r t/
std::string buildActionFps(int action, int fps);                                          // 21FS/aa ff/
std::string buildActionDisplay(int action, int flag);                                     // 23DP/aa f/
std::string buildActionShadow(int action, int flag);                                      // 24SW/aa f/
std::string buildActionRotation(int action, double angle, double x, double y, double z);  // 25AG/...
std::string buildPartDisplay(int action, int flag, std::string_view nameCp932);           // 26OP/...

// ---- Parser (viewer side) -------------------------------------------------------------------

// What applyTextLayout changes: 11PR gives a position, 12DS a display size.
struct TextLayoutChange {
    enum class Kind { Position, DisplaySize };
    Kind kind = Kind::Position;
    double x = 0, y = 0, z = 0;  // Position
    double size = 0;             // DisplaySize
};

// What applyActionChange changes; action is 0-based. Only the fields of the kind are set.
struct ActionChange {
    enum class Kind {
        Change,       // 20CT: repeat (1 once, 2 repeat), timing (1 at once, 2 at the clip's end)
        Fps,          // 21FS: fps
        Translation,  // 22PR: x, y, z
        Display,      // 23DP: flag
        Shadow,       // 24SW: flag
        Rotation,     // 25AG: angle (degrees), axis x, y, z
        PartDisplay,  // 26OP: flag, partName
    };
    Kind kind = Kind::Change;
    int action = 0;
    int repeat = 0;
    int timing = 0;
    int fps = 0;
    int flag = 0;
    double angle = 0;
    double x = 0, y = 0, z = 0;
    std::string_view partName;  // CP932 bytes; valid only during the call
};

// Receives the decoded commands of a datagram, one call per command in datagram order.
// The marker always lies in 0..markerCount-1; base and action numbers are passed as sent
// (minus 1) without a range check, so they may be negative or beyond the configured counts.
// Texts are CP932 bytes that end at their first NUL; the views are valid only during the call.
class CommandHandler {
public:
    virtual ~CommandHandler() = default;

    // 10SG. Returns false when the text could not be shown (which includes a base beyond the
    // configured bases, used to erase the marker's text).
    virtual bool showMessageText(int marker, int base, std::string_view text) = 0;
    // 11PR, 12DS.
    virtual void applyTextLayout(int marker, int base, const TextLayoutChange& change) = 0;
    virtual void setFontFace(int marker, std::string_view faceName) = 0;  // 13FT
    virtual void setFontHeight(int marker, int height) = 0;               // 14SZ
    virtual void setFontWeight(int marker, int weight) = 0;               // 15WT
    // 16CL; each value already reduced to its low 8 bits.
    virtual void setTextColour(int marker, int r, int g, int b) = 0;
    // 20CT to 26OP.
    virtual void applyActionChange(int marker, const ActionChange& change) = 0;
    virtual void setLightPosition(double x, double y, double z) = 0;  // 30PR
};

enum class DatagramStatus {
    Ok,
    FormatError,  // a malformed command stopped the parse; commands before it were applied
    Erased,       // the last 10SG of the datagram failed
};

// Walks one datagram and calls the handler once per decoded command. markerCount bounds the
// 0BPT numbers. Never reads outside [bytes, bytes + length). Prints nothing.
DatagramStatus decodeDatagram(const char* bytes, std::size_t length, int markerCount, CommandHandler& handler);

// The line (UTF-8) that tells a datagram's status: " UDP format error\n" on a format error,
// " 消去（もしかしたらUDP format error）\n" when the last 10SG failed, "" when it went through.
std::string_view datagramStatusLine(DatagramStatus status);

// decodeDatagram, then prints " UDP format error\n" on a format error or
// " 消去（もしかしたらUDP format error）\n" when the last 10SG failed, on standard output in the
// console's encoding.
DatagramStatus parseDatagram(const char* bytes, std::size_t length, int markerCount, CommandHandler& handler);

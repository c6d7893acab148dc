#pragma once

// Console text in the terminal's encoding, and conversion to and from CP932, the encoding of
// every text on the wire.
//
// Program texts are UTF-8 literals. They are written in the terminal's encoding: the
// locale's charset (LC_ALL, LC_CTYPE, LANG), or UTF-8 when the locale names none (C/POSIX).
// Bytes that do not convert are never written raw: they appear as \xNN.

#include <cstdio>
#include <string>
#include <string_view>

// The iconv name of the console's charset, e.g. "UTF-8" or "EUC-JP".
std::string consoleCharset();
// The iconv name used for a locale's codeset: UTF-8 for plain ASCII (no charset given),
// CP932 for every Shift-JIS name, otherwise the codeset itself.
std::string consoleCharsetForCodeset(std::string_view codeset);
// Uses this charset from now on instead of the locale's; "" goes back to the locale's.
// For tests and tools.
void setConsoleCharset(std::string_view charset);

// UTF-8 -> console. A character the console cannot show becomes '?'; bytes that are not
// valid UTF-8 become \xNN.
std::string utf8ToConsole(std::string_view utf8);
// Console -> UTF-8; bytes that do not convert become \xNN.
std::string consoleToUtf8(std::string_view consoleText);

// Writes UTF-8 text to standard output in the console's encoding and flushes it.
void consoleWrite(std::string_view utf8);
// printf into UTF-8, then consoleWrite. Arguments that are CP932 bytes must go through
// cp932ToUtf8 first.
void consolePrintf(const char* utf8Format, ...) __attribute__((format(printf, 1, 2)));

// Reads one line of the operator's input (console bytes, without its LF or CR LF).
// False at end of input with nothing read.
bool readConsoleLine(std::FILE* in, std::string& line);

// UTF-8 -> CP932. False when a character has no CP932 form or the text is not valid UTF-8;
// refusedCharacter (when given) then receives that character (UTF-8, or \xNN for a bad byte).
bool utf8ToCp932(std::string_view utf8, std::string& cp932, std::string* refusedCharacter = nullptr);
// UTF-8 -> CP932 that never fails: a character with no CP932 form becomes '?', a byte that
// is not UTF-8 becomes \xNN.
std::string utf8ToCp932Lossy(std::string_view utf8);
// Console -> CP932, with the same failure rule.
bool consoleToCp932(std::string_view consoleText, std::string& cp932, std::string* refusedCharacter = nullptr);

// CP932 -> UTF-8; bytes that do not convert become \xNN.
std::string cp932ToUtf8(std::string_view cp932);
// CP932 -> UTF-8; false (and cp932 left undefined in utf8) when any byte does not convert.
bool cp932ToUtf8Strict(std::string_view cp932, std::string& utf8);
// CP932 received from the network -> console bytes, ready to print: bytes that do not convert
// and control bytes other than LF and TAB appear as \xNN.
std::string cp932ToConsole(std::string_view cp932);

// The line printed when an operator's text cannot be sent (UTF-8, ends in "\n").
std::string cp932RefusalLine(std::string_view refusedCharacter);

enum class OperatorTextStatus { Ok, Refused, EndOfInput };

// Reads one line of the operator's text and converts it to CP932. When a character has no
// CP932 form it prints cp932RefusalLine on the console and returns Refused; nothing of the
// line may then be sent.
OperatorTextStatus readOperatorTextCp932(std::FILE* in, std::string& cp932);

// Text in any charset iconv knows (CP949, UTF-8, ...) -> UTF-8; bytes that do not convert
// become \xNN (an unknown charset keeps ASCII and escapes the rest).
std::string textToUtf8(std::string_view text, const char* charset);
// The same, but false when any byte does not convert or the charset is unknown.
bool textToUtf8Strict(std::string_view text, const char* charset, std::string& utf8);
// UTF-8 -> any charset; false when a character has no form there.
bool utf8ToTextStrict(std::string_view utf8, const char* charset, std::string& text);
// A name from a file in `charset` for a console line: as it is when it is valid UTF-8,
// otherwise decoded from charset with \xNN for what does not decode.
std::string fileNameToUtf8(std::string_view name, const char* charset);

// A file name for a console line: as it is when it is valid UTF-8 (a name from a UTF-8 file),
// otherwise read as CP932 (a name from a CP932 settings or model file).
std::string fileNameToUtf8(std::string_view name);

// Length of the valid UTF-8 sequence at s[0..n) (overlong forms and surrogates are not), or 0.
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t n);

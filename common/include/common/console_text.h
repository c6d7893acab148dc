#pragma once

// Console text in the terminal's encoding, and conversion to and from CP932, the encoding of
// every text on the wire.
//
// Program texts are UTF-8 literals. They are written in the terminal's encoding: the
// locale's charset (LC_ALL, LC_CTYPE, LANG, read once, at the first use), or UTF-8 when the
// locale names none (C/POSIX). Bytes that do not convert are never written raw: they appear
// as \xNN. Every conversion here (and the text renderer's) takes its iconv descriptor from one
// cache, kept per thread.

#include <cstddef>
#include <string>
#include <string_view>

// From now on the console's charset is the one a locale of this codeset gives: CP932 for every
// Shift-JIS name, UTF-8 for plain ASCII, otherwise the codeset itself. "" goes back to the
// locale's and reads the environment again at the next use. For tests and tools.
void setConsoleCharset(std::string_view codeset);

// Writes UTF-8 text to standard output in the console's encoding and flushes it. A character
// the console cannot show becomes '?'; bytes that are not valid UTF-8 become \xNN.
void consoleWrite(std::string_view utf8);
// printf into UTF-8, then consoleWrite. Arguments that are CP932 bytes must go through
// cp932ToUtf8 first.
void consolePrintf(const char* utf8Format, ...) __attribute__((format(printf, 1, 2)));
// The same printf into UTF-8, kept to be written later ("" when the format cannot be applied).
std::string consoleFormat(const char* utf8Format, ...) __attribute__((format(printf, 1, 2)));

// Console -> UTF-8; bytes that do not convert become \xNN.
std::string consoleToUtf8(std::string_view consoleText);
// Console -> CP932. False when a byte is not a character of the console's charset or a
// character has no CP932 form; refusedCharacter (when given) then receives it (UTF-8, or \xNN
// for a bad byte), and cp932 is left empty.
bool consoleToCp932(std::string_view consoleText, std::string& cp932, std::string* refusedCharacter = nullptr);

// UTF-8 -> CP932, with the same failure rule.
bool utf8ToCp932(std::string_view utf8, std::string& cp932, std::string* refusedCharacter = nullptr);
// UTF-8 -> CP932 that never fails: a character with no CP932 form becomes '?', a byte that
// is not UTF-8 becomes \xNN.
std::string utf8ToCp932Lossy(std::string_view utf8);

// CP932 -> UTF-8; bytes that do not convert become \xNN.
std::string cp932ToUtf8(std::string_view cp932);
// CP932 received from the network -> console bytes, ready to print: bytes that do not convert
// and control bytes other than LF and TAB appear as \xNN.
std::string cp932ToConsole(std::string_view cp932);
// CP932 -> Unicode code points, for drawing; each byte that does not convert becomes '?'.
std::u32string cp932ToCodePoints(std::string_view cp932);

// The line printed when an operator's text cannot be sent (UTF-8, ends in "\n").
std::string cp932RefusalLine(std::string_view refusedCharacter);

// Text in any charset iconv knows (UTF-16LE, CP949, ...) -> UTF-8; false when any byte does
// not convert or the charset is unknown.
bool textToUtf8Strict(std::string_view text, const char* charset, std::string& utf8);

// A name for a console line: as it is when it is valid UTF-8 (a name from a UTF-8 file),
// otherwise decoded from charset (a settings or model file's code page) with \xNN for what
// does not decode; an unknown charset keeps ASCII and escapes the rest.
std::string fileNameToUtf8(std::string_view name, const char* charset = "CP932");

// Length of the valid UTF-8 sequence at s[0..n) (overlong forms and surrogates are not), or 0.
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t n);

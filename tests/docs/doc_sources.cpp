/*
 * Pulls facts out of source code and Markdown so that the two can be compared: setting reads and
 * command codes from code, and settings, commands and runnable blocks from documents. It matches
 * text with regular expressions and does not parse C++, so a name held in a variable stays
 * unknown. findSettingReads and parseSettingsDoc both write the number in a name as '#', and
 * undocumentedSettings relies on that shared spelling to match them.
 */
#include "doc_sources.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>

namespace docstest {

// A file that cannot be opened gives the same empty string as an empty file. Binary mode may leave
// a '\r' at line ends, which trim removes where it is used.
std::string readText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    // Without this, substr would throw on a blank string, as its start would be npos.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The arguments of the call whose '(' is at open: split at top-level commas, string
// literals and nested parentheses kept whole. Empty when the call is not closed.
std::vector<std::string> callArguments(const std::string& code, std::size_t open)
{
    std::vector<std::string> args;
    std::string current;
    // Counts round parentheses only, so a comma inside braces still splits: f({1, 2}) gives "{1"
    // and "2}".
    int depth = 0;
    for (std::size_t i = open + 1; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '"') {
            const std::size_t start = i;
            // Skips the character after a backslash, so an escaped quote does not end the literal.
            // Commas and parentheses inside it are never looked at by the tests below.
            for (++i; i < code.size() && code[i] != '"'; ++i)
                if (code[i] == '\\') ++i;
            current += code.substr(start, i - start + 1);
            continue;
        }
        if (c == '(') ++depth;
        if (c == ')') {
            if (depth == 0) {
                // f() gives no arguments, while a trailing comma, as in f(a, ), gives an empty
                // second one.
                if (!trim(current).empty() || !args.empty()) args.push_back(trim(current));
                return args;
            }
            --depth;
        }
        if (c == ',' && depth == 0) {
            args.push_back(trim(current));
            current.clear();
            continue;
        }
        current += c;
    }
    return {};
}

// Looks only at the two ends; the length test keeps a single quote mark from counting as both.
bool isLiteral(const std::string& arg) { return arg.size() >= 2 && arg.front() == '"' && arg.back() == '"'; }

// A name argument: "KEY" gives KEY, numberedName("A", n) gives A#, numberedName("A", n, "_B", k)
// gives A#_B#; anything else (a variable) gives "".
std::string nameOf(const std::string& arg)
{
    if (isLiteral(arg)) return arg.substr(1, arg.size() - 2);
    // The number expressions may not contain a comma. Since the whole argument has to match, a
    // name joined to something else gives "".
    static const std::regex numbered(R"re(^numberedName\s*\(\s*"([^"]*)"\s*,[^,]*(?:,\s*"([^"]*)"\s*,[^,]*)?\)$)re");
    std::smatch m;
    if (std::regex_match(arg, m, numbered)) return m[1].str() + "#" + (m[2].matched ? m[2].str() + "#" : "");
    return "";
}

int lineAt(const std::string& text, std::size_t offset)
{
    return 1 + int(std::count(text.begin(), text.begin() + long(offset), '\n'));
}

// A documented name: lower-case letters standing for numbers become '#'.
std::string numberPlaceholders(const std::string& name)
{
    std::string out;
    // Each lower-case letter becomes its own '#': "An_Bk" gives "A#_B#", the form nameOf makes,
    // but "Ann" gives "A##", which does not match "A#". So a number is written as one letter.
    for (char c : name) out += std::islower(static_cast<unsigned char>(c)) ? '#' : c;
    return out;
}

}  // namespace

std::vector<SettingRead> findSettingReads(const std::string& code, const std::string& fileName)
{
    std::vector<SettingRead> reads;
    // Group 2 takes calls on an object, group 3 the free functions. Both forms end with the '(',
    // so the last matched character is where callArguments starts.
    static const std::regex call(
        R"re((\.|->)\s*(readInt|readText|readTextCp932|readDecimal|hasKey)\s*\(|\b(readSettingsInt|readSettingsText|readSettingsDecimal|readCheckedInt|readCheckedSwitch|readCheckedDecimal)\s*\()re");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), call); it != std::sregex_iterator(); ++it) {
        const std::size_t open = std::size_t(it->position(0) + it->length(0) - 1);
        const std::vector<std::string> args = callArguments(code, open);
        const std::size_t first = (*it)[3].matched ? 1 : 0;  // the path comes first in readSettings*
        if (args.size() < first + 2) continue;
        const std::string key = nameOf(args[first + 1]);
        // A key that is no literal cannot be checked. This also drops declarations of the read
        // functions, whose parameters are not literals.
        if (key.empty()) continue;
        std::string section = nameOf(args[first]);
        // The section is a variable here, so undocumentedSettings accepts the key under any
        // section.
        if (section.empty()) section = "*";
        reads.push_back({section, key, fileName + ":" + std::to_string(lineAt(code, std::size_t(it->position(0))))});
    }
    return reads;
}

DocumentedSettings parseSettingsDoc(const std::string& markdown)
{
    DocumentedSettings doc;
    std::istringstream in(markdown);
    std::string line, section;
    static const std::regex heading(R"re(^##\s+\[([A-Za-z0-9_]+)\])re");
    static const std::regex firstName(R"re(^\|\s*`([A-Za-z0-9_]+)`)re");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, heading)) {
            section = numberPlaceholders(m[1].str());
            // Creates the entry even when no key row follows.
            doc[section];
        } else if (!section.empty() && std::regex_search(line, m, firstName)) {
            doc[section].insert(numberPlaceholders(m[1].str()));
        } else if (line.rfind("## ", 0) == 0) {
            // Another second-level heading ends the section, so tables under it are not taken for
            // keys. A "### " heading does not match and leaves the section open.
            section.clear();
        }
    }
    return doc;
}

std::vector<std::string> undocumentedSettings(const std::vector<SettingRead>& reads, const DocumentedSettings& doc)
{
    std::vector<std::string> lines;
    std::set<std::string> reported;
    for (const SettingRead& r : reads) {
        bool found = false;
        if (r.section == "*") {
            for (const auto& [section, keys] : doc) found = found || keys.count(r.key) > 0;
        } else {
            const auto s = doc.find(r.section);
            found = s != doc.end() && s->second.count(r.key) > 0;
        }
        // The insert runs only for a missing key, and fails when that section and key were
        // reported before, so each is listed once, with the place of its first read.
        if (found || !reported.insert(r.section + "/" + r.key).second) continue;
        lines.push_back(
            "docs/settings.md does not document the key [" + r.section + "] " + r.key + " read at " + r.where +
            ": add a row for it (section, key, type, default, what it does, example) under the heading \"## [" +
            r.section + "]\" ('#' stands for a number, written as a lower-case letter in the document)");
    }
    return lines;
}

std::set<std::string> findCommandCodes(const std::string& code)
{
    std::set<std::string> codes;
    // This regex flavour has no look-behind, so the character before a code is matched as group 1.
    // The one after is only peeked at and can serve as the next code's lead: "00AB,01CD" gives
    // both, while "00ABC" gives none.
    static const std::regex token(R"re((^|[^0-9A-Za-z_-])([0-3][0-9A-Z-][A-Z]{2})(?![0-9A-Za-z_]))re");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), token); it != std::sregex_iterator(); ++it)
        codes.insert((*it)[2].str());
    return codes;
}

std::vector<DocumentedCommand> parseCommandsDoc(const std::string& markdown)
{
    // An example line belongs to the last heading above it. Only the first counts, and a command
    // without one keeps an empty example.
    std::vector<DocumentedCommand> commands;
    std::istringstream in(markdown);
    std::string line;
    static const std::regex heading(R"re(^###\s+`([^`]+)`)re");
    static const std::regex example(R"re(^Example datagram:\s*`([^`]*)`)re");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, heading)) commands.push_back({m[1].str(), ""});
        else if (!commands.empty() && commands.back().example.empty() && std::regex_search(line, m, example))
            commands.back().example = m[1].str();
    }
    return commands;
}

std::vector<ReadmeBlock> findReadmeBlocks(const std::string& markdown)
{
    std::vector<std::string> lines;
    std::istringstream in(markdown);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<ReadmeBlock> blocks;
    static const std::regex marker(R"re(^\s*<!--\s*(run|file:\s*(\S+))\s*-->\s*$)re");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(lines[i], m, marker)) continue;
        ReadmeBlock b;
        b.isFile = m[1].str() != "run";
        b.name = m[2].str();
        b.line = int(i) + 1;
        std::size_t j = i + 1;
        while (j < lines.size() && trim(lines[j]).empty()) ++j;
        // A marker with nothing but blank lines after it yields no block.
        if (j == lines.size()) break;
        // The first non-blank line sets the indent, and a less indented line ends the block. With
        // an indent of 0 no line is less indented, so the block runs to the end of the text.
        const std::size_t indent = lines[j].find_first_not_of(' ');
        for (; j < lines.size(); ++j) {
            if (trim(lines[j]).empty()) {
                b.lines.push_back("");
                continue;
            }
            if (lines[j].find_first_not_of(' ') < indent) break;
            // Deeper indentation is kept: after a first line indented by 4, one indented by 6
            // keeps 2 spaces.
            b.lines.push_back(lines[j].substr(indent));
        }
        while (!b.lines.empty() && b.lines.back().empty()) b.lines.pop_back();
        blocks.push_back(b);
        // The loop's ++i then lands on the line that ended the block, which may itself be a
        // marker.
        i = j - 1;
    }
    return blocks;
}

std::vector<std::string> commandsOf(const ReadmeBlock& block)
{
    std::vector<std::string> commands;
    std::string current;
    for (const std::string& l : block.lines) {
        if (trim(l).empty()) continue;
        std::string t = trim(l);
        const bool continues = !t.empty() && t.back() == '\\';
        if (continues) t.pop_back();
        // Joins continued lines with one space: "cmake \" and "  -B build" become "cmake -B
        // build".
        current += (current.empty() ? "" : " ") + trim(t);
        if (!continues) {
            commands.push_back(current);
            current.clear();
        }
    }
    // A last line ending in a backslash still gives its command.
    if (!current.empty()) commands.push_back(current);
    return commands;
}

}  // namespace docstest

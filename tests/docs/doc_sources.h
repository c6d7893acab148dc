#pragma once

// Readers of the project's documents and sources for the documentation tests: what the code
// reads from Kestrel.ini and which command codes it knows, what docs/ says about them, and the
// runnable blocks of the README.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace docstest {

std::string readText(const std::string& path);

// One read of a Kestrel.ini key in the code. Numbered names are written with '#' for the
// number ("FILE_PAT#", "MODEL#_ACTION#"); a section the code computes at run time is "*".
struct SettingRead {
    std::string section;
    std::string key;
    std::string where;  // file:line
};

// The reads in one source text: calls of the settings readers (readInt, readText,
// readTextCp932, readDecimal, hasKey on a settings file, and readSettingsInt/Text/Decimal)
// whose key is a string literal or numberedName("BASE", ...).
std::vector<SettingRead> findSettingReads(const std::string& code, const std::string& fileName);

// settings.md: keys by section, from the "## [SECTION]" headings and the first backticked
// name of each table row under them; a lower-case letter for a number becomes '#'.
using DocumentedSettings = std::map<std::string, std::set<std::string>>;
DocumentedSettings parseSettingsDoc(const std::string& markdown);

// One line per read whose key the document does not have under its section.
std::vector<std::string> undocumentedSettings(const std::vector<SettingRead>& reads, const DocumentedSettings& doc);

// Command codes (digit, digit or '-', two capitals) named in a source text.
std::set<std::string> findCommandCodes(const std::string& code);

// commands.md: each "### `CODE` ..." section and its "Example datagram: `...`".
struct DocumentedCommand {
    std::string code;
    std::string example;
};
std::vector<DocumentedCommand> parseCommandsDoc(const std::string& markdown);

// The README's runnable blocks: an HTML comment "<!-- run -->" or "<!-- file: NAME -->",
// then the indented block that follows it, with its indentation removed.
struct ReadmeBlock {
    bool isFile = false;
    std::string name;                // the file's name for a file block
    std::vector<std::string> lines;  // without the block's indentation
    int line = 0;                    // README line of the comment
};
std::vector<ReadmeBlock> findReadmeBlocks(const std::string& markdown);

// The shell commands of a run block: lines joined at a trailing backslash.
std::vector<std::string> commandsOf(const ReadmeBlock& block);

}  // namespace docstest

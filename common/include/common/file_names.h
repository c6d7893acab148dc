#pragma once

// File names written on Windows (in Kestrel.ini, in model files, on Plover's command line),
// looked up on this system.

#include <string>
#include <string_view>

struct FileNameContext {
    // Folder of the file that holds the name ("" = the current directory). A drive or UNC
    // name ("C:\...", "\\server\...") is looked for under it.
    std::string_view baseDirectory;
    // iconv name of the encoding the name's bytes are in.
    std::string_view codePage = "CP932";
};

// The path to open for `path`. When `path` opens as written it is returned unchanged; otherwise
// these are tried in order and the first existing file wins:
//   1. '\' read as a separator (also mixed with '/');
//   2. each component matched in its folder without regard to case (Unicode letters too, where
//      the name decodes);
//   3. a drive or UNC name: its tails under context.baseDirectory, longest first
//      ("C:\a\textures\door.png" -> "textures/door.png", then "door.png");
//   4. (with 2 and 3) a component in context.codePage matched against its UTF-8 form on disk,
//      and a UTF-8 component against a file stored under code-page bytes.
// When nothing is found `path` is returned unchanged, so the caller fails as it would have
// (see fileNameClimbsOut for the names a caller must not open as written).
std::string resolveFileName(std::string_view path, const FileNameContext& context = {});

// True for a drive or UNC name whose tail climbs with ".." ("C:\..\..\x.png", also after
// context.baseDirectory): such a name is never opened as written, and resolveFileName only
// finds its tails that stay under the base folder. Plain relative names ("..\shared\x.png")
// are not drive names and may climb.
bool fileNameClimbsOut(std::string_view path, const FileNameContext& context = {});

// While one exists on a thread, the folder listings resolveFileName makes on that thread are
// kept, so the frames of a clip list their folder once. Scopes may nest; the outermost one
// drops the listings.
class FileNameCacheScope {
public:
    FileNameCacheScope();
    ~FileNameCacheScope();
    FileNameCacheScope(const FileNameCacheScope&) = delete;
    FileNameCacheScope& operator=(const FileNameCacheScope&) = delete;
};

// How many folders resolveFileName has listed on this thread (to check the cache).
long fileNameListingCount();

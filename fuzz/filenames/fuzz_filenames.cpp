// Drive and UNC names against a fixture folder tree with a file placed beside it: whatever
// the tail holds, a name the resolver finds lies inside the model folder, and a name it gives
// back as written is either refused (it climbs) or opens nothing outside.
//
// Input: one byte choosing the prefix (drive, drive without separator, UNC), then the tail.
#include "common/file_names.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string inside;  // real path of the model folder, ending in '/'
std::string base;    // the model folder as the names are joined to it

void touch(const std::string& path)
{
    if (std::FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

void makeTree()
{
    // The working folder is left alone: libFuzzer reads its corpus by relative paths.
    char pattern[] = "/tmp/kestrel-fuzz-names-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    const std::string root = std::string(made) + "/";
    for (const char* dir : {"tree", "tree/models", "tree/models/sub", "tree/models/Textures",
                            "tree/models/C:", "tree/models/C:/x", "outside"})
        ::mkdir((root + dir).c_str(), 0700);
    for (const char* file : {"tree/models/tex.png", "tree/models/sub/inner.png", "tree/models/Textures/door.png",
                             "tree/models/C:/x/y.png", "outside/secret.png", "tree/secret.png"})
        touch(root + file);
    base = root + "tree/models/";
    char real[PATH_MAX];
    if (::realpath(base.c_str(), real) == nullptr) std::abort();
    inside = std::string(real) + "/";
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The name's real path lies in the model folder (or is the folder itself).
bool isInside(const std::string& path)
{
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real) == nullptr) return true;  // nothing there to open
    const std::string r = std::string(real) + "/";
    return r.compare(0, inside.size(), inside) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (inside.empty()) makeTree();
    if (size < 1 || size > 2048) return 0;
    static const char* const prefixes[] = {"C:\\", "c:", "\\\\server\\", "\\\\server\\share\\", "D:/"};
    const std::string tail(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (tail.find('\0') != std::string::npos) return 0;  // names from files are C strings
    const std::string written = base + prefixes[data[0] % 5] + tail;
    const FileNameContext context{base, "CP932"};
    const std::string found = resolveFileName(written, context);
    const bool climbs = fileNameClimbsOut(written, context);
    if (found != written) {
        if (!isInside(found)) std::abort();  // a drive name led out of the model folder
    } else if (!climbs && exists(written) && !isInside(written)) {
        std::abort();  // opened as written, outside the folder
    }
    return 0;
}

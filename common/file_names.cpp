#include "common/file_names.h"

#include "common/console_text.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace {

struct FolderEntry {
    std::string name;               // bytes as stored
    std::vector<std::string> keys;  // case-folded UTF-8 forms (see nameKeys)
};

struct Folder {
    bool listed = false;
    std::vector<FolderEntry> entries;  // sorted by name, so a choice between look-alikes is stable
};

// Listings by (code page, folder). Kept while a FileNameCacheScope lives on this thread.
using FolderCache = std::map<std::string, Folder>;
// Answers by (code page, base folder, name) for the same scope: a name that was not found is
// not looked for again.
using AnswerCache = std::map<std::string, std::string>;

thread_local int scopeDepth = 0;
thread_local std::unique_ptr<FolderCache> scopeCache;
thread_local std::unique_ptr<AnswerCache> scopeAnswers;
thread_local long listingCount = 0;

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.empty() ? "." : path.c_str(), &st) == 0;
}

bool isValidUtf8(std::string_view s)
{
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = utf8SequenceLength(reinterpret_cast<const unsigned char*>(s.data() + at), s.size() - at);
        if (n == 0) return false;
        at += n;
    }
    return true;
}

// Simple case folding of one code point: ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and
// the full-width Latin letters, which covers the names model packs use.
std::uint32_t foldCodePoint(std::uint32_t c)
{
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c < 0x80) return c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Pairs: even upper/odd lower from U+0100 to U+0137, odd upper/even lower from U+0139 to U+0148,
        // even upper/odd lower again from U+014A to U+0177, then odd upper from U+0179.
        const bool oddUpper = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        if (c == 0x178) return 0xFF;
        if (oddUpper ? (c & 1) : !(c & 1)) return c + 1;
        return c;
    }
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2)) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
    return c;
}

void appendUtf8(std::string& out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Folds valid UTF-8.
std::string foldUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t at = 0; at < s.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
        const std::size_t n = utf8SequenceLength(p, s.size() - at);
        std::uint32_t c = p[0];
        if (n == 2) c = ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        else if (n == 3) c = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        else if (n == 4) c = ((p[0] & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        appendUtf8(out, foldCodePoint(c));
        at += n == 0 ? 1 : n;
    }
    return out;
}

std::string foldAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The forms a name may be matched under: its folded UTF-8 form when it is UTF-8, its folded
// decoding from the code page when that works (a Shift-JIS name matches the same name stored
// as UTF-8), and its bytes with ASCII letters folded when neither works.
std::vector<std::string> nameKeys(std::string_view name, const std::string& codePage)
{
    std::vector<std::string> keys;
    if (isValidUtf8(name)) keys.push_back(foldUtf8(name));
    std::string decoded;
    for (const char* charset : {codePage.c_str(), "CP932"}) {
        if (textToUtf8Strict(name, charset, decoded) && isValidUtf8(decoded)) {
            std::string key = foldUtf8(decoded);
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
            break;
        }
    }
    if (keys.empty()) keys.push_back(foldAscii(name));
    return keys;
}

std::string join(const std::string& folder, std::string_view name)
{
    if (folder.empty()) return std::string(name);
    if (folder.back() == '/') return folder + std::string(name);
    return folder + "/" + std::string(name);
}

class Lookup {
public:
    Lookup(const std::string& codePage) : codePage_(codePage), cache_(scopeCache ? *scopeCache : local_) {}

    // The entry of `folder` that `component` means, or "" when none.
    std::string match(const std::string& folder, std::string_view component)
    {
        const Folder& listing = list(folder);
        const std::vector<std::string> wanted = nameKeys(component, codePage_);
        for (const FolderEntry& entry : listing.entries)
            for (const std::string& key : entry.keys)
                if (std::find(wanted.begin(), wanted.end(), key) != wanted.end()) return entry.name;
        return {};
    }

    // Walks components from folder, each taken as written when it exists, else matched.
    bool walk(std::string folder, const std::vector<std::string_view>& components, std::string& found)
    {
        for (std::string_view component : components) {
            std::string next = join(folder, component);
            if (component != "." && component != ".." && !exists(next)) {
                const std::string entry = match(folder, component);
                if (entry.empty()) return false;
                next = join(folder, entry);
            }
            folder = std::move(next);
        }
        if (!exists(folder)) return false;
        found = folder;
        return true;
    }

private:
    const Folder& list(const std::string& folder)
    {
        Folder& f = cache_[codePage_ + '\n' + folder];
        if (f.listed) return f;
        f.listed = true;
        ++listingCount;
        DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
        if (!dir) return f;
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            f.entries.push_back(FolderEntry{std::string(name), nameKeys(name, codePage_)});
        }
        ::closedir(dir);
        std::sort(f.entries.begin(), f.entries.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
        return f;
    }

    std::string codePage_;
    FolderCache local_;
    FolderCache& cache_;
};

std::vector<std::string_view> splitComponents(std::string_view path)
{
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        if (end > at) parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

std::string slashes(std::string_view path)
{
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool climbs(const std::vector<std::string_view>& components)
{
    return std::find(components.begin(), components.end(), std::string_view("..")) != components.end();
}

// The components after a drive ("C:/..." or "C:...") or UNC server ("//server/...") at the start
// of `rest`; false when it is neither.
bool driveTail(std::string_view rest, std::vector<std::string_view>& tail)
{
    if (rest.size() >= 2 && isLetter(rest[0]) && rest[1] == ':') {
        tail = splitComponents(rest.substr(2));
        return true;
    }
    if (rest.size() > 2 && rest[0] == '/' && rest[1] == '/') {
        std::vector<std::string_view> parts = splitComponents(rest.substr(2));
        if (parts.empty()) return false;
        tail.assign(parts.begin() + 1, parts.end());
        return true;
    }
    return false;
}

}  // namespace

namespace {

// Whether `normal` (separators already '/') is a drive or UNC name, itself or after the base
// folder; `tail` gets the components after its drive or server.
bool driveName(const std::string& normal, const FileNameContext& context, std::vector<std::string_view>& tail)
{
    const std::string base = slashes(context.baseDirectory);
    std::string_view rest = normal;
    if (!base.empty() && rest.substr(0, base.size()) == base) rest.remove_prefix(base.size());
    return driveTail(rest, tail) || (rest != std::string_view(normal) && driveTail(normal, tail));
}

std::string resolveUncached(const std::string& written, const FileNameContext& context)
{
    const std::string_view path = written;

    const std::string normal = slashes(path);
    std::vector<std::string_view> tail;
    const bool drive = driveName(normal, context, tail);
    Lookup lookup(context.codePage.empty() ? std::string("CP932") : std::string(context.codePage));
    std::string found;

    // A drive or UNC name stands for a place under the base folder, so it is never walked as
    // a path of its own when its tail climbs: a folder named "C:" would be its way out.
    if (!drive || !climbs(tail)) {
        // 1. Backslashes as separators.
        if (normal != written && exists(normal)) return normal;

        // 2 and 4. Component by component, without regard to case or code page.
        const bool absolute = !normal.empty() && normal[0] == '/' && !(normal.size() > 1 && normal[1] == '/');
        if (lookup.walk(absolute ? "/" : "", splitComponents(normal), found)) return found;
    }

    // 3. A drive or UNC name: its tails under the base folder, longest first.
    if (drive) {
        const std::string start = slashes(context.baseDirectory);
        for (std::size_t first = 0; first < tail.size(); ++first) {
            const std::vector<std::string_view> part(tail.begin() + static_cast<std::ptrdiff_t>(first), tail.end());
            // A tail stands for a place under the base folder; one that climbs would leave it.
            if (climbs(part)) continue;
            if (lookup.walk(start, part, found)) return found;
        }
    }
    return written;
}

}  // namespace

std::string resolveFileName(std::string_view path, const FileNameContext& context)
{
    const std::string written(path);
    // A name with a NUL byte cannot be opened; it stays as written so the caller's open fails.
    if (written.empty() || written.find('\0') != std::string::npos) return written;
    if (!fileNameClimbsOut(written, context) && exists(written)) return written;
    if (!scopeAnswers) return resolveUncached(written, context);
    std::string key(context.codePage);
    key.append(1, '\0').append(context.baseDirectory).append(1, '\0').append(written);
    const auto known = scopeAnswers->find(key);
    if (known != scopeAnswers->end()) return known->second;
    std::string found = resolveUncached(written, context);
    scopeAnswers->emplace(std::move(key), found);
    return found;
}

bool fileNameClimbsOut(std::string_view path, const FileNameContext& context)
{
    std::vector<std::string_view> tail;
    const std::string normal = slashes(path);
    return driveName(normal, context, tail) && climbs(tail);
}

FileNameCacheScope::FileNameCacheScope()
{
    if (scopeDepth++ == 0) {
        scopeCache = std::make_unique<FolderCache>();
        scopeAnswers = std::make_unique<AnswerCache>();
    }
}

FileNameCacheScope::~FileNameCacheScope()
{
    if (--scopeDepth == 0) {
        scopeCache.reset();
        scopeAnswers.reset();
    }
}

long fileNameListingCount() { return listingCount; }

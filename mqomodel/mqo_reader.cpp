// Metasequoia (.mqo) reader: materials, objects, text and binary vertex lists, faces.
// Works line by line on a byte buffer; every count the file declares is checked against the
// lines that really follow before anything is sized by it.
#include "common/console_text.h"
#include "common/file_names.h"
#include "common/file_read.h"
#include "common/setting_values.h"
#include "mqo_scan.h"
#include "mqomodel_internal.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

struct ReadContext {
    MqoLineReader& lines;
    const char* sourceName;
    MqoParsedDocument& document;
};

void warn(ReadContext& ctx, int line, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (mqoLineMayRepeat(format)) consolePrintf("%s:%d: %s\n", fileNameToUtf8(ctx.sourceName).c_str(), line, text);
    ++ctx.document.warnings;
    mqoCountWarning();
}

bool startsWith(std::string_view line, std::string_view word) { return line.substr(0, word.size()) == word; }

// Skips a chunk of the document level whose opening line was just read (Thumbnail, Scene,
// BackImage, MaterialEx2 and its nested materials, chunks of later versions), up to the line
// that closes it.
void skipChunk(ReadContext& ctx, int depth)
{
    const int opened = ctx.lines.lineNumber();
    std::string_view line;
    while (depth > 0 && ctx.lines.next(line)) depth += mqoBraceBalance(line);
    if (depth > 0) warn(ctx, opened, "chunk opened here is not closed before the end of the file");
}

// Skips a nested chunk whose opening line was just read: up to its matching '}' line.
void skipNestedChunk(ReadContext& ctx)
{
    int depth = 1;
    std::string_view line;
    while (depth > 0 && ctx.lines.next(line)) {
        if (mqoHasUnquoted(line, '{')) ++depth;
        if (mqoClosesChunk(line)) --depth;
    }
}

// Reads up to count numbers separated by blanks, as a scan of "%f %f ..." would: stops at the
// first that is not a number. Returns how many were read.
int readNumbers(std::string_view text, float* values, int count)
{
    int k = 0;
    for (; k < count; ++k) {
        size_t used = mqoParseFloat(text, values[k]);
        if (!used) break;
        text.remove_prefix(used);
    }
    return k;
}

int readNumbers(std::string_view text, int32_t* values, int count)
{
    int k = 0;
    for (; k < count; ++k) {
        int value = 0;
        size_t used = mqoParseInt(text, value);
        if (!used) break;
        values[k] = value;
        text.remove_prefix(used);
    }
    return k;
}

// Where the attribute `name` (e.g. "col(") starts as a word of its own: "vcol(1)", which
// comes before col( when vertex colours are on, is another attribute.
size_t findAttribute(std::string_view line, std::string_view name)
{
    for (size_t at = line.find(name); at != std::string_view::npos; at = line.find(name, at + 1)) {
        const unsigned char before = at == 0 ? ' ' : static_cast<unsigned char>(line[at - 1]);
        if (!std::isalnum(before) && before != '_') return at;
    }
    return std::string_view::npos;
}

void parseMaterialLine(ReadContext& ctx, std::string_view line, MqoParsedMaterial& m)
{
    m.line = ctx.lines.lineNumber();
    size_t colAt = findAttribute(line, "col(");
    if (colAt == std::string_view::npos) {
        warn(ctx, m.line, "material without col(): drawn white");
        for (int i = 0; i < 4; ++i) m.col[i] = m.dif[i] = 1.0f;
    } else {
        float col[4] = {0, 0, 0, 0};
        float dif = 0, amb = 0, emi = 0, spc = 0, power = 0;
        int got = mqoScan(line.substr(colAt), "col(%f %f %f %f) dif(%f) amb(%f) emi(%f) spc(%f) power(%f)", &col[0],
                          &col[1], &col[2], &col[3], &dif, &amb, &emi, &spc, &power);
        if (got < 9) warn(ctx, m.line, "material has %d of its 9 colour values; the rest are 0", got);
        for (int i = 0; i < 4; ++i) {
            m.col[i] = col[i];
            m.dif[i] = i < 3 ? dif * col[i] : col[3];
            m.amb[i] = amb * col[i];
            m.emi[i] = emi * col[i];
            m.spc[i] = spc * col[i];
        }
        m.power = power;
    }
    m.useTexture = 0;
    m.textureFile[0] = '\0';
    m.alphaFile[0] = '\0';
    if (!mqoContains(line, "tex(")) return;
    std::string_view name;
    if (!mqoQuotedArgument(line, "tex(", name)) {
        warn(ctx, m.line, "tex( without a closing \") : material drawn without texture");
        return;
    }
    m.useTexture = 1;
    if (mqoCopyName(name, m.textureFile, sizeof m.textureFile))
        warn(ctx, m.line, "texture name longer than %d bytes cut", mqoNameLength - 1);
    if (!mqoContains(line, "aplane(")) return;
    if (!mqoQuotedArgument(line, "aplane(", name)) {
        warn(ctx, m.line, "aplane( without a closing \") : no alpha map");
        return;
    }
    if (mqoCopyName(name, m.alphaFile, sizeof m.alphaFile))
        warn(ctx, m.line, "alpha map name longer than %d bytes cut", mqoNameLength - 1);
}

// The warnings of a list whose lines do not match the count its header declares; each kind
// keeps its own format, so repeated lines are counted per kind.
struct ListCountWarnings {
    const char* moreLines;   // takes the declared count and the lines ignored
    const char* fewerItems;  // takes the declared count and the items kept
};

// Reads the lines of a list up to the line that closes it into an emptied list. takeLine gets
// each line while the list holds fewer than `declared` items (it may keep none); the lines past
// that are counted. Each line of the list takes at least lineBytes (0: unknown), so the file
// bounds the memory reserved for a count it declares.
template <typename List, typename TakeLine>
void readListLines(ReadContext& ctx, List& list, int declared, int headerLine, size_t lineBytes,
                   const ListCountWarnings& words, TakeLine takeLine)
{
    list.clear();
    if (declared < 0) declared = 0;
    if (lineBytes) {
        const size_t bound = ctx.lines.remaining() / lineBytes + 1;
        list.reserve(static_cast<size_t>(declared) < bound ? declared : bound);
    }
    std::string_view line;
    int extra = 0;
    while (ctx.lines.next(line)) {
        if (mqoClosesChunk(line)) break;
        if (static_cast<int>(list.size()) >= declared) {
            ++extra;
            continue;
        }
        takeLine(line);
    }
    if (extra) warn(ctx, headerLine, words.moreLines, declared, extra);
    if (static_cast<int>(list.size()) < declared) warn(ctx, headerLine, words.fewerItems, declared, list.size());
}

void mqoParseMaterials(ReadContext& ctx, int declared, int headerLine)
{
    auto& materials = ctx.document.materials;
    readListLines(ctx, materials, declared, headerLine, 0,
                  {"Material chunk declares %d materials; %d more lines ignored",
                   "Material chunk declares %d materials but holds %zu"},
                  [&](std::string_view line) {
                      materials.emplace_back();
                      std::memset(&materials.back(), 0, sizeof(MqoParsedMaterial));
                      parseMaterialLine(ctx, line, materials.back());
                  });
}

void mqoParseVertexLines(ReadContext& ctx, MqoParsedObject& object, int declared, int headerLine)
{
    auto& vertices = object.vertices;
    // A vertex line takes at least 6 bytes.
    readListLines(
        ctx, vertices, declared, headerLine, 6,
        {"vertex list declares %d vertices; %d more lines ignored", "vertex list declares %d vertices but holds %zu"},
        [&](std::string_view line) {
            float xyz[3] = {0, 0, 0};
            readNumbers(line, xyz, 3);
            vertices.push_back(MqoVec3{xyz[0], xyz[1], xyz[2]});
        });
}

float littleEndianFloat(const char* p)
{
    uint32_t bits;
    std::memcpy(&bits, p, 4);
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Returns the number of vertices taken from the block, or -1 when the block has no Vector line.
int mqoParseVertexBlock(ReadContext& ctx, MqoParsedObject& object, int declared, int headerLine)
{
    auto& vertices = object.vertices;
    vertices.clear();
    if (declared < 0) declared = 0;
    std::string_view line;
    if (!ctx.lines.next(line) || !mqoContains(line, "Vector")) {
        // The vertices stay at the origin; the file bounds how many are made.
        size_t bound = ctx.lines.remaining() + 1;
        vertices.assign(static_cast<size_t>(declared) < bound ? declared : bound, MqoVec3{0, 0, 0});
        warn(ctx, headerLine, "BVertex without a Vector line: its %d vertices stay at the origin", declared);
        return -1;
    }
    int vectorLine = ctx.lines.lineNumber();
    int n = 0, bytes = 0;
    mqoScan(line.substr(line.find("Vector")), "Vector %d [%d]", &n, &bytes);
    if (n < 0) n = 0;
    if (bytes < 0) bytes = 0;
    const char* block = nullptr;
    size_t got = ctx.lines.takeBytes(static_cast<size_t>(bytes), &block);
    size_t fit = got / 12;
    size_t count = static_cast<size_t>(declared);
    if (static_cast<size_t>(n) < count) count = n;
    if (fit < count) count = fit;
    if (n != declared || static_cast<size_t>(bytes) != static_cast<size_t>(n) * 12 || got < static_cast<size_t>(bytes))
        warn(ctx, vectorLine, "BVertex %d with Vector %d [%d] (%zu bytes present): %zu vertices read", declared, n,
             bytes, got, count);
    vertices.resize(count);
    for (size_t i = 0; i < count; ++i) {
        const char* p = block + i * 12;
        vertices[i] = MqoVec3{littleEndianFloat(p), littleEndianFloat(p + 4), littleEndianFloat(p + 8)};
    }
    while (ctx.lines.next(line)) {
        if (mqoClosesChunk(line)) break;
    }
    return static_cast<int>(count);
}

// Reads the V( indices of a face of 5 or more corners into the object's polygon lists. A face
// whose V( holds fewer indices than its corner count is dropped (false).
bool readPolygonCorners(ReadContext& ctx, MqoParsedObject& object, std::string_view line, MqoParsedFace& f)
{
    size_t at = line.find("V(");
    std::string_view rest = at == std::string_view::npos ? std::string_view() : line.substr(at + 2);
    // Every index takes at least two characters, so the line bounds the corner count.
    if (f.cornerCount > static_cast<int>(rest.size() / 2 + 1)) {
        warn(ctx, f.line, "face dropped: V() holds fewer than its %d corners", f.cornerCount);
        return false;
    }
    f.firstCorner = static_cast<int32_t>(object.polygonCorners.size());
    for (int c = 0; c < f.cornerCount; ++c) {
        int index = 0;
        size_t used = mqoParseInt(rest, index);
        if (!used) {
            warn(ctx, f.line, "face dropped: V() holds %d of its %d corners", c, f.cornerCount);
            object.polygonCorners.resize(f.firstCorner);
            return false;
        }
        object.polygonCorners.push_back(index);
        rest.remove_prefix(used);
    }
    object.polygonUVs.resize(object.polygonCorners.size() * 2, 0.0f);
    return true;
}

void readPolygonUVs(MqoParsedObject& object, std::string_view rest, const MqoParsedFace& f)
{
    float* uv = object.polygonUVs.data() + static_cast<size_t>(f.firstCorner) * 2;
    for (int k = 0; k < f.cornerCount * 2; ++k) {
        size_t used = mqoParseFloat(rest, uv[k]);
        if (!used) break;
        rest.remove_prefix(used);
    }
}

void mqoParseFaces(ReadContext& ctx, MqoParsedObject& object, int declared, int headerLine)
{
    auto& faces = object.faces;
    // A face line takes at least 2 bytes.
    readListLines(ctx, faces, declared, headerLine, 2,
                  {"face list declares %d faces; %d more lines ignored", "face list declares %d faces but holds %zu"},
                  [&](std::string_view line) {
                      MqoParsedFace f;
                      std::memset(&f, 0, sizeof f);
                      f.line = ctx.lines.lineNumber();
                      mqoParseInt(line, f.cornerCount);
                      size_t at = line.find("V(");
                      if (at != std::string_view::npos && (f.cornerCount == 3 || f.cornerCount == 4))
                          readNumbers(line.substr(at + 2), f.vertexIndex, f.cornerCount);
                      if (f.cornerCount >= 5 && !readPolygonCorners(ctx, object, line, f)) return;
                      at = line.find("M(");
                      if (at != std::string_view::npos) mqoParseInt(line.substr(at + 2), f.material);
                      at = line.find("UV(");
                      if (at != std::string_view::npos && f.cornerCount >= 5) {
                          readPolygonUVs(object, line.substr(at + 3), f);
                      } else if (at != std::string_view::npos && (f.cornerCount == 3 || f.cornerCount == 4)) {
                          readNumbers(line.substr(at + 3), f.uv, f.cornerCount * 2);
                      }
                      faces.push_back(f);
                  });
}

void mqoParseObject(ReadContext& ctx, MqoParsedObject& object)
{
    std::string_view line;
    while (ctx.lines.next(line)) {
        if (mqoClosesChunk(line)) return;
        int headerLine = ctx.lines.lineNumber();
        bool list = false;
        if (mqoContains(line, "visible ") && mqoScan(line, " visible %d", &object.visible) == 1)
            object.visibleLine = headerLine;
        if (mqoContains(line, "mirror")) {
            mqoScan(line, " mirror %d", &object.mirror);
            mqoScan(line, " mirror_axis %d", &object.mirrorAxis);
            mqoScan(line, " mirror_dis %f", &object.mirrorDistance);
        }
        if (mqoContains(line, "facet ")) mqoScan(line, " facet %f", &object.facet);
        if (mqoContains(line, "vertex ")) {
            int n = 0;
            mqoScan(line, " vertex %d", &n);
            mqoParseVertexLines(ctx, object, n, headerLine);
            list = true;
        }
        if (mqoContains(line, "BVertex")) {
            int n = 0;
            mqoScan(line, " BVertex %d", &n);
            mqoParseVertexBlock(ctx, object, n, headerLine);
            list = true;
        }
        if (mqoContains(line, "face ")) {
            int n = 0;
            mqoScan(line, " face %d", &n);
            mqoParseFaces(ctx, object, n, headerLine);
            list = true;
        }
        // Any other chunk inside the object (vertexattr and the like) is skipped whole, so the
        // object's later lists still belong to it.
        if (!list && mqoHasUnquoted(line, '{')) skipNestedChunk(ctx);
    }
}

// Drops faces whose indices fall outside the object's vertices or the file's materials.
void checkFaces(ReadContext& ctx, MqoParsedObject& object)
{
    const int vertexCount = static_cast<int>(object.vertices.size());
    const int materialCount = static_cast<int>(ctx.document.materials.size());
    const bool hasMaterials = ctx.document.hasMaterials;
    size_t kept = 0;
    for (size_t i = 0; i < object.faces.size(); ++i) {
        const MqoParsedFace& f = object.faces[i];
        bool ok = true;
        if (hasMaterials ? (f.material < 0 || f.material >= materialCount) : f.material != 0) {
            warn(ctx, f.line, "face dropped: material %d outside 0..%d", f.material,
                 hasMaterials ? materialCount - 1 : 0);
            ok = false;
        } else if (f.cornerCount >= 3) {
            for (int c = 0; c < f.cornerCount; ++c) {
                const int32_t index = mqoCornerVertex(object, f, c);
                if (index < 0 || index >= vertexCount) {
                    warn(ctx, f.line, "face dropped: vertex index %d outside 0..%d", index, vertexCount - 1);
                    ok = false;
                    break;
                }
            }
        }
        if (ok) object.faces[kept++] = f;
    }
    object.faces.resize(kept);
}

// Adds the mirrored copies of an object as the modeller shows them: one copy per combination
// of the flagged axes, reflected on those axes, every face repeated with its corners in the
// other order when the copy is reflected an odd number of times (so it faces outward). With
// mirror 2 the copy is joined: corners within mirror_dis of the plane are shared.
void addMirrorCopies(MqoParsedObject& object)
{
    const int axes = object.mirrorAxis & 7;
    if ((object.mirror != 1 && object.mirror != 2) || axes == 0) return;
    const size_t vertexCount = object.vertices.size();
    const size_t faceCount = object.faces.size();
    const float shareWithin = object.mirror == 2 ? std::fabs(object.mirrorDistance) : -1.0f;
    for (int copy = 1; copy < 8; ++copy) {
        if ((copy & axes) != copy) continue;
        const bool flip = std::popcount(static_cast<unsigned>(copy)) % 2 == 1;
        std::vector<int32_t> map(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
            MqoVec3 v = object.vertices[i];
            bool onPlane = true;
            if (copy & 1) {
                onPlane = onPlane && std::fabs(v.x) <= shareWithin;
                v.x = -v.x;
            }
            if (copy & 2) {
                onPlane = onPlane && std::fabs(v.y) <= shareWithin;
                v.y = -v.y;
            }
            if (copy & 4) {
                onPlane = onPlane && std::fabs(v.z) <= shareWithin;
                v.z = -v.z;
            }
            if (onPlane) {
                map[i] = static_cast<int32_t>(i);
            } else {
                map[i] = static_cast<int32_t>(object.vertices.size());
                object.vertices.push_back(v);
            }
        }
        for (size_t k = 0; k < faceCount; ++k) {
            MqoParsedFace f = object.faces[k];
            const int n = f.cornerCount;
            if (n < 3) continue;
            // Corner c of the copy is corner order[c] of the face: V0 stays first, so a quad keeps
            // its V0-V2 split.
            auto order = [&](int c) { return flip && c > 0 ? n - c : c; };
            if (n <= 4) {
                MqoParsedFace m = f;
                for (int c = 0; c < n; ++c) {
                    m.vertexIndex[c] = map[f.vertexIndex[order(c)]];
                    m.uv[c * 2] = f.uv[order(c) * 2];
                    m.uv[c * 2 + 1] = f.uv[order(c) * 2 + 1];
                }
                object.faces.push_back(m);
            } else {
                MqoParsedFace m = f;
                m.firstCorner = static_cast<int32_t>(object.polygonCorners.size());
                for (int c = 0; c < n; ++c)
                    object.polygonCorners.push_back(map[object.polygonCorners[f.firstCorner + order(c)]]);
                object.polygonUVs.resize(object.polygonCorners.size() * 2);
                for (int c = 0; c < n; ++c) {
                    object.polygonUVs[(m.firstCorner + c) * 2] = object.polygonUVs[(f.firstCorner + order(c)) * 2];
                    object.polygonUVs[(m.firstCorner + c) * 2 + 1] =
                        object.polygonUVs[(f.firstCorner + order(c)) * 2 + 1];
                }
                object.faces.push_back(m);
            }
        }
    }
}

void triangulatePolygons(MqoParsedObject& object)
{
    std::vector<MqoVec3> points;
    for (MqoParsedFace& f : object.faces) {
        if (f.cornerCount < 5) continue;
        points.resize(f.cornerCount);
        for (int c = 0; c < f.cornerCount; ++c) points[c] = object.vertices[object.polygonCorners[f.firstCorner + c]];
        f.firstTriangle = static_cast<int32_t>(object.polygonTriangles.size());
        mqoTriangulatePolygon(points.data(), f.cornerCount, object.polygonTriangles);
    }
}

// Objects of earlier documents on this thread whose lists keep their memory: the frames of a
// clip are alike, and filling memory that was used before costs far less than fresh pages.
struct ObjectPool {
    std::vector<MqoParsedObject> objects;
    size_t bytes = 0;
};
thread_local ObjectPool objectPool;
// What the pool may keep at most.
constexpr size_t keptObjectBytes = size_t(64) << 20;

size_t listBytes(const MqoParsedObject& o)
{
    return o.faces.capacity() * sizeof(MqoParsedFace) + o.vertices.capacity() * sizeof(MqoVec3) +
           (o.polygonCorners.capacity() + o.polygonTriangles.capacity()) * sizeof(int32_t) +
           o.polygonUVs.capacity() * sizeof(float);
}

MqoParsedObject freshObject()
{
    MqoParsedObject object;
    if (!objectPool.objects.empty()) {
        object = std::move(objectPool.objects.back());
        objectPool.objects.pop_back();
        objectPool.bytes -= std::min(objectPool.bytes, listBytes(object));
    }
    std::memset(object.name, 0, sizeof object.name);
    object.visible = 0;
    object.visibleLine = 0;
    object.facet = 0;
    object.mirror = 0;
    object.mirrorAxis = 1;
    object.mirrorDistance = 0;
    object.faces.clear();
    object.vertices.clear();
    object.polygonCorners.clear();
    object.polygonUVs.clear();
    object.polygonTriangles.clear();
    return object;
}

}  // namespace

void mqoRecycleDocument(MqoParsedDocument& document)
{
    for (MqoParsedObject& object : document.objects) {
        const size_t bytes = listBytes(object);
        if (bytes == 0 || objectPool.bytes + bytes > keptObjectBytes) continue;
        objectPool.bytes += bytes;
        objectPool.objects.push_back(std::move(object));
    }
    document.objects.clear();
}

std::string mqoCodePageCharset(std::string_view value)
{
    std::string word(value);
    std::string lower;
    for (char c : word) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "utf8" || lower == "utf-8" || lower == "65001") return "UTF-8";
    if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) return "CP" + word;
    return word;
}

void mqoReadDocument(const char* data, size_t size, const char* sourceName, MqoParsedDocument& document)
{
    mqoRecycleDocument(document);
    document = MqoParsedDocument{};
    MqoLineReader lines(data, size);
    ReadContext ctx{lines, sourceName ? sourceName : "", document};
    mqoState().repeatedLines.clear();
    std::string_view line;
    while (lines.next(line)) {
        int count = 0;
        if (startsWith(line, "CodePage")) {
            std::string_view value = line.substr(8);
            size_t b = value.find_first_not_of(" \t");
            if (b != std::string_view::npos) {
                value = value.substr(b);
                value = value.substr(0, value.find_first_of(" \t"));
                document.codePage = mqoCodePageCharset(value);
            }
            continue;
        }
        // Only a chunk header counts: "Material 3 {" but not "MaterialEx2 {" or an object named
        // "Material1".
        if (startsWith(line, "Material") && mqoScan(line, "Material %d", &count) == 1) {
            document.hasMaterials = true;
            mqoParseMaterials(ctx, count, lines.lineNumber());
            continue;
        }
        if (startsWith(line, "Object") && line.size() > 6 && (line[6] == ' ' || line[6] == '\t')) {
            document.objects.push_back(freshObject());
            MqoParsedObject& object = document.objects.back();
            std::string_view rest = line.substr(6);
            size_t b = rest.find_first_not_of(" \t");
            if (b != std::string_view::npos) {
                rest = rest.substr(b);
                rest = rest.substr(0, rest.find_first_of(" \t"));
                if (mqoCopyName(rest, object.name, sizeof object.name))
                    warn(ctx, lines.lineNumber(), "object name longer than %d bytes cut", mqoNameLength - 1);
            }
            mqoParseObject(ctx, object);
            continue;
        }
        // Any other chunk is stepped over whole, whatever its lines hold.
        int depth = mqoBraceBalance(line);
        if (depth > 0) skipChunk(ctx, depth);
    }
    if (document.objects.empty() && !document.hasMaterials) {
        // Nothing was read: say what the file is, by its first line.
        MqoLineReader first(data, size);
        std::string_view head;
        if (!first.next(head)) head = {};
        if (!startsWith(head, "Metasequoia Document")) {
            const std::string shown = shownSettingValue(head.substr(0, 60));
            warn(ctx, 1, "not a Metasequoia document (first line \"%s\"%s): the model is empty", shown.c_str(),
                 head.size() > 60 ? "..." : "");
        }
    }
    for (MqoParsedObject& object : document.objects) {
        checkFaces(ctx, object);
        addMirrorCopies(object);
        triangulatePolygons(object);
    }
    mqoReportRepeatedLines(ctx.sourceName);
}

void mqoSplitDirectory(const char* fileName, char* directory)
{
    const char* slash = std::strrchr(fileName, '/');
    const char* backslash = std::strrchr(fileName, '\\');
    const char* last = slash > backslash ? slash : backslash;
    size_t n = last ? static_cast<size_t>(last - fileName) + 1 : 0;
    if (n > static_cast<size_t>(mqoPathLength - 1)) n = mqoPathLength - 1;
    std::memcpy(directory, fileName, n);
    directory[n] = '\0';
}

void mqoJoinTexturePath(const char* directory, const char* name, char* path)
{
    // A drive name (C:\tex\a.bmp) is joined too: the name resolver looks for its tail under
    // the model's folder, never in the current one.
    std::snprintf(path, mqoPathLength, "%s%s", directory, name);
}

MqoModelScope::MqoModelScope(const char* fileName, const std::string& codePage)
{
    mqoSplitDirectory(fileName, directory_);
    MqoLibraryState& state = mqoState();
    state.modelFolder = directory_;
    state.modelCodePage = codePage;
    state.explainedTextures.clear();
}

MqoModelScope::~MqoModelScope()
{
    MqoLibraryState& state = mqoState();
    state.modelFolder.clear();
    state.modelCodePage = "CP932";
}

void MqoModelScope::makeTextures(std::vector<MqoParsedMaterial>& materials,
                                 const std::function<uint32_t(char* texturePath, char* alphaPath)>& make) const
{
    for (MqoParsedMaterial& m : materials) {
        if (!m.useTexture) continue;
        char texturePath[mqoPathLength];
        char alphaPath[mqoPathLength];
        mqoJoinTexturePath(directory_, m.textureFile, texturePath);
        const bool hasAlpha = m.alphaFile[0] != '\0';
        if (hasAlpha) mqoJoinTexturePath(directory_, m.alphaFile, alphaPath);
        m.textureName = make(texturePath, hasAlpha ? alphaPath : nullptr);
    }
}

namespace {

// Says why a model file could not be read, in the model library's words.
bool mqoReadFailed(const char* fileName, const FileReadFailure& why, Failure& failure)
{
    if (!why.failed()) return false;
    std::string reason;
    if (why.step == FileReadFailure::Step::open) reason = std::string("cannot open (") + std::strerror(why.error) + ")";
    else if (why.step == FileReadFailure::Step::read && why.error != ENOMEM)
        reason = std::string("cannot read (") + std::strerror(why.error) + ")";
    else reason = "cannot read (" + why.text() + ")";
    failure.set(mqoModelFileWhat, fileName, std::move(reason));
    return true;
}

}  // namespace

bool mqoReadWholeFile(const char* fileName, std::vector<uint8_t>& bytes, Failure& failure)
{
    return !mqoReadFailed(fileName, readFileBytes(fileName, bytes), failure);
}

namespace {

// The memory the model files of this thread are read into, kept from one load to the next:
// writing into fresh pages costs several times the copy from the page cache (each new page
// is a fault, and in a virtual machine the host's as well), so the frames of a clip reuse it.
struct ReadArea {
    ReadBuffer buffer;
    bool inUse = false;
};
thread_local ReadArea readArea;
// Areas larger than this are given back after each load.
constexpr size_t keptReadArea = size_t(128) << 20;

}  // namespace

MqoFileBuffer::~MqoFileBuffer() { release(); }

void MqoFileBuffer::release()
{
    if (borrowed_) {
        readArea.inUse = false;
        if (readArea.buffer.capacity() > keptReadArea) readArea.buffer.free();
        borrowed_ = false;
    }
    own_.free();
    data_ = nullptr;
    size_ = 0;
}

bool MqoFileBuffer::read(const char* fileName, Failure& failure)
{
    release();
    // A load inside a load (none today) reads into memory of its own.
    ReadBuffer* buffer = &own_;
    if (!readArea.inUse) {
        readArea.inUse = true;
        borrowed_ = true;
        buffer = &readArea.buffer;
    }
    if (mqoReadFailed(fileName, readFileBytes(fileName, *buffer, {mqoMaxModelFileBytes, OverLimit::refuse}), failure)) {
        release();
        return false;
    }
    data_ = buffer->data();
    size_ = buffer->size();
    return true;
}

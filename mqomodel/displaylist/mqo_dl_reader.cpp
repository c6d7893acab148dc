/*
 * Turns the text and binary chunks of a model file held in memory into a Document of materials and
 * objects. WordReader cuts the buffer into blank-separated words, and readDocument walks them
 * once, handing each known chunk to a reader that consumes it through its closing brace. Every
 * helper advances the same cursor, so a chunk that is not wanted must still be read or stepped
 * over for the next keyword to be found. Mirror settings are only noted during the walk. The
 * copies they ask for are appended at the end, when each object's vertices and faces are complete.
 */
#include "mqo_dl_internal.h"
#include "mqo_scan.h"
#include "mqomodel_internal.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace mqodl {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Cursor over a buffer that it does not own. The words from next are views into that buffer, while
// group returns an owned string because it puts the parts together with single spaces.
class WordReader {
public:
    WordReader(const char* data, size_t size) : data_(data), size_(size) {}

    bool next(std::string_view& word)
    {
        if (peeked_) {
            peeked_ = false;
            word = peek_;
            return true;
        }
        while (pos_ < size_ && isBlank(data_[pos_])) ++pos_;
        if (pos_ >= size_) return false;
        size_t start = pos_;
        while (pos_ < size_ && !isBlank(data_[pos_])) ++pos_;
        // A word is never empty here, since the scan stopped on a non-blank character. Callers
        // rely on that when they look at word[0] unchecked.
        word = std::string_view(data_ + start, pos_ - start);
        return true;
    }
    bool peek(std::string_view& word)
    {
        if (!peeked_) {
            if (!next(peek_)) return false;
            peeked_ = true;
        }
        word = peek_;
        return true;
    }
    // The first word and the following ones up to the one that holds close, joined by spaces.
    std::string group(std::string_view first, std::string_view close)
    {
        // A first word that already holds close is returned alone, and at the end of the data the
        // text collected so far is returned. For example, the words V(0, 1 and 2) come back as
        // "V(0 1 2)".
        std::string text(first);
        std::string_view word;
        while (text.find(close) == std::string::npos && next(word)) {
            text += ' ';
            text.append(word);
        }
        return text;
    }
    // Skips the rest of the current line and then count raw bytes; returns the bytes.
    std::string_view rawBlock(size_t count)
    {
        peeked_ = false;
        while (pos_ < size_ && data_[pos_] != '\n') ++pos_;
        if (pos_ < size_) ++pos_;
        // Comparing with what is left, instead of adding count to pos_, keeps a huge count from
        // wrapping. The block is simply shorter when the data ends early.
        size_t n = count < size_ - pos_ ? count : size_ - pos_;
        std::string_view block(data_ + pos_, n);
        pos_ += n;
        return block;
    }

private:
    const char* data_;
    size_t size_;
    size_t pos_ = 0;
    bool peeked_ = false;
    std::string_view peek_;
};

// substr clamps to the word's length, so a word shorter than the prefix compares unequal.
bool startsWith(std::string_view word, std::string_view prefix) { return word.substr(0, prefix.size()) == prefix; }

bool isNumberStart(std::string_view word)
{
    return !word.empty() && ((word[0] >= '0' && word[0] <= '9') || word[0] == '-' || word[0] == '+');
}

int toInt(std::string_view word)
{
    int v = 0;
    mqoParseInt(word, v);
    return v;
}

// Every material parameter is consumed even when current is null, so materials beyond maxMaterials
// are dropped without upsetting the words that follow them.
void readMaterials(WordReader& words, Document& document)
{
    std::string_view word;
    while (words.next(word) && word != "{") {}
    Material* current = nullptr;
    while (words.next(word)) {
        // A quoted word is exempt from the closing test, so a brace inside a material name does
        // not end the chunk.
        if (word[0] != '"' && mqoClosesChunk(word)) break;
        if (word[0] == '"') {
            if (word.size() < 2 || word.back() != '"') words.group(word, "\"");  // a name with spaces
            if (static_cast<int>(document.materials.size()) < maxMaterials) {
                document.materials.emplace_back();
                // Taken again after each emplace_back, because growing the vector may move the
                // earlier materials.
                current = &document.materials.back();
            } else {
                current = nullptr;
            }
            continue;
        }
        if (startsWith(word, "shader(")) {
            if (current) mqoScan(word, "shader(%d)", &current->shader);
        } else if (startsWith(word, "col(")) {
            std::string text = words.group(word, ")");
            if (current)
                mqoScan(text, "col(%lf %lf %lf %lf)", &current->col[0], &current->col[1], &current->col[2],
                        &current->col[3]);
        } else if (startsWith(word, "tex(") || startsWith(word, "aplane(")) {
            bool isTexture = startsWith(word, "tex(");
            // The end marker is the quote with the bracket, so a bracket inside the file name does
            // not stop the group: tex("a(1) b.png") is gathered from both of its words.
            std::string text = words.group(word, "\")");
            std::string_view name;
            if (current && mqoQuotedArgument(text, isTexture ? "tex(" : "aplane(", name)) {
                if (isTexture) {
                    current->useTexture = true;
                    current->textureFile = std::string(name.substr(0, 255));
                } else {
                    current->alphaFile = std::string(name.substr(0, 255));
                }
            }
        } else if (word.find('(') != std::string_view::npos && word.find(')') == std::string_view::npos) {
            words.group(word, ")");
        }
    }
    // aplane( without tex( is ignored.
    for (Material& m : document.materials)
        if (!m.useTexture) m.alphaFile.clear();
}

// Gathers numbers in threes, and a last group of one or two is dropped. A null object still has
// its chunk read to the brace, which is how hidden objects are passed over.
void readVertices(WordReader& words, Object* object)
{
    std::string_view word;
    while (words.next(word) && word != "{") {}
    double xyz[3];
    int k = 0;
    while (words.next(word)) {
        if (word.find('}') != std::string_view::npos) break;
        double v = 0;
        mqoParseDouble(word, v);
        xyz[k++] = v;
        if (k == 3) {
            k = 0;
            // The list is flat, three doubles per vertex, hence the limit times 3.
            if (object && object->vertices.size() < static_cast<size_t>(maxListEntries) * 3)
                object->vertices.insert(object->vertices.end(), xyz, xyz + 3);
        }
    }
}

// Binary counterpart of readVertices: the word Vector, a vertex count, a byte count in square
// brackets, then raw floats starting on the next line.
void readVertexBlock(WordReader& words, Object* object)
{
    std::string_view word;
    while (words.next(word) && word != "{") {}
    if (!words.next(word) || word != "Vector") {
        // No vector data: skip to the end of the chunk.
        while (word.find('}') == std::string_view::npos && words.next(word)) {}
        return;
    }
    int n = 0, bytes = 0;
    words.next(word);
    n = toInt(word);
    words.next(word);
    mqoScan(word, "[%d]", &bytes);
    // A negative count converted to size_t would become enormous and make rawBlock swallow the
    // rest of the file.
    if (bytes < 0) bytes = 0;
    std::string_view block = words.rawBlock(static_cast<size_t>(bytes));
    // Twelve bytes are three 4-byte floats. The smallest of the stated count, the vertices that
    // fit in the block and maxListEntries wins: a count of 10 with 96 bytes gives 8 vertices.
    size_t count = block.size() / 12;
    if (n >= 0 && static_cast<size_t>(n) < count) count = n;
    if (count > static_cast<size_t>(maxListEntries)) count = maxListEntries;
    for (size_t i = 0; object && i < count * 3; ++i) {
        float f;
        // Copied bytewise because the block may start at any address, not just one aligned for
        // float.
        std::memcpy(&f, block.data() + i * 4, 4);
        object->vertices.push_back(f);
    }
    while (words.next(word) && word.find('}') == std::string_view::npos) {}
}

// A face has no end mark, so it stays open in face until the next corner count or the end of the
// chunk, and finish then stores it. At least four index slots and eight uv values are present,
// zero where the file gives none.
void readFaces(WordReader& words, Object* object)
{
    std::string_view word;
    while (words.next(word) && word != "{") {}
    Face face;
    face.vertexIndex.assign(4, 0);
    face.uv.assign(8, 0.0);
    bool open = false;
    auto finish = [&]() {
        // A face of 5+ corners is kept only with all its corners.
        const bool whole = face.cornerCount <= 4 || static_cast<int>(face.vertexIndex.size()) == face.cornerCount;
        if (open && whole && object && object->faces.size() < static_cast<size_t>(maxListEntries)) {
            // Two uv values per index slot are guaranteed here, and addMirrorCopies reads them
            // without a check.
            face.uv.resize(std::max<size_t>(8, face.vertexIndex.size() * 2), 0.0);
            object->faces.push_back(face);
        }
        open = false;
    };
    while (words.next(word)) {
        if (word.find('}') != std::string_view::npos) break;
        if (isNumberStart(word)) {
            finish();
            face = Face{};
            face.cornerCount = toInt(word);
            face.vertexIndex.assign(4, 0);
            face.uv.assign(8, 0.0);
            open = true;
        } else if (startsWith(word, "V(")) {
            std::string text = words.group(word, ")");
            std::string_view rest = std::string_view(text).substr(2);
            for (int c = 0; c < face.cornerCount; ++c) {
                int index = 0;
                size_t used = mqoParseInt(rest, index);
                if (!used) break;
                // The first four indices overwrite the prepared slots and later ones are appended,
                // so the list length equals cornerCount only when a larger face has all its
                // indices.
                if (c < 4) face.vertexIndex[c] = index;
                else face.vertexIndex.push_back(index);
                rest = rest.substr(used);
            }
        } else if (startsWith(word, "M(")) {
            std::string text = words.group(word, ")");
            mqoScan(text, "M(%d)", &face.material);
        } else if (startsWith(word, "UV(")) {
            std::string text = words.group(word, ")");
            std::string_view rest = std::string_view(text).substr(3);
            // Counted in long long because twice a large cornerCount would overflow an int.
            for (long long c = 0; c < 2LL * face.cornerCount; ++c) {
                double value = 0;
                size_t used = mqoParseDouble(rest, value);
                if (!used) break;
                if (c < static_cast<long long>(face.uv.size())) face.uv[c] = value;
                else face.uv.push_back(value);
                rest = rest.substr(used);
            }
        } else if (word.find('(') != std::string_view::npos && word.find(')') == std::string_view::npos) {
            // Swallowing an unknown parameter whole matters here: the inner 2 of something like
            // X(1 2 3) would otherwise look like the corner count of a new face.
            words.group(word, ")");
        }
    }
    finish();
}

// Steps over a chunk whose "{" was just read, up to the "}" that closes it.
void skipChunk(WordReader& words)
{
    int depth = 1;
    std::string_view word;
    while (depth > 0 && words.next(word)) {
        // Braces in a quoted word are text and must not change the depth.
        if (word[0] == '"') continue;
        depth += mqoBraceBalance(word);
    }
}

// The mirrored copies of an object: one per combination of the flagged axes, faces turned
// around when the copy is reflected an odd number of times; mirror 2 shares the corners on
// the plane.
void addMirrorCopies(Object& object)
{
    const int axes = object.mirrorAxis & 7;
    if ((object.mirror != 1 && object.mirror != 2) || axes == 0) return;
    // Both counts are fixed before anything is appended, so each copy is made from the original
    // geometry and never from an earlier copy.
    const size_t vertexCount = object.vertices.size() / 3;
    const size_t faceCount = object.faces.size();
    // With mirror 1 the limit is -1, which no absolute value can meet, so every vertex is
    // duplicated.
    const double shareWithin = object.mirror == 2 ? std::fabs(object.mirrorDistance) : -1.0;
    for (int copy = 1; copy < 8; ++copy) {
        // Keeps only the subsets of the flagged axes. For axes 5 (bits 1 and 4) the copies are 1,
        // 4 and 5, and copy 5, reflected twice, keeps its winding.
        if ((copy & axes) != copy) continue;
        const bool flip = std::popcount(static_cast<unsigned>(copy)) % 2 == 1;
        std::vector<int> map(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i) {
            double v[3] = {object.vertices[i * 3], object.vertices[i * 3 + 1], object.vertices[i * 3 + 2]};
            bool onPlane = true;
            for (int axis = 0; axis < 3; ++axis) {
                if (!(copy & (1 << axis))) continue;
                // A vertex is shared only if it lies within the limit on every axis this copy
                // reflects.
                onPlane = onPlane && std::fabs(v[axis]) <= shareWithin;
                v[axis] = -v[axis];
            }
            if (onPlane) {
                map[i] = static_cast<int>(i);
            } else {
                map[i] = static_cast<int>(object.vertices.size() / 3);
                object.vertices.insert(object.vertices.end(), v, v + 3);
            }
        }
        for (size_t k = 0; k < faceCount; ++k) {
            const Face& f = object.faces[k];
            const int n = std::min(f.cornerCount, static_cast<int>(f.vertexIndex.size()));
            if (n < 3) continue;
            Face m = f;
            for (int c = 0; c < n; ++c) {
                // Corner 0 stays and the others run backwards: a quadrilateral 0 1 2 3 becomes 0 3
                // 2 1. The uv pairs move with their corners.
                const int from = flip && c > 0 ? n - c : c;
                const int index = f.vertexIndex[from];
                // An index outside the original vertices becomes -1 instead of reading past the
                // map.
                m.vertexIndex[c] = index >= 0 && static_cast<size_t>(index) < vertexCount ? map[index] : -1;
                m.uv[c * 2] = f.uv[from * 2];
                m.uv[c * 2 + 1] = f.uv[from * 2 + 1];
            }
            // Appending may move the list and leave f dangling, so this comes last and f is
            // fetched anew for each k.
            object.faces.push_back(std::move(m));
        }
    }
}

}  // namespace

// Any earlier content of document is replaced. The visible state is kept in skipping until another
// visible line changes it, so it carries over into later objects and also decides whether a
// Material chunk is kept.
void readDocument(const char* data, size_t size, const char* sourceName, Document& document)
{
    (void)sourceName;
    document = Document{};
    WordReader words(data, size);
    std::string_view word;
    bool skipping = false;
    bool objectOpening = false;
    Object* object = nullptr;
    while (words.next(word)) {
        if (word == "{") {
            // The object's own brace opens it; any other chunk is stepped over whole.
            if (objectOpening) objectOpening = false;
            else skipChunk(words);
            continue;
        }
        if (word == "CodePage") {
            std::string_view value;
            if (words.next(value)) document.codePage = mqoCodePageCharset(value);
        } else if (word == "mirror" || word == "mirror_axis" || word == "mirror_dis") {
            std::string_view value;
            // The value is consumed even before the first object, where there is nothing to store
            // it in.
            if (words.next(value) && object) {
                if (word == "mirror") object->mirror = toInt(value);
                if (word == "mirror_axis") object->mirrorAxis = toInt(value);
                if (word == "mirror_dis") mqoParseDouble(value, object->mirrorDistance);
            }
        } else if (word == "visible") {
            std::string_view value;
            if (words.next(value)) skipping = toInt(value) == 0;
        } else if (word == "Material") {
            if (skipping) {
                Document ignored;
                readMaterials(words, ignored);
            } else {
                readMaterials(words, document);
            }
        } else if (word == "Object") {
            document.objects.emplace_back();
            object = &document.objects.back();
            // The name is not stored. Its words fall through the loop until the object's brace
            // arrives.
            objectOpening = true;
        } else if (word == "vertex") {
            readVertices(words, skipping ? nullptr : object);
        } else if (word == "BVertex") {
            readVertexBlock(words, skipping ? nullptr : object);
        } else if (word == "face") {
            readFaces(words, skipping ? nullptr : object);
        }
    }
    // Waiting until the whole file is read makes the order of mirror lines and vertex or face
    // chunks within an object irrelevant.
    for (Object& o : document.objects) addMirrorCopies(o);
}

}  // namespace mqodl

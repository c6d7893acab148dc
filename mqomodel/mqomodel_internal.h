// Internals of the model library shared by its source files, its tests, fuzzers and tools.
// Not for the viewer: it uses mqomodel.h only.
#pragma once

#include "common/failure.h"
#include "common/file_names.h"
#include "common/file_read.h"
#include "mqomodel/mqomodel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Size of the name fields of a parsed material (names are cut to 255 bytes).
constexpr int mqoNameLength = 256;
// Size of the joined texture paths kept by the pool (cut to 259 bytes).
constexpr int mqoPathLength = 260;
// Slots of the texture pool.
constexpr int mqoTexturePoolSize = 100;
// Texture name of a texture that could not be made.
constexpr uint32_t mqoNoTexture = 0xFFFFFFFFu;
// The library's name in its console messages.
constexpr const char* mqoSourceName = "mqomodel/mqotexture";

struct MqoVec3 {
    float x, y, z;
};

struct MqoParsedMaterial {
    float col[4];  // r, g, b, a as written
    float dif[4];  // dif x col.rgb, col.a
    float amb[4];  // amb x col
    float emi[4];  // emi x col
    float spc[4];  // spc x col
    float power;
    int32_t useTexture;
    char textureFile[mqoNameLength];
    char alphaFile[mqoNameLength];
    uint32_t textureName;  // 0: none; mqoNoTexture: could not be made
    int32_t line;          // 1-based line of the material in its file
};

struct MqoParsedFace {
    int32_t cornerCount;
    int32_t material;
    int32_t vertexIndex[4];  // faces of 3 and 4 corners
    float uv[8];
    int32_t line;           // 1-based line of the face in its file
    int32_t firstCorner;    // 5+ corners: first entry in the object's polygonCorners/polygonUVs
    int32_t firstTriangle;  // 5+ corners: first entry in the object's polygonTriangles
};

struct MqoParsedObject {
    char name[mqoNameLength];  // word after "Object ", quotes kept
    int32_t visible = 0;
    int32_t visibleLine = 0;   // 1-based line of the visible value; 0 when the object has none
    float facet = 0;           // radians, compared with corner angles as is
    int32_t mirror = 0;        // 0 none, 1 mirrored copy apart, 2 copy joined on the mirror plane
    int32_t mirrorAxis = 1;    // bit 1 X, 2 Y, 4 Z
    float mirrorDistance = 0;  // model units: corners this near the plane are shared (mirror 2)
    std::vector<MqoParsedFace> faces;
    std::vector<MqoVec3> vertices;
    // Faces of 5 or more corners keep their corners here.
    std::vector<int32_t> polygonCorners;    // vertex indices
    std::vector<float> polygonUVs;          // u, v per corner
    std::vector<int32_t> polygonTriangles;  // corner numbers 0..n-1, three per triangle, n - 2 triangles
};

// The triangles of a face as corner numbers, three per triangle (quads split along V0-V2).
// Returns the number of triangles: 0 for faces of fewer than 3 corners.
inline int mqoFaceTriangles(const MqoParsedObject& object, const MqoParsedFace& face, const int32_t** corners)
{
    static const int32_t triangle[3] = {0, 1, 2};
    static const int32_t quad[6] = {0, 1, 2, 0, 2, 3};
    if (face.cornerCount == 3) {
        *corners = triangle;
        return 1;
    }
    if (face.cornerCount == 4) {
        *corners = quad;
        return 2;
    }
    if (face.cornerCount >= 5) {
        *corners = object.polygonTriangles.data() + face.firstTriangle;
        return face.cornerCount - 2;
    }
    return 0;
}
inline int32_t mqoCornerVertex(const MqoParsedObject& object, const MqoParsedFace& face, int corner)
{
    return face.cornerCount <= 4 ? face.vertexIndex[corner] : object.polygonCorners[face.firstCorner + corner];
}
inline const float* mqoCornerUV(const MqoParsedObject& object, const MqoParsedFace& face, int corner)
{
    return face.cornerCount <= 4 ? face.uv + corner * 2 : object.polygonUVs.data() + (face.firstCorner + corner) * 2;
}

// Appends count - 2 triangles (corner numbers, in the face's winding) of the polygon: ear
// clipping in the polygon's plane, a fan when it has no plane (all corners on a line).
void mqoTriangulatePolygon(const MqoVec3* points, int count, std::vector<int32_t>& triangles);
// The iconv name for a CodePage value: "932" -> "CP932", "utf8" -> "UTF-8", other words as they are.
std::string mqoCodePageCharset(std::string_view value);

// Everything read from one file before the meshes are built.
struct MqoParsedDocument {
    bool hasMaterials = false;  // the file had a Material chunk
    std::vector<MqoParsedMaterial> materials;
    std::vector<MqoParsedObject> objects;  // in file order, not limited to mqoMaxObjects
    int warnings = 0;
    std::string codePage = "CP932";  // iconv name of the encoding of names (the CodePage line)
};

// --- Reader -----------------------------------------------------------------------------------

// The one reader of both forms of the library: each form builds from the records it gives.
// Reads a document from bytes. sourceName names the file in warnings ("name:line: ...").
// Never fails: bad input gives warnings and a smaller document. Faces that name a vertex or a
// material that is not there are dropped with a warning; mirrored objects get their copies;
// faces of 5 or more corners their triangles.
void mqoReadDocument(const char* data, size_t size, const char* sourceName, MqoParsedDocument& document);
// Gives the memory of the document's object lists to the next documents read on this thread
// (the document is left without objects).
void mqoRecycleDocument(MqoParsedDocument& document);

// While it lives, the library builds the model read from fileName: texture names are looked up
// in its folder and read in the code page of its names, and folder listings are kept.
class MqoModelScope {
public:
    MqoModelScope(const char* fileName, const std::string& codePage);
    ~MqoModelScope();
    MqoModelScope(const MqoModelScope&) = delete;
    MqoModelScope& operator=(const MqoModelScope&) = delete;
    // Gives every textured material its texture name: make gets the texture path and the
    // alpha-map path (null when none), both joined to the model's folder.
    void makeTextures(std::vector<MqoParsedMaterial>& materials,
                      const std::function<uint32_t(char* texturePath, char* alphaPath)>& make) const;

private:
    char directory_[mqoPathLength];
    FileNameCacheScope listings_;
};

// directory: the name up to and including its last '/' or '\\' (empty when none), at most
// mqoPathLength - 1 bytes.
void mqoSplitDirectory(const char* fileName, char* directory);
// Joins a texture name to the model directory (drive names too); result cut to mqoPathLength-1.
void mqoJoinTexturePath(const char* directory, const char* name, char* path);

// What a failed load names in the library's failure record.
constexpr const char* mqoModelFileWhat = "model file";
// Fills the library's failure record of a load that cannot start (reason as given) and returns -1.
int mqoLoadRefused(const char* fileName, const char* reason);

// Largest model file read (bytes).
constexpr std::size_t mqoMaxModelFileBytes = std::size_t(1) << 30;

// Reads a whole file into memory. False when it cannot be opened or read; failure then says
// which, with the system's reason ("cannot open (No such file or directory)").
bool mqoReadWholeFile(const char* fileName, std::vector<uint8_t>& bytes, Failure& failure);

// The bytes of a whole file, read at page-cache speed (the model files, which can be tens of MB).
class MqoFileBuffer {
public:
    MqoFileBuffer() = default;
    ~MqoFileBuffer();
    MqoFileBuffer(const MqoFileBuffer&) = delete;
    MqoFileBuffer& operator=(const MqoFileBuffer&) = delete;
    // False when the file cannot be opened or read; the buffer is then empty and failure says
    // which, with the system's reason.
    bool read(const char* fileName, Failure& failure);
    const char* data() const { return data_ ? data_ : ""; }
    size_t size() const { return size_; }

private:
    void release();
    ReadBuffer own_;         // used when the thread's read area is taken
    bool borrowed_ = false;  // the bytes are in the thread's read area
    const char* data_ = nullptr;
    size_t size_ = 0;
};

// --- Meshes: the vertex-array form's builder ---------------------------------------------------

// Reads a document from bytes and builds it into model (steps after reading: textures through the
// pool when loadTextures, normals, meshes). fileName is used for the texture directory and warnings.
// Returns 1.
int mqoParseBuffer(MqoModel* model, const char* data, size_t size, const char* fileName, double scale, int alpha,
                   bool loadTextures);
// Reads the file into model. Returns 1 when it was read, 0 when it could not be read (the
// library's failure record then says why).
int mqoParseFile(MqoModel* model, const char* fileName, double scale, int alpha);

// Unit normal of (p0 - p1) x (p2 - p1); (0, 0, 0) for a face without area.
MqoVec3 mqoFaceNormal(const MqoVec3& p0, const MqoVec3& p1, const MqoVec3& p2);
// One unit normal per vertex (zero for vertices used by no face with area).
std::vector<MqoVec3> mqoSmoothNormals(const MqoParsedObject& object);
// Appends the object to the model. materials may be null (materialCount 0). Faces must have been
// checked: indices inside the vertex and material ranges.
void mqoAddObject(MqoModel* model, const MqoParsedObject& object, const MqoVec3* normals,
                  const MqoParsedMaterial* materials, int materialCount, double scale, int alpha);
// Fills one mesh (vertexCount and the vertex array already allocated) from the faces of material
// materialIndex.
void mqoFillMesh(MqoMesh* mesh, int materialIndex, const MqoParsedObject& object, const MqoVec3* normals,
                 const float colorSource[4], double scale, int alpha);
// Draws one model at the current modelview matrix with model alpha `alpha` (0..255).
void mqoDrawModel(const MqoModel* model, std::uint8_t alpha);
// Releases the meshes of one model (it then draws nothing; objectCount is kept).
void mqoReleaseModel(MqoModel* model);

// --- Library state ----------------------------------------------------------------------------

struct MqoLibraryState {
    bool started = false;
    bool vertexBuffersSupported = false;
    // Tests and tools set this before mqoStartup to draw from client arrays even when the
    // extension is present.
    bool forceClientArrays = false;
    int startupCount = 0;  // how often the start-up ran
    void (*genBuffers)(int, unsigned int*) = nullptr;
    void (*bindBuffer)(unsigned int, unsigned int) = nullptr;
    void (*bufferData)(unsigned int, ptrdiff_t, const void*, unsigned int) = nullptr;
    void (*deleteBuffers)(int, const unsigned int*) = nullptr;
    MqoLoadStats lastLoad{};
    Failure lastFailure;  // why the last mqoLoadFrame of either form failed; cleared by a success
    // The model being loaded: the folder its texture names are relative to and the iconv name
    // of the encoding of its names (its CodePage line; CP932 without one).
    std::string modelFolder;
    std::string modelCodePage = "CP932";
    // Texture names whose failure has been explained during the current model's load.
    std::set<std::string> explainedTextures;
    // How often each kind of warning line (by its format) came up in the current step of a
    // load; past mqoRepeatedLinesShown the lines are only counted.
    std::map<std::string, int> repeatedLines;
};
// Lines of one kind printed per step of a load before the rest are only counted.
constexpr int mqoRepeatedLinesShown = 5;
// True while a line of this kind (its format) may still be printed in this step of the load.
bool mqoLineMayRepeat(const char* format);
// One line per kind of warning that was cut short ("... N more like it"), then a fresh count.
void mqoReportRepeatedLines(const char* sourceName);
MqoLibraryState& mqoState();
// The vertex buffer check of the start-up (needs a current GL context).
void mqoCheckVertexBuffers();
// True when the extension list holds name as a whole word.
bool mqoHasExtension(const char* extensions, const char* name);
// Counts a warning of the current load.
void mqoCountWarning();

// --- Textures ---------------------------------------------------------------------------------

struct MqoTextureSlot {
    uint32_t textureName;
    int32_t size;    // width in pixels
    int32_t height;  // height in pixels
    char textureFile[mqoPathLength];
    char alphaFile[mqoPathLength];
    uint8_t alpha;
};

// Texture for (textureFile, alphaFile, alpha) from the pool, decoding and uploading it when new.
// alphaFile may be null. The names may get their last three characters rewritten to "bmp".
// Returns the texture name, or mqoNoTexture.
uint32_t mqoSetTexturePool(char* textureFile, char* alphaFile, int alpha);
// Decodes texture and alpha map into a malloc'ed RGBA buffer (top row first); the caller frees it.
// *side gets the width (-1 on failure); *height, when given, the height.
// strictBmp: only 24-bit uncompressed BMPs are read (the display-list form).
uint8_t* mqoDecodeTextureImage(char* textureFile, char* alphaFile, int alpha, int* side, int* height = nullptr,
                               bool strictBmp = false);
// Deletes every pooled texture and empties the pool.
void mqoFreeTexturePool();
// Empties the pool without touching GL (the start-up).
void mqoResetTexturePool();
int mqoTexturePoolCount();
const MqoTextureSlot* mqoTexturePoolSlots();

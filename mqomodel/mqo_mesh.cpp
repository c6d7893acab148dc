// Mesh building (normals, per-material triangle lists, vertex buffers) and drawing of one frame.
#include "common/console_text.h"
#include "common/cp932_text.h"
#include "common/expect.h"
#include "mqomodel_internal.h"

// Turns a parsed model file into triangle lists, one per material in each object, and draws and
// frees them. mqoParseFile hands the file's bytes to mqoParseBuffer, which reads the document,
// makes the textures and then, object by object, smooths the normals and lets mqoAddObject
// allocate meshes that mqoFillMesh fills. The load counters, the last failure and the vertex
// buffer entry points are shared through mqoState. mqoCheckVertexBuffers has to run with a current
// GL context before models are built, and its result must stay the same until they are drawn and
// released, because both steps trust that flag.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The function-local static is constructed on the first call, so the state is ready even for code
// that runs during static initialisation.
MqoLibraryState& mqoState()
{
    static MqoLibraryState state;
    return state;
}

void mqoCountWarning() { ++mqoState().lastLoad.warnings; }

// Counts the call before comparing, so the first mqoRepeatedLinesShown calls with one format text
// return true and later ones false. The count goes on rising while lines are held back;
// mqoReportRepeatedLines needs it to tell how many were hidden.
bool mqoLineMayRepeat(const char* format) { return ++mqoState().repeatedLines[format] <= mqoRepeatedLinesShown; }

void mqoReportRepeatedLines(const char* sourceName)
{
    MqoLibraryState& state = mqoState();
    // With a limit of 3 and a count of 10, the line reports 7 more warnings. Formats that stayed
    // within the limit print nothing.
    for (const auto& [format, count] : state.repeatedLines)
        if (count > mqoRepeatedLinesShown)
            consolePrintf("%s: %d more warnings like the last one not shown (\"%s\")\n",
                          fileNameToUtf8(sourceName ? sourceName : "").c_str(), count - mqoRepeatedLinesShown,
                          format.c_str());
    // Without this the next file would start with its warnings already used up.
    state.repeatedLines.clear();
}

// Looks for name as a whole word in the space-separated list. A plain strstr would also accept a
// longer name that merely begins with it, such as GL_ARB_vertex_buffer_object when asked for
// GL_ARB_vertex_buffer. A null list, or a null or empty name, gives false.
bool mqoHasExtension(const char* extensions, const char* name)
{
    if (!extensions || !name || !*name) return false;
    size_t length = std::strlen(name);
    const char* p = extensions;
    while ((p = std::strstr(p, name)) != nullptr) {
        // The test for the list's start comes first, so p[-1] is not read before the first
        // character.
        bool starts = p == extensions || p[-1] == ' ';
        bool ends = p[length] == ' ' || p[length] == '\0';
        if (starts && ends) return true;
        // Skipping the whole rejected match loses nothing: an extension name holds no space, so no
        // other entry can begin inside it.
        p += length;
    }
    return false;
}

// Clears the flag and the pointers first, so each early return leaves drawing on client arrays.
// The flag is set after the pointers, and so vertexBuffersSupported means that all four can be
// called.
void mqoCheckVertexBuffers()
{
    MqoLibraryState& s = mqoState();
    s.vertexBuffersSupported = false;
    s.genBuffers = nullptr;
    s.bindBuffer = nullptr;
    s.bufferData = nullptr;
    s.deleteBuffers = nullptr;
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    // The extension list must be asked before fetching: glXGetProcAddressARB may return a non-null
    // pointer even for a function the driver does not support.
    if (s.forceClientArrays || !mqoHasExtension(extensions, "GL_ARB_vertex_buffer_object")) return;
    auto fetch = [](const char* name) { return glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)); };
    auto gen = reinterpret_cast<void (*)(int, unsigned int*)>(fetch("glGenBuffersARB"));
    auto bind = reinterpret_cast<void (*)(unsigned int, unsigned int)>(fetch("glBindBufferARB"));
    auto data =
        reinterpret_cast<void (*)(unsigned int, ptrdiff_t, const void*, unsigned int)>(fetch("glBufferDataARB"));
    auto del = reinterpret_cast<void (*)(int, const unsigned int*)>(fetch("glDeleteBuffersARB"));
    // Listed but not fetchable: draw from client arrays rather than call through a null pointer.
    if (!gen || !bind || !data || !del) return;
    s.genBuffers = gen;
    s.bindBuffer = bind;
    s.bufferData = data;
    s.deleteBuffers = del;
    s.vertexBuffersSupported = true;
    consolePrintf("OpenGL : 頂点バッファをサポートしている→使用する\n");
}

// Unit normal from the cross product (p0 - p1) x (p2 - p1). For p0 = (1,0,0), p1 = (0,0,0), p2 =
// (0,1,0) it is (0,0,1): it points to the side from which the corners run clockwise, which agrees
// with the GL_CW front face in mqoDrawModel. Swapping two corners flips it.
MqoVec3 mqoFaceNormal(const MqoVec3& p0, const MqoVec3& p1, const MqoVec3& p2)
{
    float ax = p0.x - p1.x, ay = p0.y - p1.y, az = p0.z - p1.z;
    float bx = p2.x - p1.x, by = p2.y - p1.y, bz = p2.z - p1.z;
    MqoVec3 n{ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx};
    float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A face without area (or with coordinates beyond float range) has no direction.
    if (!(length > 0.0f) || !std::isfinite(length)) return MqoVec3{0, 0, 0};
    return MqoVec3{n.x / length, n.y / length, n.z / length};
}

namespace {

void addTo(MqoVec3& sum, const MqoVec3& n)
{
    sum.x += n.x;
    sum.y += n.y;
    sum.z += n.z;
}

MqoVec3 normalized(const MqoVec3& v)
{
    float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Written as a negated comparison so that a NaN length also ends here. A zero sum comes from a
    // vertex that no face uses, or from normals that cancel out.
    if (!(length > 0.0f) || !std::isfinite(length)) return MqoVec3{0, 0, 0};
    return MqoVec3{v.x / length, v.y / length, v.z / length};
}

bool isZero(const MqoVec3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// A client-array pointer, or an offset into the bound vertex buffer when base is null.
const void* at(const void* base, uintptr_t offset)
{
    // Adds as integers because arithmetic on a null pointer is undefined. at(nullptr, 24) gives
    // the pointer value 24, which GL takes as a byte offset while a buffer is bound.
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset);
}

}  // namespace

// Returns one normal per vertex, in the order of object.vertices: the sum of the unit normals of
// the triangles that touch it, scaled back to length 1. Large and small triangles weigh the same.
// Vertex indices are used unchecked here, before mqoAddObject tests them, so the object must
// already hold valid ones.
std::vector<MqoVec3> mqoSmoothNormals(const MqoParsedObject& object)
{
    const MqoVec3* v = object.vertices.data();
    std::vector<MqoVec3> normals(object.vertices.size(), MqoVec3{0, 0, 0});
    for (const MqoParsedFace& f : object.faces) {
        // Triangles and quads are handled directly, without asking mqoFaceTriangles. Faces of
        // fewer than three corners also enter here and add nothing.
        if (f.cornerCount <= 4) {
            const int32_t* i = f.vertexIndex;
            if (f.cornerCount == 3) {
                MqoVec3 n = mqoFaceNormal(v[i[0]], v[i[1]], v[i[2]]);
                addTo(normals[i[0]], n);
                addTo(normals[i[1]], n);
                addTo(normals[i[2]], n);
            } else if (f.cornerCount == 4) {
                MqoVec3 n = mqoFaceNormal(v[i[0]], v[i[1]], v[i[2]]);
                addTo(normals[i[0]], n);
                addTo(normals[i[1]], n);
                addTo(normals[i[2]], n);
                // The quad is split along the diagonal from corner 0 to corner 2, so those two
                // corners receive both triangle normals and corners 1 and 3 one each.
                n = mqoFaceNormal(v[i[0]], v[i[2]], v[i[3]]);
                addTo(normals[i[0]], n);
                addTo(normals[i[2]], n);
                addTo(normals[i[3]], n);
            }
            continue;
        }
        // Faces of 5+ corners add the normal of each of their triangles, as quads do.
        const int32_t* corners = nullptr;
        // corners points at triples of corner numbers within the face; mqoCornerVertex turns each
        // into an index into object.vertices.
        const int triangles = mqoFaceTriangles(object, f, &corners);
        for (int t = 0; t < triangles; ++t, corners += 3) {
            const int32_t a = mqoCornerVertex(object, f, corners[0]);
            const int32_t b = mqoCornerVertex(object, f, corners[1]);
            const int32_t c = mqoCornerVertex(object, f, corners[2]);
            MqoVec3 n = mqoFaceNormal(v[a], v[b], v[c]);
            addTo(normals[a], n);
            addTo(normals[b], n);
            addTo(normals[c], n);
        }
    }
    for (MqoVec3& n : normals) n = normalized(n);
    return normals;
}

namespace {

// The normal a corner takes: the face normal where the surface bends by more than facet
// radians, else the smoothed one.
MqoVec3 cornerNormal(const MqoVec3& face, const MqoVec3& smooth, float facet)
{
    // A triangle without area has no direction to compare, so the smoothed normal is the better
    // choice.
    if (isZero(face)) return smooth;
    float dot = face.x * smooth.x + face.y * smooth.y + face.z * smooth.z;
    // The angle is measured between the face and the smoothed normal, not between neighbouring
    // faces. For face (1,0,0) and smooth (1,1,1)/√3 the dot product is 0.577 and the angle 0.955
    // radians: a facet of 0.5 keeps the flat face normal, a facet of 1.0 the smoothed one.
    float angle = std::acos(dot);
    // Rounding can push the dot product of two nearly equal unit vectors just above 1, where acos
    // gives NaN; the two normals then agree anyway.
    if (std::isnan(angle)) return smooth;
    return facet < angle ? face : smooth;
}

// Writes the part that both vertex layouts share. Only the position is scaled, in double before
// narrowing to float; the normal has to stay at unit length.
template <typename Vertex>
void putCorner(Vertex* out, const MqoVec3& p, const MqoVec3& normal, double scale)
{
    out->position[0] = static_cast<float>(scale * p.x);
    out->position[1] = static_cast<float>(scale * p.y);
    out->position[2] = static_cast<float>(scale * p.z);
    out->normal[0] = normal.x;
    out->normal[1] = normal.y;
    out->normal[2] = normal.z;
}

}  // namespace

// Fills the array that mqoAddObject allocated, so useTexture, vertexCount and the matching vertex
// pointer must be set before the call. Vertices are written out for every corner without sharing,
// since the normal and the texture coordinates can differ from face to face.
void mqoFillMesh(MqoMesh* mesh, int materialIndex, const MqoParsedObject& object, const MqoVec3* normals,
                 const float colorSource[4], double scale, int alpha)
{
    std::memcpy(mesh->color, colorSource, sizeof mesh->color);
    // The model alpha replaces the material's own alpha here: 128 gives 128 / 255 = 0.502.
    // Textured meshes keep the material's value, as mqoParseBuffer passes the model alpha to
    // mqoSetTexturePool for them.
    if (!mesh->useTexture && alpha != 255) mesh->color[3] = static_cast<float>(alpha) / 255.0f;
    const MqoVec3* vertices = object.vertices.data();
    const float facet = object.facet;
    int written = 0;
    for (const MqoParsedFace& f : object.faces) {
        if (f.material != materialIndex) continue;
        const int32_t* corners = nullptr;
        const int triangles = mqoFaceTriangles(object, f, &corners);
        for (int t = 0; t < triangles; ++t, corners += 3) {
            const int32_t index[3] = {mqoCornerVertex(object, f, corners[0]), mqoCornerVertex(object, f, corners[1]),
                                      mqoCornerVertex(object, f, corners[2])};
            MqoVec3 n = mqoFaceNormal(vertices[index[0]], vertices[index[1]], vertices[index[2]]);
            // Keeps the writes inside the array should the triangulation give more triangles than
            // the count it was sized by.
            if (written + 3 > mesh->vertexCount) return;
            for (int j = 0; j < 3; ++j) {
                MqoVec3 normal = cornerNormal(n, normals[index[j]], facet);
                if (mesh->useTexture) {
                    MqoTexturedVertex* out = &mesh->texturedVertices[written];
                    putCorner(out, vertices[index[j]], normal, scale);
                    // Texture coordinates belong to the corner of the face, not to the vertex, so
                    // the corner number is passed and not index[j].
                    const float* uv = mqoCornerUV(object, f, corners[j]);
                    out->uv[0] = uv[0];
                    out->uv[1] = uv[1];
                } else {
                    putCorner(&mesh->plainVertices[written], vertices[index[j]], normal, scale);
                }
                ++written;
            }
        }
    }
}

namespace {

// True when every face names a vertex and a material that are there, as the reader leaves them.
bool facesChecked(const MqoParsedObject& object, bool hasMaterials, int materialCount)
{
    for (const MqoParsedFace& f : object.faces) {
        // Without a material list, material 0 is the one accepted number, so such an object builds
        // a single mesh.
        if (hasMaterials ? (f.material < 0 || f.material >= materialCount) : f.material != 0) return false;
        // Faces of fewer than three corners are not checked for vertices, as they produce no
        // triangles.
        for (int c = 0; c < f.cornerCount && f.cornerCount >= 3; ++c) {
            const int32_t index = mqoCornerVertex(object, f, c);
            if (index < 0 || static_cast<size_t>(index) >= object.vertices.size()) return false;
        }
    }
    return true;
}

}  // namespace

// Appends one object to the model, with a mesh for each material number up to the highest in use.
// Mesh j belongs to material j, so unused materials leave empty meshes between the others. When
// memory runs out for the meshes or a vertex array, the object is still added, with those parts
// empty.
void mqoAddObject(MqoModel* model, const MqoParsedObject& object, const MqoVec3* normals,
                  const MqoParsedMaterial* materials, int materialCount, double scale, int alpha)
{
    KESTREL_EXPECT(facesChecked(object, materials != nullptr, materialCount),
                   "build only objects that mqoReadDocument read: their faces name vertices and materials "
                   "that are there");
    MqoLibraryState& state = mqoState();
    // An impossible count is moved to the last slot, so the reference below stays inside the
    // array.
    if (model->objectCount < 0 || model->objectCount >= mqoMaxObjects) model->objectCount = mqoMaxObjects - 1;
    MqoModelObject& slot = model->objects[model->objectCount];
    // Zeroing gives null mesh pointers and the terminating zero of the name, which the copy below
    // does not write.
    std::memset(&slot, 0, sizeof slot);
    size_t nameLength = strnlen(object.name, sizeof object.name);
    // Cut at a character boundary of the Shift-JIS name.
    size_t cut = cp932PrefixLength(std::string_view(object.name, nameLength), sizeof slot.name - 1);
    std::memcpy(slot.name, object.name, cut);
    slot.visible = object.visible;

    // Starting at -1 makes an object without faces end with zero meshes. Faces with materials 0
    // and 3 give four meshes, of which 1 and 2 stay empty.
    int highest = -1;
    for (const MqoParsedFace& f : object.faces)
        if (f.material > highest) highest = f.material;
    int meshCount = highest + 1;
    if (materials && meshCount > materialCount) meshCount = materialCount;
    if (meshCount > 0) {
        std::vector<long long> counts(meshCount, 0);
        for (const MqoParsedFace& f : object.faces) {
            if (f.material < 0 || f.material >= meshCount) continue;
            // A face of n corners becomes n - 2 triangles of three vertices: a quad counts 6, a
            // pentagon 9.
            if (f.cornerCount >= 3) counts[f.material] += 3LL * (f.cornerCount - 2);
        }
        slot.meshes = static_cast<MqoMesh*>(std::calloc(meshCount, sizeof(MqoMesh)));
        if (!slot.meshes) {
            consolePrintf("MQO: out of memory for %d meshes of %s\n", meshCount,
                          fileNameToUtf8(object.name, mqoState().modelCodePage.c_str()).c_str());
            meshCount = 0;
        }
        for (int j = 0; j < meshCount; ++j) {
            MqoMesh& mesh = slot.meshes[j];
            mesh.hasMaterial = materials ? 1 : 0;
            if (counts[j] == 0) continue;
            // The limit is 67,108,864 vertices, which keeps the conversion to int below in range.
            if (counts[j] > (1LL << 26)) {
                consolePrintf("MQO: mesh %d of %s has too many vertices (%lld); left empty\n", j,
                              fileNameToUtf8(object.name, mqoState().modelCodePage.c_str()).c_str(), counts[j]);
                continue;
            }
            int vertexCount = static_cast<int>(counts[j]);
            static const float white[4] = {1, 1, 1, 1};
            const float* colorSource = white;
            if (materials) {
                const MqoParsedMaterial& m = materials[j];
                std::memcpy(mesh.diffuse, m.dif, sizeof mesh.diffuse);
                std::memcpy(mesh.ambient, m.amb, sizeof mesh.ambient);
                std::memcpy(mesh.specular, m.spc, sizeof mesh.specular);
                std::memcpy(mesh.emission, m.emi, sizeof mesh.emission);
                mesh.shininess = m.power;
                mesh.useTexture = m.useTexture ? 1 : 0;
                colorSource = m.col;
                if (mesh.useTexture) mesh.textureName = m.textureName;
            }
            size_t stride = mesh.useTexture ? sizeof(MqoTexturedVertex) : sizeof(MqoPlainVertex);
            void* array = std::calloc(vertexCount, stride);
            if (!array) {
                consolePrintf("MQO: out of memory for %d vertices of %s\n", vertexCount,
                              fileNameToUtf8(object.name, mqoState().modelCodePage.c_str()).c_str());
                continue;
            }
            if (mesh.useTexture) mesh.texturedVertices = static_cast<MqoTexturedVertex*>(array);
            else mesh.plainVertices = static_cast<MqoPlainVertex*>(array);
            // Set only once the array exists: drawing and releasing both skip a mesh whose
            // vertexCount is 0, so one that failed above is passed over.
            mesh.vertexCount = vertexCount;
            mqoFillMesh(&mesh, j, object, normals, colorSource, scale, alpha);
            if (state.vertexBuffersSupported) {
                state.genBuffers(1, &mesh.bufferName);
                state.bindBuffer(GL_ARRAY_BUFFER_ARB, mesh.bufferName);
                // GL takes its own copy of the data. The client array is kept as well and is freed
                // in mqoReleaseModel.
                state.bufferData(GL_ARRAY_BUFFER_ARB, static_cast<ptrdiff_t>(vertexCount * stride), array,
                                 GL_STATIC_DRAW_ARB);
                // With a buffer still bound, GL would read later client-array pointers as offsets
                // into it.
                state.bindBuffer(GL_ARRAY_BUFFER_ARB, 0);
            }
        }
    }
    slot.meshCount = meshCount;

    ++model->objectCount;
    // The last slot serves only to detect the overflow: the object that fills it is taken back at
    // once, so a model keeps at most mqoMaxObjects - 1 objects.
    if (model->objectCount >= mqoMaxObjects) {
        if (mqoLineMayRepeat("max objects"))
            consolePrintf("MQOファイル読み込み：　最大オブジェクト数を超えました[%d]\n", model->objectCount);
        mqoCountWarning();
        // The object just built is not kept.
        --model->objectCount;
        for (int j = 0; j < slot.meshCount; ++j) {
            MqoMesh& mesh = slot.meshes[j];
            if (mesh.bufferName && state.vertexBuffersSupported) state.deleteBuffers(1, &mesh.bufferName);
            std::free(mesh.texturedVertices);
            std::free(mesh.plainVertices);
        }
        std::free(slot.meshes);
        // Leaves no dangling pointers in the slot, which the next object will use again.
        std::memset(&slot, 0, sizeof slot);
    }
}

// Builds the model from bytes in memory and returns 1 whenever it returns. A std::bad_alloc passes
// through to the caller. With loadTextures false, materials get mqoNoTexture and no picture is
// loaded.
int mqoParseBuffer(MqoModel* model, const char* data, size_t size, const char* fileName, double scale, int alpha,
                   bool loadTextures)
{
    // Keeps the low eight bits, so 256 becomes 0 and not 255.
    alpha &= 0xFF;
    model->alpha = static_cast<uint8_t>(alpha);
    MqoParsedDocument document;
    mqoReadDocument(data, size, fileName, document);
    {
        MqoModelScope scope(fileName, document.codePage);
        // Textures come before the objects because mqoAddObject copies each material's textureName
        // into its mesh.
        scope.makeTextures(document.materials, [&](char* texturePath, char* alphaPath) {
            return loadTextures ? mqoSetTexturePool(texturePath, alphaPath, alpha) : mqoNoTexture;
        });
        // A null pointer tells mqoAddObject that the file has no materials; its mesh is then white
        // and sets no GL material.
        const MqoParsedMaterial* materials = document.hasMaterials ? document.materials.data() : nullptr;
        const int materialCount = static_cast<int>(document.materials.size());
        for (const MqoParsedObject& object : document.objects) {
            std::vector<MqoVec3> normals = mqoSmoothNormals(object);
            mqoAddObject(model, object, normals.data(), materials, materialCount, scale, alpha);
        }
        mqoReportRepeatedLines(fileName);
    }
    // Counts materials that got a texture, so two materials sharing one texture count twice. This
    // has to happen before the document is recycled.
    MqoLoadStats& stats = mqoState().lastLoad;
    stats.materials = static_cast<int>(document.materials.size());
    for (const MqoParsedMaterial& m : document.materials)
        if (m.useTexture && m.textureName != mqoNoTexture) ++stats.textures;
    mqoRecycleDocument(document);
    return 1;
}

// Returns 0 when the file cannot be read or memory runs out, with the reason in lastFailure.
// Objects added before memory ran out stay counted in the model, so mqoReleaseModel still frees
// them.
int mqoParseFile(MqoModel* model, const char* fileName, double scale, int alpha)
{
    MqoFileBuffer file;
    if (!file.read(fileName, mqoState().lastFailure)) return 0;
    try {
        return mqoParseBuffer(model, file.data(), file.size(), fileName, scale, alpha, true);
    } catch (const std::bad_alloc&) {
        // One refusal of this file, not the end of the program or a blame on something else.
        mqoState().lastFailure.set(mqoModelFileWhat, fileName, "cannot read (out of memory)");
        return 0;
    }
}

// Frees the vertex arrays, buffers and mesh lists, but not the textures. objectCount keeps its
// value; the cleared mesh pointers make a second call, or a later draw, pass over the objects.
// Deleting buffers needs the GL context to be current.
void mqoReleaseModel(MqoModel* model)
{
    MqoLibraryState& state = mqoState();
    int count = model->objectCount;
    if (count > mqoMaxObjects) count = mqoMaxObjects;
    for (int i = 0; i < count; ++i) {
        MqoModelObject& object = model->objects[i];
        for (int j = 0; j < object.meshCount && object.meshes; ++j) {
            MqoMesh& mesh = object.meshes[j];
            if (mesh.vertexCount <= 0) continue;
            if (mesh.bufferName && state.vertexBuffersSupported) state.deleteBuffers(1, &mesh.bufferName);
            mesh.bufferName = 0;
            std::free(mesh.texturedVertices);
            std::free(mesh.plainVertices);
            mesh.texturedVertices = nullptr;
            mesh.plainVertices = nullptr;
        }
        std::free(object.meshes);
        object.meshes = nullptr;
        object.meshCount = 0;
    }
}

// Draws the visible objects in stored order, without sorting by depth, so a translucent mesh
// blends over whatever was drawn before it.
void mqoDrawModel(const MqoModel* model, std::uint8_t alpha)
{
    int count = model->objectCount;
    if (count > mqoMaxObjects) count = mqoMaxObjects;
    bool anything = false;
    for (int i = 0; i < count && !anything; ++i) {
        const MqoModelObject& o = model->objects[i];
        if (!o.visible || !o.meshes) continue;
        for (int j = 0; j < o.meshCount; ++j)
            if (o.meshes[j].vertexCount > 0) anything = true;
    }
    // An empty or released frame touches no GL state at all.
    if (!anything) return;

    const MqoLibraryState& state = mqoState();
    const bool buffers = state.vertexBuffersSupported;
    // This factor multiplies the alpha stored when the model was built. An untextured mesh built
    // with 128 and drawn with 128 ends at 0.502 x 0.502 = 0.252.
    const float a = alpha / 255.0f;

    // The front face belongs to the polygon attributes, which the glPushAttrib mask below leaves
    // out, so it is saved and restored by hand.
    GLint frontFace = GL_CCW;
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    GLboolean depthWasOn = glIsEnabled(GL_DEPTH_TEST);
    GLint arrayBuffer = 0;
    if (buffers) glGetIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &arrayBuffer);
    // Blend, texture, colour and material state and the client arrays come back as they were,
    // so one model's material never lights the next.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TEXTURE_BIT | GL_LIGHTING_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glPushMatrix();
    glFrontFace(GL_CW);
    if (!depthWasOn) glEnable(GL_DEPTH_TEST);

    for (int i = 0; i < count; ++i) {
        const MqoModelObject& o = model->objects[i];
        if (!o.visible || !o.meshes) continue;
        for (int j = 0; j < o.meshCount; ++j) {
            const MqoMesh& m = o.meshes[j];
            if (m.vertexCount <= 0) continue;
            // Meshes without a material leave the caller's GL material in force.
            if (m.hasMaterial) {
                // Only diffuse and ambient alpha fade with the model; specular and emission are
                // passed on as they were read.
                float diffuse[4] = {m.diffuse[0], m.diffuse[1], m.diffuse[2], m.diffuse[3] * a};
                float ambient[4] = {m.ambient[0], m.ambient[1], m.ambient[2], m.ambient[3] * a};
                glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
                glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
                glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, m.specular);
                glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, m.emission);
                glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, m.shininess);
            }
            if (m.useTexture) {
                glEnableClientState(GL_VERTEX_ARRAY);
                glEnableClientState(GL_NORMAL_ARRAY);
                glEnableClientState(GL_TEXTURE_COORD_ARRAY);
                glEnable(GL_TEXTURE_2D);
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                glBindTexture(GL_TEXTURE_2D, m.textureName);
                const void* base = m.texturedVertices;
                // Relies on the mesh having been given a buffer when it was built. With bufferName
                // 0 nothing would be bound, and the null base would be read as a memory address.
                if (buffers) {
                    state.bindBuffer(GL_ARRAY_BUFFER_ARB, m.bufferName);
                    base = nullptr;
                }
                // The numbers mirror MqoTexturedVertex: position at 0, normal at 12, texture
                // coordinates at 24, 32 bytes in all. A change to that struct must be made here
                // too.
                glVertexPointer(3, GL_FLOAT, 32, at(base, 0));
                glTexCoordPointer(2, GL_FLOAT, 32, at(base, 24));
                glNormalPointer(GL_FLOAT, 32, at(base, 12));
                glColor4f(m.color[0], m.color[1], m.color[2], m.color[3] * a);
                glDrawArrays(GL_TRIANGLES, 0, m.vertexCount);
                glDisable(GL_BLEND);
                glDisable(GL_TEXTURE_2D);
                if (buffers) state.bindBuffer(GL_ARRAY_BUFFER_ARB, 0);
                glDisableClientState(GL_VERTEX_ARRAY);
                glDisableClientState(GL_NORMAL_ARRAY);
                glDisableClientState(GL_TEXTURE_COORD_ARRAY);
            } else {
                glEnableClientState(GL_VERTEX_ARRAY);
                glEnableClientState(GL_NORMAL_ARRAY);
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                const void* base = m.plainVertices;
                if (buffers) {
                    state.bindBuffer(GL_ARRAY_BUFFER_ARB, m.bufferName);
                    base = nullptr;
                }
                // MqoPlainVertex has no texture coordinates, so the stride is 24 bytes: position
                // at 0 and normal at 12.
                glVertexPointer(3, GL_FLOAT, 24, at(base, 0));
                glNormalPointer(GL_FLOAT, 24, at(base, 12));
                glColor4f(m.color[0], m.color[1], m.color[2], m.color[3] * a);
                glDrawArrays(GL_TRIANGLES, 0, m.vertexCount);
                glDisable(GL_BLEND);
                if (buffers) state.bindBuffer(GL_ARRAY_BUFFER_ARB, 0);
                glDisableClientState(GL_VERTEX_ARRAY);
                glDisableClientState(GL_NORMAL_ARRAY);
            }
        }
    }

    glFrontFace(static_cast<GLenum>(frontFace));
    if (!depthWasOn) glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glPopClientAttrib();
    glPopAttrib();
    // The loop leaves buffer 0 bound, so the caller's binding is put back last.
    if (buffers) state.bindBuffer(GL_ARRAY_BUFFER_ARB, static_cast<GLuint>(arrayBuffer));
}

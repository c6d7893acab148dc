// Display-list form: each frame is compiled once into its list and replayed by mqoDrawFrame.
#include "common/console_text.h"
#include "common/expect.h"
#include "common/file_names.h"
#include "mqo_dl_internal.h"
#include "mqomodel/displaylist/mqomodel_dl.h"
#include "mqomodel_internal.h"

#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

namespace mqodl {

namespace {

struct SequenceInfo {
    int frameCount = 0;
    std::vector<std::vector<GLuint>> textures;  // per frame
};

// Sequences by list base, so frame indices can be checked and textures released.
std::map<GLuint, SequenceInfo>& sequences()
{
    static std::map<GLuint, SequenceInfo> s;
    return s;
}

// The sequence of a base; null for base 0 (a sequence that could not be made).
SequenceInfo* find(MqoSequence base)
{
    auto it = sequences().find(base);
    KESTREL_EXPECT(base == 0 || it != sequences().end(),
                   "pass a base that mqoAllocSequence made and mqoFreeSequence has not freed yet");
    return it == sequences().end() ? nullptr : &it->second;
}

// The texture of one material of one frame (no pool); 0 when it cannot be made.
GLuint uploadTexture(char* texturePath, char* alphaPath, int alpha)
{
    int width = -1, height = -1;
    uint8_t* buffer = mqoDecodeTextureImage(texturePath, alphaPath, alpha, &width, &height, true);
    if (!buffer) return 0;
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {}
    GLuint name = 0;
    glGenTextures(1, &name);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    std::free(buffer);
    if (glGetError() != GL_NO_ERROR) {
        consolePrintf("%s:テクスチャ登録エラー[%s] %d x %d\n", mqoSourceName,
                      fileNameToUtf8(texturePath, mqoState().modelCodePage.c_str()).c_str(), width, height);
        glDeleteTextures(1, &name);
        return 0;
    }
    return name;
}

// Sends the faces of a frame, one by one, with the colour and texture of their materials.
void sendFrame(const DrawnFrame& frame, const std::vector<MqoParsedMaterial>& materials, int alpha)
{
    for (const DrawnFace& face : frame.faces) {
        const MqoParsedMaterial* m = face.material >= 0 ? &materials[face.material] : nullptr;
        const bool textured = m && m->useTexture;
        if (textured) {
            // Texture environment, binding and shade model come back after the face.
            glPushAttrib(GL_TEXTURE_BIT | GL_LIGHTING_BIT);
            glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
            glShadeModel(GL_FLAT);
            glEnable(GL_TEXTURE_2D);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glBindTexture(GL_TEXTURE_2D, m->textureName);
            glColor4f(1, 1, 1, 1);
        } else {
            static const float white[4] = {1, 1, 1, 1};
            const float* col = m ? m->col : white;
            glNormal3f(face.normal.x, face.normal.y, face.normal.z);
            float a = alpha != 255 ? alpha / 255.0f : col[3];
            glColor4f(col[0], col[1], col[2], a);
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        }
        glBegin(face.quad ? GL_QUADS : GL_TRIANGLES);
        for (int c = 0; c < face.cornerCount; ++c) {
            const DrawnCorner& corner = frame.corners[face.firstCorner + c];
            if (textured) glTexCoord2d(corner.uv[0], corner.uv[1]);
            glVertex3d(corner.position[0], corner.position[1], corner.position[2]);
        }
        glEnd();
        glDisable(GL_BLEND);
        if (textured) {
            glDisable(GL_TEXTURE_2D);
            glPopAttrib();
        }
    }
}

// Reads the file and compiles frame frameIndex of the sequence. Returns 0, or -1 when the file
// cannot be read.
int loadList(MqoSequence sequence, SequenceInfo& info, int frameIndex, const char* fileName, double scale, int alpha)
{
    MqoLibraryState& state = mqoState();
    MqoFileBuffer file;
    if (!file.read(fileName, state.lastFailure)) return -1;
    alpha &= 0xFF;
    MqoParsedDocument document;
    mqoReadDocument(file.data(), file.size(), fileName, document);
    DrawnFrame frame;
    buildFrame(document, scale, frame);
    {
        // Textures are made before the list is opened: an upload inside it would be recorded too.
        MqoModelScope scope(fileName, document.codePage);
        std::vector<GLuint>& textures = info.textures[frameIndex];
        for (GLuint t : textures) glDeleteTextures(1, &t);
        textures.clear();
        scope.makeTextures(document.materials, [&](char* texturePath, char* alphaPath) {
            const GLuint name = uploadTexture(texturePath, alphaPath, alpha);
            if (name) textures.push_back(name);
            return name;
        });
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glNewList(sequence + frameIndex, GL_COMPILE_AND_EXECUTE);
    glPushMatrix();
    glRotatef(90, 1, 0, 0);
    glEnable(GL_DEPTH_TEST);
    sendFrame(frame, document.materials, alpha);
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glEndList();
    glDisableClientState(GL_VERTEX_ARRAY);
    mqoRecycleDocument(document);
    return 0;
}

}  // namespace

bool objectDrawn(const MqoParsedObject& object, bool& previousHidden)
{
    if (object.visibleLine) previousHidden = object.visible == 0;
    return !previousHidden;
}

void buildFrame(const MqoParsedDocument& document, double scale, DrawnFrame& frame)
{
    frame.faces.clear();
    frame.corners.clear();
    bool previousHidden = false;
    for (const MqoParsedObject& object : document.objects) {
        if (!objectDrawn(object, previousHidden)) continue;
        for (const MqoParsedFace& f : object.faces) {
            const int32_t* triangles = nullptr;
            const int triangleCount = mqoFaceTriangles(object, f, &triangles);
            if (triangleCount == 0) continue;
            DrawnFace face;
            face.quad = f.cornerCount == 4;
            face.material = document.hasMaterials ? f.material : -1;
            face.firstCorner = static_cast<int32_t>(frame.corners.size());
            face.cornerCount = face.quad ? 4 : 3 * triangleCount;
            for (int c = 0; c < face.cornerCount; ++c) {
                // A quad goes as its four corners; other faces as their triangles (faces of 5+
                // corners as those the reader cut in the face's own plane).
                const int corner = face.quad ? c : triangles[c];
                const MqoVec3& v = object.vertices[mqoCornerVertex(object, f, corner)];
                const float* uv = mqoCornerUV(object, f, corner);
                frame.corners.push_back(DrawnCorner{{scale * v.x, scale * v.y, scale * v.z}, {uv[0], uv[1]}});
            }
            // The normal of the first triangle (a quad's and a triangle's first three corners).
            face.normal = mqoFaceNormal(object.vertices[mqoCornerVertex(object, f, triangles[0])],
                                        object.vertices[mqoCornerVertex(object, f, triangles[1])],
                                        object.vertices[mqoCornerVertex(object, f, triangles[2])]);
            frame.faces.push_back(face);
        }
    }
}

void mqoStartup() {}
void mqoShutdown() {}

MqoSequence mqoAllocSequence(int frameCount)
{
    if (frameCount < 1) return 0;
    GLuint base = glGenLists(frameCount);
    if (base == 0) return 0;
    SequenceInfo info;
    info.frameCount = frameCount;
    info.textures.resize(frameCount);
    sequences()[base] = std::move(info);
    return base;
}

int mqoLoadFrame(MqoSequence sequence, int frameIndex, const char* fileName, double scale, int alpha)
{
    mqoState().lastFailure.clear();
    // A base that could not be made (the clip's frame count comes from the settings) is
    // refused here, as the vertex-array form refuses a missing sequence.
    if (sequence == 0) return mqoLoadRefused(fileName, "no sequence to load into");
    SequenceInfo* info = find(sequence);
    if (!info || frameIndex < 0 || frameIndex >= info->frameCount || !fileName)
        return mqoLoadRefused(fileName, "no such frame in the sequence");
    try {
        return loadList(sequence, *info, frameIndex, fileName, scale, alpha);
    } catch (const std::bad_alloc&) {
        return mqoLoadRefused(fileName, "cannot read (out of memory)");
    }
}

void mqoDrawFrame(MqoSequence sequence, int frameIndex)
{
    SequenceInfo* info = find(sequence);
    if (!info || frameIndex < 0 || frameIndex >= info->frameCount) return;
    glCallList(sequence + frameIndex);
}

void mqoFreeFrames(MqoSequence sequence, int firstFrame, int count)
{
    SequenceInfo* info = find(sequence);
    if (!info || count <= 0) return;
    long long first = firstFrame < 0 ? 0 : firstFrame;
    long long end = static_cast<long long>(firstFrame) + count;
    if (end > info->frameCount) end = info->frameCount;
    if (first >= end) return;
    glDeleteLists(sequence + static_cast<GLuint>(first), static_cast<GLsizei>(end - first));
    for (long long i = first; i < end; ++i) {
        for (GLuint t : info->textures[i]) glDeleteTextures(1, &t);
        info->textures[i].clear();
    }
}

void mqoFreeSequence(MqoSequence sequence, int frameCount)
{
    SequenceInfo* info = find(sequence);
    if (!info) return;
    (void)frameCount;
    mqoFreeFrames(sequence, 0, info->frameCount);
    sequences().erase(sequence);
}

}  // namespace mqodl

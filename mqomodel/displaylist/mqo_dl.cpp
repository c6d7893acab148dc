// Display-list form: each frame is compiled once into its list and replayed by mqoDrawFrame.
#include "common/console_text.h"
#include "common/file_names.h"
#include "mqo_dl_internal.h"
#include "mqomodel/displaylist/mqomodel_dl.h"
#include "mqomodel_internal.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

SequenceInfo* find(MqoSequence base)
{
    auto it = sequences().find(base);
    return it == sequences().end() ? nullptr : &it->second;
}

GLuint uploadTexture(const Material& m, const char* directory, int alpha)
{
    char texturePath[mqoPathLength];
    char alphaPath[mqoPathLength];
    std::snprintf(texturePath, sizeof texturePath, "%s%s", directory, m.textureFile.c_str());
    bool hasAlpha = !m.alphaFile.empty();
    if (hasAlpha) std::snprintf(alphaPath, sizeof alphaPath, "%s%s", directory, m.alphaFile.c_str());
    int width = -1, height = -1;
    uint8_t* buffer = mqoDecodeTextureImage(texturePath, hasAlpha ? alphaPath : nullptr, alpha, &width, &height, true);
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

void drawFaces(const Document& document, double scale, int alpha)
{
    static const Material plain;
    std::vector<MqoVec3> points;
    std::vector<int32_t> triangles;
    for (const Object& object : document.objects) {
        const size_t vertexCount = object.vertices.size() / 3;
        for (const Face& face : object.faces) {
            const int n = face.cornerCount;
            if (n < 3 || static_cast<int>(face.vertexIndex.size()) < n) continue;
            bool inside = true;
            for (int c = 0; c < n; ++c)
                if (face.vertexIndex[c] < 0 || static_cast<size_t>(face.vertexIndex[c]) >= vertexCount) inside = false;
            if (!inside) continue;
            const Material& m = face.material >= 0 && face.material < static_cast<int>(document.materials.size())
                                    ? document.materials[face.material]
                                    : plain;
            auto corner = [&](int c) { return &object.vertices[face.vertexIndex[c] * 3]; };
            // Faces of 5+ corners go as triangles cut in the face's own plane.
            triangles.clear();
            if (n >= 5) {
                points.resize(n);
                for (int c = 0; c < n; ++c) {
                    const double* v = corner(c);
                    points[c] = MqoVec3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
                }
                mqoTriangulatePolygon(points.data(), n, triangles);
            }
            if (m.useTexture) {
                // Texture environment, binding and shade model come back after the face.
                glPushAttrib(GL_TEXTURE_BIT | GL_LIGHTING_BIT);
                glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
                glShadeModel(GL_FLAT);
                glEnable(GL_TEXTURE_2D);
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                glBindTexture(GL_TEXTURE_2D, m.textureName);
                glColor4f(1, 1, 1, 1);
            } else {
                MqoVec3 p[3];
                for (int c = 0; c < 3; ++c) {
                    const double* v = corner(n >= 5 ? triangles[c] : c);
                    p[c] = MqoVec3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
                }
                MqoVec3 normal = mqoFaceNormal(p[0], p[1], p[2]);
                glNormal3f(normal.x, normal.y, normal.z);
                float a = alpha != 255 ? alpha / 255.0f : static_cast<float>(m.col[3]);
                glColor4f(static_cast<float>(m.col[0]), static_cast<float>(m.col[1]), static_cast<float>(m.col[2]), a);
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            }
            auto send = [&](int c) {
                if (m.useTexture) glTexCoord2d(face.uv[c * 2], face.uv[c * 2 + 1]);
                const double* v = corner(c);
                glVertex3d(scale * v[0], scale * v[1], scale * v[2]);
            };
            if (n >= 5) {
                glBegin(GL_TRIANGLES);
                for (int32_t c : triangles) send(c);
            } else {
                glBegin(n == 3 ? GL_TRIANGLES : GL_QUADS);
                for (int c = 0; c < n; ++c) send(c);
            }
            glEnd();
            glDisable(GL_BLEND);
            if (m.useTexture) {
                glDisable(GL_TEXTURE_2D);
                glPopAttrib();
            }
        }
    }
}

}  // namespace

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
    SequenceInfo* info = find(sequence);
    if (!info || frameIndex < 0 || frameIndex >= info->frameCount || !fileName) return -1;
    MqoFileBuffer file;
    if (!file.read(fileName)) return -1;
    alpha &= 0xFF;
    Document document;
    readDocument(file.data(), file.size(), fileName, document);

    // Textures are made before the list is opened: an upload inside it would be recorded too.
    char directory[mqoPathLength];
    mqoSplitDirectory(fileName, directory);
    MqoLibraryState& state = mqoState();
    state.modelFolder = directory;
    state.modelCodePage = document.codePage;
    state.explainedTextures.clear();
    FileNameCacheScope listings;
    for (GLuint t : info->textures[frameIndex]) glDeleteTextures(1, &t);
    info->textures[frameIndex].clear();
    for (Material& m : document.materials) {
        if (!m.useTexture) continue;
        m.textureName = uploadTexture(m, directory, alpha);
        if (m.textureName) info->textures[frameIndex].push_back(m.textureName);
    }

    state.modelFolder.clear();
    state.modelCodePage = "CP932";

    glEnableClientState(GL_VERTEX_ARRAY);
    glNewList(sequence + frameIndex, GL_COMPILE_AND_EXECUTE);
    glPushMatrix();
    glRotatef(90, 1, 0, 0);
    glEnable(GL_DEPTH_TEST);
    drawFaces(document, scale, alpha);
    glDisable(GL_DEPTH_TEST);
    glPopMatrix();
    glEndList();
    glDisableClientState(GL_VERTEX_ARRAY);
    return 0;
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

// Model library: reads Metasequoia (.mqo) files into per-material triangle meshes,
// pools their textures and draws one frame of a model sequence with fixed-function OpenGL.
//
// Every call runs on the thread that owns the OpenGL context (the viewer's main thread);
// the library holds no lock.
#pragma once

#include "common/failure.h"

#include <cstdint>

// Object slots of one frame; the 50th object of a file and every later one are dropped.
constexpr int mqoMaxObjects = 50;

// Interleaved vertex of a textured mesh (32 bytes, no padding).
struct MqoTexturedVertex {
    float position[3];  // model units after scaling
    float normal[3];    // unit length, or zero for corners of degenerate faces
    float uv[2];        // as written in the file
};

// Interleaved vertex of an untextured mesh (24 bytes, no padding).
struct MqoPlainVertex {
    float position[3];
    float normal[3];
};

static_assert(sizeof(MqoTexturedVertex) == 32, "textured vertex stride must be 32 bytes");
static_assert(sizeof(MqoPlainVertex) == 24, "plain vertex stride must be 24 bytes");

// The triangles of one object that use one material.
struct MqoMesh {
    uint32_t useTexture;                  // 1: textured path
    uint32_t textureName;                 // pooled GL texture; 0xFFFFFFFF when it could not be made
    uint32_t bufferName;                  // GL vertex buffer; 0 when none
    int32_t vertexCount;                  // 3 per triangle
    MqoTexturedVertex* texturedVertices;  // owned; only when useTexture
    float color[4];                       // material col (alpha replaced for untextured meshes)
    uint32_t hasMaterial;                 // 1 when the file had a Material chunk
    float diffuse[4];
    float ambient[4];
    float emission[4];
    float specular[4];
    float shininess;
    MqoPlainVertex* plainVertices;  // owned; only when !useTexture
};

struct MqoModelObject {
    char name[64];      // object name as written (quotes kept), cut to 63 bytes
    int32_t visible;    // non-zero: drawn
    int32_t meshCount;  // one mesh per material index 0..meshCount-1
    MqoMesh* meshes;    // owned
};

// One loaded frame.
struct MqoModel {
    uint8_t alpha;        // model alpha 0..255, as loaded; mqoDrawFrameFaded draws with less
    int32_t objectCount;  // at most mqoMaxObjects - 1
    MqoModelObject objects[mqoMaxObjects];
};

// A contiguous block of frames; the caller keeps the frame count.
using MqoSequence = MqoModel*;

// The library's calls, declared once for both forms (mqo_calls.h says what each does).
#include "mqomodel/mqo_calls.h"

// mqoDrawFrame with the frame's model alpha scaled by opacity (0..1; a fading marker): the
// frame itself is not changed.
void mqoDrawFrameFaded(MqoSequence sequence, int frameIndex, double opacity);

// What the last mqoLoadFrame read and built (for tools and logs).
struct MqoLoadStats {
    int objects;  // objects kept in the frame
    int meshes;   // meshes with triangles
    int triangles;
    int materials;
    int textures;        // textured materials whose texture was made
    int warnings;        // console warnings printed while reading the file
    double loadSeconds;  // wall time of the load
};
MqoLoadStats mqoLastLoadStats();
// Why the last mqoLoadFrame (of either form) returned -1: what failed ("model file"), the file
// name as given and the reason, e.g. "cannot open (No such file or directory)"; cleared by a
// load that succeeded. Valid until the next mqoLoadFrame.
const Failure& mqoLoadFailure();
// The reason of mqoLoadFailure(); "" after a load that succeeded.
const char* mqoLastLoadFailure();

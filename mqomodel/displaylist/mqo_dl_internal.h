// Reader of the display-list form: whitespace-separated words, object by object.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mqodl {

constexpr int maxMaterials = 100;
constexpr int maxListEntries = 10000;

struct Material {
    int shader = 0;
    double col[4] = {1, 1, 1, 1};
    bool useTexture = false;
    std::string textureFile;
    std::string alphaFile;
    unsigned int textureName = 0;
};

struct Face {
    int cornerCount = 0;
    int material = 0;
    std::vector<int> vertexIndex;  // cornerCount entries
    std::vector<double> uv;        // u, v per corner
};

// The faces of one object with the positions they use, as read (visible objects only).
struct Object {
    std::vector<double> vertices;  // x, y, z per vertex
    std::vector<Face> faces;
    int mirror = 0;             // 0 none, 1 apart, 2 joined on the plane
    int mirrorAxis = 1;         // bit 1 X, 2 Y, 4 Z
    double mirrorDistance = 0;  // corners this near the plane are shared (mirror 2)
};

struct Document {
    std::vector<Material> materials;
    std::vector<Object> objects;
    int warnings = 0;
    std::string codePage = "CP932";  // iconv name of the encoding of names
};

// Reads a document; sourceName names the file in warnings.
void readDocument(const char* data, size_t size, const char* sourceName, Document& document);

}  // namespace mqodl

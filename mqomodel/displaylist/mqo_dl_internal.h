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
    int vertexIndex[4] = {0, 0, 0, 0};
    double uv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// The faces of one object with the positions they use, as read (visible objects only).
struct Object {
    std::vector<double> vertices;  // x, y, z per vertex
    std::vector<Face> faces;
};

struct Document {
    std::vector<Material> materials;
    std::vector<Object> objects;
    int warnings = 0;
};

// Reads a document; sourceName names the file in warnings.
void readDocument(const char* data, size_t size, const char* sourceName, Document& document);

}  // namespace mqodl

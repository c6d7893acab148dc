#pragma once
// Builds Metasequoia documents in memory and writes them as text.
//
// Shapes are added with their corners counter-clockwise seen from outside (the usual
// right-hand rule); the writer reverses them, since Metasequoia files list a face's corners
// clockwise seen from its front. Models stand on the marker: millimetres, z up.
#include <array>
#include <string>
#include <vector>

struct Vec3 {
    double x = 0, y = 0, z = 0;
};
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(Vec3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }

// A rigid placement: columns are the local x, y, z axes in model space, then the origin.
struct Frame {
    Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, origin{};
    Vec3 apply(Vec3 p) const { return origin + x * p.x + y * p.y + z * p.z; }
    Vec3 turn(Vec3 v) const { return x * v.x + y * v.y + z * v.z; }
    // This frame followed by a child frame given in this frame's coordinates.
    Frame then(const Frame& child) const;
    static Frame translation(Vec3 t);
    static Frame rotationX(double radians);
    static Frame rotationY(double radians);
    static Frame rotationZ(double radians);
    static Frame scaled(Vec3 s);  // axis scale; keeps winding for positive factors
};

struct MqoMaterial {
    std::string name;
    std::array<double, 4> col{1, 1, 1, 1};
    double dif = 0.8, amb = 0.6, emi = 0.0, spc = 0.0, power = 5.0;
    std::string texture;   // file name relative to the model, empty for none
    std::string alphaMap;  // alpha-map file name, empty for none
};

struct MqoFace {
    int corners = 0;              // 3 or 4
    std::array<int, 4> vertex{};  // counter-clockwise seen from outside
    int material = 0;
    bool hasUv = false;
    std::array<double, 8> uv{};  // u, v per corner; v = 0 is the top of the picture
};

struct MqoObject {
    std::string name;
    double facet = 59.5;  // smoothing angle as written (the reader compares it in radians)
    std::vector<Vec3> vertices;
    std::vector<MqoFace> faces;

    int addVertex(Vec3 p);
    void addTriangle(int a, int b, int c, int material);
    void addQuad(int a, int b, int c, int d, int material);
    void addQuadUv(int a, int b, int c, int d, int material, std::array<double, 8> uv);
};

struct MqoDocument {
    std::vector<MqoMaterial> materials;
    std::vector<MqoObject> objects;

    int addMaterial(const MqoMaterial& m);
    // Text of the document; writeFile writes it and reports failure on stderr.
    std::string text() const;
    bool writeFile(const std::string& path) const;
};

// Shape helpers. Each adds to `object` in the placement `at`.
// A box of the given full size centred on the origin; every face carries the whole texture.
void addBox(MqoObject& object, const Frame& at, Vec3 size, int material);
// A closed cylinder along z from z = 0 to z = height with `sides` sides.
void addCylinder(MqoObject& object, const Frame& at, double radius, double height, int sides, int material);
// A sphere of `rings` x `segments` quads (triangles at the poles), centred on the origin.
void addSphere(MqoObject& object, const Frame& at, double radius, int rings, int segments, int material);
// A flat textured card in the local xy plane, visible from both sides.
void addCard(MqoObject& object, const Frame& at, double width, double height, int material);
// An octahedron stretched along z: a gem whose girdle has the given radius.
void addGem(MqoObject& object, const Frame& at, double radius, double top, double bottom, int sides, int material);

/*
 * Builds meshes from simple shapes and writes them as Metasequoia text models. The shape functions
 * pass local points through a Frame, add them to an object as vertices and join the returned
 * indices into faces. Faces are held counter-clockwise seen from outside, and the text output
 * reverses them, so a new shape must keep to that order. Vertex indices count within one object,
 * while material indices count within the document and come from addMaterial.
 */
#include "mqo_writer.h"

#include <cmath>
#include <cstdio>
#include <memory>

// Places child inside this frame: its axes are only turned, since directions have no position,
// while its origin goes through the full apply. The order matters: a translation followed by a
// rotation turns the child about the moved origin, the other way round swings it about the old
// one.
Frame Frame::then(const Frame& child) const
{
    Frame r;
    r.x = turn(child.x);
    r.y = turn(child.y);
    r.z = turn(child.z);
    r.origin = apply(child.origin);
    return r;
}

Frame Frame::translation(Vec3 t)
{
    Frame f;
    f.origin = t;
    return f;
}

// A right-handed turn by a radians. x, y and z hold where the unit axes end up, so the axis turned
// about keeps its default.
Frame Frame::rotationX(double a)
{
    Frame f;
    f.y = {0, std::cos(a), std::sin(a)};
    f.z = {0, -std::sin(a), std::cos(a)};
    return f;
}

// The minus sign sits in x here, unlike in the other two, to keep the turn right-handed: a quarter
// turn takes z to +x and x to -z.
Frame Frame::rotationY(double a)
{
    Frame f;
    f.x = {std::cos(a), 0, -std::sin(a)};
    f.z = {std::sin(a), 0, std::cos(a)};
    return f;
}

// A quarter turn takes x to +y and y to -x.
Frame Frame::rotationZ(double a)
{
    Frame f;
    f.x = {std::cos(a), std::sin(a), 0};
    f.y = {-std::sin(a), std::cos(a), 0};
    return f;
}

// The axes carry the scale as their length. An odd number of negative factors mirrors the shape
// and so reverses the order of its face corners.
Frame Frame::scaled(Vec3 s)
{
    Frame f;
    f.x = {s.x, 0, 0};
    f.y = {0, s.y, 0};
    f.z = {0, 0, s.z};
    return f;
}

// Returns the index that faces of this same object use for the vertex. Equal points aren't merged.
int MqoObject::addVertex(Vec3 p)
{
    vertices.push_back(p);
    return int(vertices.size()) - 1;
}

void MqoObject::addTriangle(int a, int b, int c, int material)
{
    MqoFace f;
    f.corners = 3;
    // The fourth slot is filler; corners = 3 keeps the text output from reading it.
    f.vertex = {a, b, c, 0};
    f.material = material;
    faces.push_back(f);
}

void MqoObject::addQuad(int a, int b, int c, int d, int material)
{
    MqoFace f;
    f.corners = 4;
    f.vertex = {a, b, c, d};
    f.material = material;
    faces.push_back(f);
}

// uv holds four u, v pairs in the order a, b, c, d. They are set on the last face, so this must
// directly follow addQuad.
void MqoObject::addQuadUv(int a, int b, int c, int d, int material, std::array<double, 8> uv)
{
    addQuad(a, b, c, d, material);
    faces.back().hasUv = true;
    faces.back().uv = uv;
}

// The returned index is the number that ends up in M() of a face, so it depends on the order of
// the calls.
int MqoDocument::addMaterial(const MqoMaterial& m)
{
    materials.push_back(m);
    return int(materials.size()) - 1;
}

namespace {

// One call yields at most 511 characters, as snprintf cuts off the rest. The arguments go to a C
// varargs function, so strings must be passed as c_str().
std::string format(const char* fmt, auto... args)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

// Builds the whole file in memory with \r\n line ends. The counts after Material, vertex and face
// come from the vectors, so they match the lines that follow.
std::string MqoDocument::text() const
{
    std::string s = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n\r\n";
    s += "Scene {\r\n\tpos 0.0000 0.0000 1500.0000\r\n\tlookat 0.0000 0.0000 0.0000\r\n"
         "\thead -0.5236\r\n\tpich 0.5236\r\n\tortho 0\r\n\tzoom2 5.0000\r\n"
         "\tamb 0.250 0.250 0.250\r\n}\r\n";
    // Without materials the block is left out as a whole.
    if (!materials.empty()) {
        s += format("Material %d {\r\n", int(materials.size()));
        for (const MqoMaterial& m : materials) {
            s += format(
                "\t\"%s\" shader(3) col(%.3f %.3f %.3f %.3f) dif(%.3f) amb(%.3f) emi(%.3f) spc(%.3f) power(%.2f)",
                m.name.c_str(), m.col[0], m.col[1], m.col[2], m.col[3], m.dif, m.amb, m.emi, m.spc, m.power);
            if (!m.texture.empty()) s += format(" tex(\"%s\")", m.texture.c_str());
            if (!m.alphaMap.empty()) s += format(" aplane(\"%s\")", m.alphaMap.c_str());
            s += "\r\n";
        }
        s += "}\r\n";
    }
    for (const MqoObject& o : objects) {
        s += format("Object \"%s\" {\r\n", o.name.c_str());
        s += "\tdepth 0\r\n\tfolding 0\r\n\tscale 1.000000 1.000000 1.000000\r\n"
             "\trotation 0.000000 0.000000 0.000000\r\n\ttranslation 0.000000 0.000000 0.000000\r\n"
             "\tvisible 15\r\n\tlocking 0\r\n\tshading 1\r\n";
        s += format("\tfacet %.1f\r\n", o.facet);
        s += "\tcolor 0.898 0.498 0.698\r\n\tcolor_type 0\r\n";
        s += format("\tvertex %d {\r\n", int(o.vertices.size()));
        for (const Vec3& v : o.vertices) s += format("\t\t%.4f %.4f %.4f\r\n", v.x, v.y, v.z);
        s += "\t}\r\n";
        s += format("\tface %d {\r\n", int(o.faces.size()));
        for (const MqoFace& f : o.faces) {
            // Reverse the corners: clockwise seen from the front.
            int n = f.corners;
            s += format("\t\t%d V(", n);
            // A quad a b c d comes out as d c b a, a triangle a b c as c b a. The format choice
            // puts a space before each number but the first.
            for (int i = 0; i < n; ++i) s += format(i ? " %d" : "%d", f.vertex[n - 1 - i]);
            s += format(") M(%d)", f.material);
            if (f.hasUv) {
                s += " UV(";
                for (int i = 0; i < n; ++i) {
                    // The same reversal as for the vertices, so each u, v pair stays with its
                    // corner.
                    int c = n - 1 - i;
                    s += format(i ? " %.5f %.5f" : "%.5f %.5f", f.uv[2 * c], f.uv[2 * c + 1]);
                }
                s += ")";
            }
            s += "\r\n";
        }
        s += "\t}\r\n}\r\n";
    }
    s += "Eof\r\n";
    return s;
}

bool MqoDocument::writeFile(const std::string& path) const
{
    // Binary mode keeps the \r\n as built on systems that translate line ends. The pointer closes
    // the file on return.
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!f) {
        std::fprintf(stderr, "demoassets: cannot write %s\n", path.c_str());
        return false;
    }
    std::string t = text();
    return std::fwrite(t.data(), 1, t.size(), f.get()) == t.size();
}

// The box is centred on the frame's origin. Its six quads share eight vertices, and each shows the
// whole picture.
void addBox(MqoObject& o, const Frame& at, Vec3 size, int material)
{
    Vec3 h = size * 0.5;
    int v[8];
    // The bits of i choose the corner: bit 0 for x, bit 1 for y, bit 2 for z. So v[5] lies at +x,
    // -y, +z.
    for (int i = 0; i < 8; ++i)
        v[i] = o.addVertex(at.apply({(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z}));
    // Each quad counter-clockwise seen from outside; UV corners: top-left first on the side faces.
    const std::array<double, 8> uv{0, 1, 1, 1, 1, 0, 0, 0};
    o.addQuadUv(v[0], v[1], v[5], v[4], material, uv);  // -y
    o.addQuadUv(v[1], v[3], v[7], v[5], material, uv);  // +x
    o.addQuadUv(v[3], v[2], v[6], v[7], material, uv);  // +y
    o.addQuadUv(v[2], v[0], v[4], v[6], material, uv);  // -x
    o.addQuadUv(v[4], v[5], v[7], v[6], material, uv);  // +z
    o.addQuadUv(v[2], v[3], v[1], v[0], material, uv);  // -z
}

// Stands on the frame's origin and rises along z to height, unlike the centred box. It needs at
// least 3 sides; 8 sides give 18 vertices, 8 quads and 16 triangles.
void addCylinder(MqoObject& o, const Frame& at, double radius, double height, int sides, int material)
{
    std::vector<int> bottom, top;
    for (int i = 0; i < sides; ++i) {
        double a = 2 * M_PI * i / sides;
        bottom.push_back(o.addVertex(at.apply({radius * std::cos(a), radius * std::sin(a), 0})));
        top.push_back(o.addVertex(at.apply({radius * std::cos(a), radius * std::sin(a), height})));
    }
    int cb = o.addVertex(at.apply({0, 0, 0}));
    int ct = o.addVertex(at.apply({0, 0, height}));
    for (int i = 0; i < sides; ++i) {
        // The last side wraps round to the first corner, so no vertices are doubled at the seam.
        int j = (i + 1) % sides;
        o.addQuad(bottom[i], bottom[j], top[j], top[i], material);
        o.addTriangle(ct, top[i], top[j], material);
        // The corners run the other way than in the top cap, as this one is seen from below.
        o.addTriangle(cb, bottom[j], bottom[i], material);
    }
}

// rings counts the bands from pole to pole, so there are rings - 1 circles of vertices between the
// two poles. It must be at least 2, since ring[0] is used; with 2 the quad loop does nothing and
// only the pole triangles remain.
void addSphere(MqoObject& o, const Frame& at, double radius, int rings, int segments, int material)
{
    int south = o.addVertex(at.apply({0, 0, -radius}));
    std::vector<std::vector<int>> ring(rings - 1);
    for (int r = 1; r < rings; ++r) {
        // The latitude, without the poles: 4 rings give -45, 0 and 45 degrees.
        double phi = -M_PI / 2 + M_PI * r / rings;
        for (int s = 0; s < segments; ++s) {
            double th = 2 * M_PI * s / segments;
            ring[r - 1].push_back(
                o.addVertex(at.apply({radius * std::cos(phi) * std::cos(th), radius * std::cos(phi) * std::sin(th),
                                      radius * std::sin(phi)})));
        }
    }
    int north = o.addVertex(at.apply({0, 0, radius}));
    for (int s = 0; s < segments; ++s) {
        int t = (s + 1) % segments;
        o.addTriangle(south, ring[0][t], ring[0][s], material);
        for (int r = 0; r + 1 < rings - 1; ++r)
            o.addQuad(ring[r][s], ring[r][t], ring[r + 1][t], ring[r + 1][s], material);
        o.addTriangle(north, ring[rings - 2][s], ring[rings - 2][t], material);
    }
}

// A flat picture in the frame's xy plane, centred on its origin. Two quads with opposite corner
// order share the four vertices, so the card has a face to either side.
void addCard(MqoObject& o, const Frame& at, double w, double h, int material)
{
    int a = o.addVertex(at.apply({-w / 2, -h / 2, 0}));
    int b = o.addVertex(at.apply({w / 2, -h / 2, 0}));
    int c = o.addVertex(at.apply({w / 2, h / 2, 0}));
    int d = o.addVertex(at.apply({-w / 2, h / 2, 0}));
    o.addQuadUv(a, b, c, d, material, {0, 1, 1, 1, 1, 0, 0, 0});  // front (+z)
    o.addQuadUv(b, a, d, c, material, {1, 1, 0, 1, 0, 0, 1, 0});  // back (-z), same picture mirrored
}

// Two pyramids share one girdle at z = 0. Both top and bottom are given as positive lengths, and
// bottom is measured downwards. 6 sides give 8 vertices and 12 triangles.
void addGem(MqoObject& o, const Frame& at, double radius, double top, double bottom, int sides, int material)
{
    std::vector<int> girdle;
    for (int i = 0; i < sides; ++i) {
        double a = 2 * M_PI * i / sides;
        girdle.push_back(o.addVertex(at.apply({radius * std::cos(a), radius * std::sin(a), 0})));
    }
    int up = o.addVertex(at.apply({0, 0, top}));
    int down = o.addVertex(at.apply({0, 0, -bottom}));
    for (int i = 0; i < sides; ++i) {
        int j = (i + 1) % sides;
        o.addTriangle(girdle[i], girdle[j], up, material);
        // The girdle corners are swapped against the upper triangle so that the lower one faces
        // outwards too.
        o.addTriangle(girdle[j], girdle[i], down, material);
    }
}

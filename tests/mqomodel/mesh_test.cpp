// Normals and mesh building (no GL context: the library is not started, so no vertex buffers).
#include "common/expect.h"
#include "mqomodel_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Feeds small MQO documents, written as text, through the parser and checks the triangles that
// come out: normals, positions, UVs, material terms, alpha and object names. Most tests go through
// build(), which captures stdout during the parse and returns the model together with the printed
// text, so a test can check both. The returned holder releases the model's contents when it goes
// out of scope, so pointers into its meshes are valid only while it lives. The last test skips
// build() and calls the reader, the smoothing and the builder one by one, to hand the builder a
// damaged object.
struct Built {
    std::unique_ptr<MqoModel> model = std::make_unique<MqoModel>();
    std::string output;
    // Runs before the members are destroyed, so the model's contents are released while the
    // MqoModel itself still exists; the unique_ptr then frees the struct.
    ~Built() { mqoReleaseModel(model.get()); }
};

std::unique_ptr<Built> build(const std::string& text, double scale = 1.0, int alpha = 255)
{
    auto b = std::make_unique<Built>();
    ::testing::internal::CaptureStdout();
    // The return value is not looked at: tests judge a parse by the model and the captured output.
    // The final false leaves textures unloaded, so no picture files are needed.
    mqoParseBuffer(b->model.get(), text.data(), text.size(), "mesh.mqo", scale, alpha, false);
    // Pushes text still held in stdio's buffer into the capture before it is read back.
    std::fflush(stdout);
    b->output = ::testing::internal::GetCapturedStdout();
    return b;
}

// A cube of side 2 around the origin, faces wound consistently.
std::string cube(const std::string& facet, const std::string& materials = "")
{
    // The facet value is pasted in as text. Faces carry neither M() nor UV(), and all coordinates
    // are 1 or -1, which the scale and flat-normal tests rely on.
    return "Metasequoia Document\n" + materials + "Object \"cube\" {\n\tvisible 15\n\tfacet " + facet +
           "\n\tvertex 8 {\n"
           "\t\t-1 1 1\n\t\t-1 -1 1\n\t\t1 1 1\n\t\t1 -1 1\n\t\t1 1 -1\n\t\t1 -1 -1\n\t\t-1 1 -1\n\t\t-1 -1 -1\n\t}\n"
           "\tface 6 {\n"
           "\t\t4 V(0 2 3 1)\n\t\t4 V(2 4 5 3)\n\t\t4 V(4 6 7 5)\n\t\t4 V(6 0 1 7)\n\t\t4 V(6 4 2 0)\n\t\t4 V(1 3 5 "
           "7)\n"
           "\t}\n}\n";
}

float length(const float* n) { return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]); }

TEST(FaceNormal, CrossProductOfTheEdgesAtTheMiddleCorner)
{
    // The edges from the middle corner are p0-p1 = +y and p2-p1 = +x, and y cross x is -z.
    // Swapping the operands would flip the sign.
    MqoVec3 n = mqoFaceNormal({0, 1, 0}, {0, 0, 0}, {1, 0, 0});
    EXPECT_FLOAT_EQ(n.x, 0);
    EXPECT_FLOAT_EQ(n.y, 0);
    EXPECT_FLOAT_EQ(n.z, -1);
    // Edges of length 3 and 2 give a raw cross product of (-6, 0, 0), so the expected -1 also
    // shows that the result is normalised.
    n = mqoFaceNormal({0, 0, 3}, {0, 0, 0}, {0, 2, 0});  // (p0-p1) x (p2-p1) = z x y = -x
    EXPECT_FLOAT_EQ(n.x, -1);
    // Here p0 equals p1, so one edge is zero and the cross product has no length to divide by. The
    // result must be exactly zero, not NaN.
    MqoVec3 zero = mqoFaceNormal({1, 1, 1}, {1, 1, 1}, {2, 2, 2});
    EXPECT_TRUE(zero.x == 0 && zero.y == 0 && zero.z == 0);
}

TEST(Meshes, CubeWithLargeFacetIsSmooth)
{
    auto b = build(cube("59.5"));
    const MqoModel& m = *b->model;
    ASSERT_EQ(m.objectCount, 1);
    ASSERT_EQ(m.objects[0].meshCount, 1);
    const MqoMesh& mesh = m.objects[0].meshes[0];
    // Six quads, each split into two triangles of three corners: 6 * 2 * 3 = 36. Corners are
    // stored per triangle, not shared.
    ASSERT_EQ(mesh.vertexCount, 36);
    ASSERT_NE(mesh.plainVertices, nullptr);
    for (int i = 0; i < mesh.vertexCount; ++i) {
        const MqoPlainVertex& v = mesh.plainVertices[i];
        EXPECT_NEAR(length(v.normal), 1.0f, 1e-5);
        // A smoothed corner normal leans toward all three faces of the corner and points outward
        // or inward along the corner's diagonal.
        for (int k = 0; k < 3; ++k) {
            // An even blend of three perpendicular unit normals has 1/sqrt(3), about 0.577, on
            // each axis, while a flat normal has two zeros. The bound of 0.2 separates the two and
            // leaves room for uneven weighting.
            EXPECT_GT(std::fabs(v.normal[k]), 0.2f) << "corner " << i;
            // Corner 0 sets the reference: if its normal points outward, all must, and if inward,
            // all must. The test fixes consistency, not which side is chosen.
            EXPECT_EQ(std::signbit(v.normal[k]) == std::signbit(v.position[k]),
                      std::signbit(mesh.plainVertices[0].normal[0]) == std::signbit(mesh.plainVertices[0].position[0]));
        }
        // Every corner at one position takes the same normal.
        for (int j = 0; j < i; ++j) {
            const MqoPlainVertex& w = mesh.plainVertices[j];
            if (w.position[0] == v.position[0] && w.position[1] == v.position[1] && w.position[2] == v.position[2]) {
                for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(w.normal[k], v.normal[k]);
            }
        }
    }
}

TEST(Meshes, CubeWithSmallFacetIsFlat)
{
    auto b = build(cube("0.5"));
    const MqoMesh& mesh = b->model->objects[0].meshes[0];
    ASSERT_EQ(mesh.vertexCount, 36);
    for (int t = 0; t < 12; ++t) {
        const MqoPlainVertex* tri = &mesh.plainVertices[t * 3];
        // The normal is the face's axis: the coordinate that all three corners share.
        int axis = -1;
        for (int k = 0; k < 3; ++k)
            if (tri[0].position[k] == tri[1].position[k] && tri[1].position[k] == tri[2].position[k]) axis = k;
        // Without this stop, an axis of -1 would make the loop below expect a zero normal.
        ASSERT_GE(axis, 0);
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(std::fabs(tri[c].normal[k]), k == axis ? 1.0f : 0.0f);
    }
}

TEST(Meshes, ScaleMultipliesPositions)
{
    auto b = build(cube("0.5"), 2.5);
    const MqoMesh& mesh = b->model->objects[0].meshes[0];
    for (int i = 0; i < mesh.vertexCount; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(std::fabs(mesh.plainVertices[i].position[k]), 2.5f);
}

std::string fourMaterials()
{
    // Material 0 gives each term a different value, so a mix-up between them shows. Only material
    // 3 has a texture, and its col alpha of 0.5 differs from the others.
    return "Material 4 {\n"
           "\t\"a\" col(1 0 0 1) dif(0.8) amb(0.5) emi(0.1) spc(0.2) power(7)\n"
           "\t\"b\" col(0 1 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n"
           "\t\"c\" col(0 0 1 1) dif(1) amb(0) emi(0) spc(0) power(0)\n"
           "\t\"d\" col(1 1 1 0.5) dif(1) amb(0) emi(0) spc(0) power(0) tex(\"t.bmp\")\n"
           "}\n";
}

TEST(Meshes, FourMaterialsWithFacesOnlyInTheFirstAndLast)
{
    std::string text =
        "Metasequoia Document\n" + fourMaterials() +
        "Object \"o\" {\n\tvisible 15\n\tvertex 4 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t1 1 0\n\t\t0 1 0\n\t}\n"
        "\tface 3 {\n\t\t3 V(0 1 2) M(0)\n\t\t4 V(0 1 2 3) M(3) UV(0 0 1 0 1 1 0 1)\n\t\t3 V(0 2 3) M(0)\n"
        "\t}\n}\n";
    auto b = build(text);
    const MqoModelObject& o = b->model->objects[0];
    // There is one mesh per material, in material order, even where no face uses it. Mesh 0
    // gathers the first and third faces, although the quad of material 3 stands between them.
    ASSERT_EQ(o.meshCount, 4);
    EXPECT_EQ(o.meshes[0].vertexCount, 6);
    EXPECT_EQ(o.meshes[1].vertexCount, 0);
    EXPECT_EQ(o.meshes[2].vertexCount, 0);
    EXPECT_EQ(o.meshes[1].plainVertices, nullptr);
    EXPECT_EQ(o.meshes[3].vertexCount, 6);
    EXPECT_EQ(o.meshes[3].useTexture, 1u);
    ASSERT_NE(o.meshes[3].texturedVertices, nullptr);
    EXPECT_EQ(o.meshes[3].textureName, mqoNoTexture);  // textures not loaded here
    // Quad V0 V1 V2 then V0 V2 V3, with the UVs of those corners.
    const MqoTexturedVertex* t = o.meshes[3].texturedVertices;
    const float expectedUv[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(t[i].uv[0], expectedUv[i][0]);
        EXPECT_EQ(t[i].uv[1], expectedUv[i][1]);
    }
    // Red is 1 in this material, so the first component of each term equals the factor in the text
    // whether or not the colour is multiplied in.
    const MqoMesh& m0 = o.meshes[0];
    EXPECT_EQ(m0.hasMaterial, 1u);
    EXPECT_FLOAT_EQ(m0.diffuse[0], 0.8f);
    EXPECT_FLOAT_EQ(m0.ambient[0], 0.5f);
    EXPECT_FLOAT_EQ(m0.emission[0], 0.1f);
    EXPECT_FLOAT_EQ(m0.specular[0], 0.2f);
    EXPECT_FLOAT_EQ(m0.shininess, 7.0f);
}

TEST(Meshes, ModelAlphaRules)
{
    std::string text = "Metasequoia Document\n" + fourMaterials() +
                       "Object \"o\" {\n\tvisible 15\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t1 1 0\n\t}\n"
                       "\tface 2 {\n\t\t3 V(0 1 2) M(0)\n\t\t3 V(0 1 2) M(3)\n\t}\n}\n";
    // Only the low byte of the model alpha counts: 128 + 256 = 384 becomes 128. 128 / 255 is about
    // 0.50196, far enough from 0.5 for EXPECT_FLOAT_EQ to tell the model alpha from the material's
    // own.
    struct Case {
        int alpha;
        float untextured;
        float textured;
    } cases[] = {{128, 128 / 255.0f, 0.5f}, {255, 1.0f, 0.5f}, {0, 0.0f, 0.5f}, {128 + 256, 128 / 255.0f, 0.5f}};
    for (const Case& c : cases) {
        auto b = build(text, 1.0, c.alpha);
        const MqoModelObject& o = b->model->objects[0];
        EXPECT_EQ(b->model->alpha, c.alpha & 0xFF);
        EXPECT_FLOAT_EQ(o.meshes[0].color[3], c.untextured) << c.alpha;
        EXPECT_FLOAT_EQ(o.meshes[3].color[3], c.textured) << c.alpha;  // col alpha kept at build
    }
    // Without a Material chunk the colour is white and no material terms are kept.
    auto bare = build(cube("0.5"), 1.0, 128);
    const MqoMesh& white = bare->model->objects[0].meshes[0];
    EXPECT_EQ(white.hasMaterial, 0u);
    EXPECT_FLOAT_EQ(white.color[0], 1.0f);
    EXPECT_FLOAT_EQ(white.color[3], 128 / 255.0f);
}

TEST(Meshes, ObjectLimit)
{
    std::string text = "Metasequoia Document\n";
    for (int i = 1; i <= 52; ++i)
        text += "Object \"o" + std::to_string(i) +
                "\" {\n\tvisible 1\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 "
                "2)\n\t}\n}\n";
    auto b = build(text);
    // Objects past the limit are dropped one by one, each with its own message, while the first 49
    // stay usable.
    EXPECT_EQ(b->model->objectCount, 49);
    // The name keeps the quotation marks it has in the document.
    EXPECT_STREQ(b->model->objects[48].name, "\"o49\"");
    const std::string message = "MQOファイル読み込み：　最大オブジェクト数を超えました[50]\n";
    size_t count = 0;
    for (size_t at = b->output.find(message); at != std::string::npos; at = b->output.find(message, at + 1)) ++count;
    EXPECT_EQ(count, 3u);  // objects 50, 51 and 52
}

TEST(Meshes, DegenerateFacesGiveNoNaN)
{
    // The faces are, in order: three points on a line, one vertex repeated, a proper triangle, and
    // one using the nan/inf vertex. All of them touch vertex 0, so bad normals meet a good one
    // there.
    std::string text =
        "Metasequoia Document\nObject \"o\" {\n\tvisible 1\n\tfacet 0.1\n\tvertex 5 {\n\t\t0 0 0\n\t\t1 0 0\n"
        "\t\t2 0 0\n\t\t0 1 0\n\t\tnan inf 0\n\t}\n\tface 4 {\n\t\t3 V(0 1 2)\n\t\t3 V(0 0 0)\n\t\t3 V(0 1 3)\n"
        "\t\t3 V(0 4 3)\n\t}\n}\n";
    auto b = build(text);
    const MqoMesh& mesh = b->model->objects[0].meshes[0];
    // Four faces of three corners: degenerate faces are kept in the mesh, not dropped.
    ASSERT_EQ(mesh.vertexCount, 12);
    for (int i = 0; i < mesh.vertexCount; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_FALSE(std::isnan(mesh.plainVertices[i].normal[k])) << i;
}

TEST(Meshes, NameCutToTheModelField)
{
    // 70 bytes of Shift-JIS characters: the cut must not split one.
    std::string name = "\"";
    // With the quote this makes 71 bytes. The longest allowed cut, 63, holds the quote and 31
    // whole characters (1 + 31 * 2); an even length would mean half a character at the end.
    for (int i = 0; i < 35; ++i) name += "\x83\x4c";
    auto b = build("Object " + name + " {\n\tvisible 1\n}\n");
    size_t n = std::strlen(b->model->objects[0].name);
    EXPECT_LE(n, 63u);
    EXPECT_EQ(n % 2, 1u);  // the quote plus whole two-byte characters
}

// The builder takes only what the reader leaves: a face that names a vertex or a material that
// is not there is a caller's mistake, stopped in the builds that check expectations.
TEST(MeshBuilding, UncheckedFacesAreAProgrammingError)
{
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are not checked in this build";
    MqoParsedDocument document;
    const std::string text = cube("59.5");
    mqoReadDocument(text.data(), text.size(), "cube.mqo", document);
    MqoParsedObject object = document.objects.at(0);
    // Computed from the intact object, so that the bad index first meets a check in mqoAddObject
    // and not in the smoothing.
    std::vector<MqoVec3> normals = mqoSmoothNormals(object);
    struct Case {
        const char* what;
        int32_t vertex;
        int32_t material;
    };
    // Each case breaks one thing: the cube's vertices are 0 to 7, so 8 is the first index past the
    // end, while the second case keeps a valid vertex and names material 1 where no materials are
    // passed.
    for (const Case& c : {Case{"vertex past the end", 8, 0}, Case{"material without a Material chunk", 0, 1}}) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case keeps the first case's damage out of the second.
        MqoParsedObject broken = object;
        broken.faces[2].vertexIndex[1] = c.vertex;
        broken.faces[2].material = c.material;
        MqoModel model{};
        // EXPECT_DEATH runs the call in a child process and matches the text against its stderr,
        // so the model in this process stays empty and needs no release.
        EXPECT_DEATH(mqoAddObject(&model, broken, normals.data(), nullptr, 0, 1.0, 255),
                     "build only objects that mqoReadDocument read");
    }
}

}  // namespace

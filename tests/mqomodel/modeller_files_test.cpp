// Files as the modeller writes them today: chunks the reader steps over, CodePage, number
// forms, faces of 5 or more corners and mirrored objects, read once and built by both forms.
#include "mqo_dl_internal.h"
#include "mqo_scan.h"
#include "mqomodel_internal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// What one text gives in both forms, kept together so a test can compare the document with the
// frame built from it. An empty output means that neither reading nor building printed a warning.
struct Read {
    MqoParsedDocument document;
    mqodl::DrawnFrame lists;  // what the display-list form draws of the document
    std::string output;
};

// Reads the text once and builds the frame from that same document, so a difference between the
// two comes from the builder and not from a second read. The name "m.mqo" is the prefix the tests
// expect in warnings such as "m.mqo:13:".
Read readBoth(const std::string& text)
{
    Read r;
    ::testing::internal::CaptureStdout();
    // The capture must already be running here, since reading prints warnings as well as building
    // the frame.
    mqoReadDocument(text.data(), text.size(), "m.mqo", r.document);
    // With 1.0 here the frame's corner positions equal the document's vertices, which lets the
    // tests compare them without converting.
    mqodl::buildFrame(r.document, 1.0, r.lists);
    std::fflush(stdout);
    r.output = ::testing::internal::GetCapturedStdout();
    return r;
}

// Puts a '\r' before each '\n'. The input must hold bare '\n' only, since a text that already has
// "\r\n" would come out with "\r\r\n".
std::string crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A triangle object named "tri" with material 1, after whatever the file holds before it.
const char* triangleObject =
    "Object \"tri\" {\n\tvisible 15\n\tfacet 59.5\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
    "\tface 1 {\n\t\t3 V(0 1 2) M(1) UV(0 0 1 0 0 1)\n\t}\n}\n";
// Takes four lines of the file, which the line numbers in the expected warnings depend on. Only
// the second material has a texture, so checking its name also shows that the two were not mixed
// up or merged.
const char* twoMaterials =
    "Material 2 {\n\t\"a\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n"
    "\t\"b\" shader(3) col(0 1 0 1) dif(0.800) amb(0.600) emi(0) spc(0) power(5) tex(\"t.png\")\n}\n";

// Hex rows of a thumbnail; some start with letters that spell keywords.
std::string thumbnail()
{
    // Each full row is 24 hex digits, which is 4 pixels of 3 bytes. The last row is just "face", a
    // whole keyword on a line of its own, so a reader that looked for keywords inside the chunk
    // would take it for a face list.
    std::string rows = "Thumbnail 4 4 24 rgb raw {\n";
    for (const char* row : {"face00ff00ff00ff00ff00ff", "deadbeefcafe0011223344ab", "facade000000000000000000", "face"})
        rows += std::string("\t") + row + "\n";
    return rows + "}\n";
}

// Checks that the triangle and both materials came through whatever surrounded them. A failed
// ASSERT leaves only this helper, so the calling loop goes on to its next case. Sizes are asserted
// before elements are indexed.
void expectTheTriangle(const Read& r, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_EQ(r.document.materials.size(), 2u);
    EXPECT_EQ(std::string(r.document.materials[1].textureFile), "t.png");
    ASSERT_EQ(r.document.objects.size(), 1u);
    const MqoParsedObject& o = r.document.objects[0];
    // The object name keeps its quotes in the document, while the texture name above is stored
    // without them.
    EXPECT_STREQ(o.name, "\"tri\"");
    EXPECT_EQ(o.visible, 15);
    ASSERT_EQ(o.vertices.size(), 3u);
    ASSERT_EQ(o.faces.size(), 1u);
    EXPECT_EQ(o.faces[0].material, 1);
    ASSERT_EQ(r.lists.faces.size(), 1u);
    EXPECT_EQ(r.lists.faces[0].material, 1);
    ASSERT_EQ(r.lists.faces[0].cornerCount, 3);
    ASSERT_EQ(r.lists.corners.size(), 3u);
    // Steps from x to y and z by index, which needs the three floats to lie next to each other in
    // that order.
    for (int k = 0; k < 3; ++k)
        for (int axis = 0; axis < 3; ++axis)
            EXPECT_DOUBLE_EQ(r.lists.corners[k].position[axis], (&o.vertices[k].x)[axis]);
}

// The chunk under test stands before the triangle in each text. If the reader leaves a chunk too
// early, the names inside it add materials or objects, and if it leaves too late, the triangle is
// swallowed. Both change the counts that expectTheTriangle asserts.
TEST(ModellerFiles, ChunksAreSteppedOverWhole)
{
    const std::string head = "Metasequoia Document\nFormat Text Ver 1.1\n";
    // Holds a nested Material and an Object "ghost" with its own vertex and face lists, so
    // stopping at the first closing brace would yield a second object. The quoted "{odd}" puts
    // braces inside a string as well.
    const std::string materialEx2 =
        "MaterialEx2 {\n\tmaterial 0 {\n\t\tshadertype hlsl\n\t\tshadername \"glass\"\n\t\tshaderparam 2 {\n"
        "\t\t\tMaterial 9 {\n\t\t\t}\n\t\t\tObject \"ghost\" {\n\t\t\t\tvertex 3 {\n\t\t\t\t}\n"
        "\t\t\t\tface 1 {\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n"
        "\tmaterial 1 {\n\t\tshadermapping 1 {\n\t\t\t\"Texture\" \"{odd}\"\n\t\t}\n\t}\n}\n";
    // Quoted file names with braces and with the words Object and face in them must not be taken
    // for structure.
    const std::string backImage =
        "BackImage {\n\tpers \"back {1}.bmp\" 0.000 0.000 100.000 100.000\n\ttop \"Object face.bmp\" 0 0 1 1\n}\n";
    const std::string scene =
        "Scene {\n\tpos 0.0000 0.0000 1500.0000\n\tdirlights 1 {\n\t\tlight {\n\t\t\tdir 0.408 0.408 0.816\n"
        "\t\t}\n\t}\n}\n";
    // A chunk name the reader has no case for, with lists nested three deep and a line that says
    // only "face", without a brace.
    const std::string future = "ShapeKeys {\n\tkey \"smile\" {\n\t\tvertex 1 {\n\t\t\tface\n\t\t}\n\t}\n}\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"CRLF with a Thumbnail", crlf(head + thumbnail() + scene + twoMaterials + triangleObject + "Eof\n")},
        {"IncludeXml and MaterialEx2",
         head + "IncludeXml \"model.mqx\"\n" + twoMaterials + materialEx2 + triangleObject + "Eof\n"},
        {"BackImage", head + backImage + twoMaterials + triangleObject + "Eof\n"},
        {"an unknown chunk with lists inside", head + future + twoMaterials + triangleObject + "Eof\n"},
        {"everything, CRLF", crlf(head + "CodePage 932\n" + thumbnail() + "IncludeXml \"m.mqx\"\n" + scene + backImage +
                                  twoMaterials + materialEx2 + future + triangleObject + "Eof\n")},
    };
    for (const Case& c : cases) {
        Read r = readBoth(c.text);
        expectTheTriangle(r, c.name);
        // Stepping over a chunk is silent, even when its name is unknown.
        EXPECT_EQ(r.output, "") << c.name;
    }
}

// Shift-JIS names whose second bytes are '}' or '{' (マ is 83 7D) do not end
// or open chunks.
TEST(ModellerFiles, ShiftJisNamesWithBraceBytesKeepTheirChunks)
{
    const std::string ma = "\x83\x7D";  // マ
    // Taken byte by byte, the names hold '}' before any '{' that matches it: the first material's
    // name would end the Material chunk, and the object's name would unbalance the Object chunk.
    // The vertexattr name adds a real '{' after the two-byte character, so skipping that inner
    // list has to respect both the quotes and the two-byte characters.
    const std::string text =
        "Metasequoia Document\nFormat Text Ver 1.1\nCodePage 932\n"
        "Material 2 {\n\t\"" +
        ma +
        "\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n"
        "\t\"b\" col(0 1 0 1) dif(1) amb(0) emi(0) spc(0) power(0) tex(\"" +
        ma + ".png\")\n}\n" + "Object \"" + ma + "\" {\n\tvisible 15\n\tvertexattr {\n\t\tname \"" + ma + "{\"\n\t}\n" +
        "\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
        "\tface 1 {\n\t\t3 V(0 1 2) M(1)\n\t}\n}\nEof\n";
    Read r = readBoth(text);
    EXPECT_EQ(r.output, "");
    ASSERT_EQ(r.document.materials.size(), 2u);
    // The name is compared as raw bytes, so the document must keep it in the file's own encoding,
    // not converted.
    EXPECT_EQ(std::string(r.document.materials[1].textureFile), ma + ".png");
    ASSERT_EQ(r.document.objects.size(), 1u);
    // The face list comes after the vertexattr chunk, so finding the face shows that the skip
    // ended at the right brace.
    EXPECT_EQ(r.document.objects[0].faces.size(), 1u);
    EXPECT_EQ(r.lists.faces.size(), 1u);
}

TEST(ModellerFiles, CodePageNamesTheEncodingOfNames)
{
    struct Case {
        const char* line;
        const char* charset;
    };
    // A number becomes "CP" plus that number, the word utf8 becomes "UTF-8", and a file without
    // the line counts as CP932.
    const Case cases[] = {{"", "CP932"},
                          {"CodePage 932\n", "CP932"},
                          {"CodePage 949\n", "CP949"},
                          {"CodePage utf8\n", "UTF-8"},
                          {"CodePage 1252\n", "CP1252"}};
    for (const Case& c : cases) {
        Read r = readBoth(std::string("Metasequoia Document\nFormat Text Ver 1.2\n") + c.line + twoMaterials +
                          triangleObject + "Eof\n");
        EXPECT_EQ(r.document.codePage, c.charset) << c.line;
        expectTheTriangle(r, c.line);
    }
}

TEST(ModellerFiles, ExponentsAndBareIntegersInEveryNumber)
{
    // Puts exponents with e and E, with and without a sign, in materials, facet, vertices and UV,
    // next to integers without a point. If a number ended at its 'e', the rest would be read as
    // the next value and shift those after it.
    const std::string text =
        "Metasequoia Document\nFormat Text Ver 1.1\n"
        "Material 1 {\n\t\"m\" col(1 5e-1 2.5E-01 1) dif(8e-1) amb(1) emi(0) spc(9.99999975e-05) power(5)\n}\n"
        "Object \"o\" {\n\tvisible 15\n\tfacet 5.95e+01\n\tvertex 3 {\n\t\t140 12 182\n\t\t-1.5e+02 0 9.99999975e-05\n"
        "\t\t0 1E2 -3\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) M(0) UV(0 1e-1 1 0 5E-1 1)\n\t}\n}\nEof\n";
    Read r = readBoth(text);
    // at() throws when the material or object is missing, so the test fails there and does not
    // read past the end.
    const MqoParsedMaterial& m = r.document.materials.at(0);
    EXPECT_FLOAT_EQ(m.col[1], 0.5f);
    EXPECT_FLOAT_EQ(m.col[2], 0.25f);
    EXPECT_FLOAT_EQ(m.dif[0], 0.8f);
    EXPECT_FLOAT_EQ(m.spc[0], 9.99999975e-05f);
    EXPECT_FLOAT_EQ(m.power, 5.0f);
    const MqoParsedObject& o = r.document.objects.at(0);
    EXPECT_FLOAT_EQ(o.facet, 59.5f);
    EXPECT_FLOAT_EQ(o.vertices[0].x, 140.0f);
    EXPECT_FLOAT_EQ(o.vertices[0].z, 182.0f);
    EXPECT_FLOAT_EQ(o.vertices[1].x, -150.0f);
    EXPECT_FLOAT_EQ(o.vertices[1].z, 9.99999975e-05f);
    EXPECT_FLOAT_EQ(o.vertices[2].y, 100.0f);
    // UV pairs lie flat, with corner k at uv[2k] and uv[2k + 1]. So uv[1] is the V of corner 0,
    // from "1e-1", and uv[4] is the U of corner 2, from "5E-1".
    EXPECT_FLOAT_EQ(o.faces.at(0).uv[1], 0.1f);
    EXPECT_FLOAT_EQ(o.faces.at(0).uv[4], 0.5f);
    ASSERT_EQ(r.lists.corners.size(), 3u);
    EXPECT_DOUBLE_EQ(r.lists.corners[1].position[0], -150.0);
    EXPECT_DOUBLE_EQ(r.lists.corners[2].position[1], 100.0);
    EXPECT_FLOAT_EQ(r.lists.corners[2].uv[0], 0.5f);
}

// --- Faces of 5 or more corners --------------------------------------------------------------

std::string polygonDocument(const std::vector<MqoVec3>& corners, const std::string& extra = "")
{
    // Builds one object with one face that uses vertices 0 to n - 1 in order, so a corner number
    // is also an index into the caller's list. Corner i gets U = i * 0.1, which lets a test tell
    // from the UV which corner it has. The extra lines go in before the vertex list, where the
    // mirror settings belong.
    std::string text =
        "Metasequoia Document\nFormat Text Ver 1.1\nObject \"p\" {\n\tvisible 15\n\tfacet 59.5\n" + extra;
    char line[128];
    text += "\tvertex " + std::to_string(corners.size()) + " {\n";
    for (const MqoVec3& v : corners) {
        // "%.6g" rounds to six significant digits, so coordinates read back can differ slightly
        // from the caller's. Three such numbers need far fewer than 128 characters.
        std::snprintf(line, sizeof line, "\t\t%.6g %.6g %.6g\n", v.x, v.y, v.z);
        text += line;
    }
    text += "\t}\n\tface 1 {\n\t\t" + std::to_string(corners.size()) + " V(";
    for (size_t i = 0; i < corners.size(); ++i) text.append(i ? " " : "").append(std::to_string(i));
    text += ") UV(";
    for (size_t i = 0; i < corners.size(); ++i)
        text.append(i ? " " : "").append(std::to_string(i * 0.1)).append(" 0.5");
    return text + ")\n\t}\n}\nEof\n";
}

// Signed area in the XY plane.
double area(const MqoVec3& a, const MqoVec3& b, const MqoVec3& c)
{
    // Positive when a, b, c run counterclockwise, negative when clockwise, 0 when they lie on a
    // line. For (0,0), (2,0), (2,2) it is 0.5 * (2 * 2 - 0 * 2) = 2.
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

// Shoelace sum with the same sign rule as area(), also right for concave outlines. The concave
// pentagon below gives (0 + 4 - 1 + 2 + 0) / 2 = 2.5, and -2.5 with the corners in the other
// order.
double polygonArea(const std::vector<MqoVec3>& p)
{
    double sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const MqoVec3& a = p[i];
        const MqoVec3& b = p[(i + 1) % p.size()];
        sum += a.x * b.y - b.x * a.y;
    }
    return sum / 2;
}

// Even corners lie at radius 1 and odd ones at 0.4, 30 degrees apart. Each odd corner is a notch,
// so many of the possible cuts would leave the outline.
std::vector<MqoVec3> twelveCornerStar()
{
    std::vector<MqoVec3> p;
    for (int i = 0; i < 12; ++i) {
        double r = i % 2 ? 0.4 : 1.0, a = i * 3.14159265358979 / 6;
        p.push_back(MqoVec3{static_cast<float>(r * std::cos(a)), static_cast<float>(r * std::sin(a)), 0});
    }
    return p;
}

TEST(ModellerFiles, PolygonsAreCutIntoTrianglesInsideTheFace)
{
    struct Case {
        const char* name;
        std::vector<MqoVec3> corners;
    };
    const Case cases[] = {
        // A concave pentagon: a fan from corner 0 would cover the notch.
        {"concave pentagon", {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0.5f, 0}, {0, 2, 0}}},
        {"concave pentagon, other winding", {{0, 2, 0}, {1, 0.5f, 0}, {2, 2, 0}, {2, 0, 0}, {0, 0, 0}}},
        {"12-corner star", twelveCornerStar()},
        {"convex hexagon",
         {{1, 0, 0}, {0.5f, 0.87f, 0}, {-0.5f, 0.87f, 0}, {-1, 0, 0}, {-0.5f, -0.87f, 0}, {0.5f, -0.87f, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = readBoth(polygonDocument(c.corners));
        EXPECT_EQ(r.output, "");
        const MqoParsedObject& o = r.document.objects.at(0);
        ASSERT_EQ(o.faces.size(), 1u);
        const int n = static_cast<int>(c.corners.size());
        const int32_t* t = nullptr;
        // n corners give n - 2 triangles: 3 for the pentagon, 10 for the star. The count is
        // asserted before t is read, since t starts as null and holds triples of corner numbers,
        // not vertex numbers.
        ASSERT_EQ(mqoFaceTriangles(o, o.faces[0], &t), n - 2);
        // Every triangle keeps the face's winding and together they cover exactly the face.
        const double whole = polygonArea(c.corners);
        double sum = 0;
        for (int k = 0; k < n - 2; ++k) {
            double a = area(c.corners[t[k * 3]], c.corners[t[k * 3 + 1]], c.corners[t[k * 3 + 2]]);
            // The sum alone would miss a bad cut. A fan from corner 0 of the concave pentagon has
            // signed areas 2, -0.5 and 1, which also add up to 2.5, and only the sign of the
            // middle one gives it away. A triangle of zero area passes.
            EXPECT_GE(a * whole, 0.0) << "triangle " << k << " turns the other way";
            sum += a;
        }
        EXPECT_NEAR(sum, whole, 1e-4);
        // The last corner is past what a triangle or quad has, so this shows that UVs are kept for
        // the whole polygon: U is 0.4 for a pentagon and 1.1 for the star.
        EXPECT_FLOAT_EQ(mqoCornerUV(o, o.faces[0], n - 1)[0], static_cast<float>((n - 1) * 0.1));
        // Meshes count the triangles.
        std::vector<MqoVec3> normals = mqoSmoothNormals(o);
        MqoModel model{};
        mqoAddObject(&model, o, normals.data(), nullptr, 0, 1.0, 255);
        ASSERT_EQ(model.objects[0].meshCount, 1);
        // Triangles do not share vertices in the mesh, so the pentagon has 9 and the star 30.
        EXPECT_EQ(model.objects[0].meshes[0].vertexCount, 3 * (n - 2));
        // The faces lie in the XY plane, so each normal is along Z. The absolute value is taken
        // because the pentagon with the other winding points the opposite way.
        for (int v = 0; v < 3 * (n - 2); ++v)
            EXPECT_NEAR(std::fabs(model.objects[0].meshes[0].plainVertices[v].normal[2]), 1.0, 1e-5);
        mqoReleaseModel(&model);
        // The display-list form sends the same triangles, every corner with its UV.
        ASSERT_EQ(r.lists.faces.size(), 1u);
        EXPECT_FALSE(r.lists.faces[0].quad);
        ASSERT_EQ(r.lists.faces[0].cornerCount, 3 * (n - 2));
        // The frame lists corners triangle by triangle in the order of t. The UV is looked up by
        // corner number, so U must be t[k] * 0.1 and not k * 0.1.
        for (int k = 0; k < 3 * (n - 2); ++k) {
            const MqoVec3& v = o.vertices[mqoCornerVertex(o, o.faces[0], t[k])];
            EXPECT_DOUBLE_EQ(r.lists.corners[k].position[0], v.x);
            EXPECT_DOUBLE_EQ(r.lists.corners[k].position[1], v.y);
            EXPECT_FLOAT_EQ(r.lists.corners[k].uv[0], static_cast<float>(t[k] * 0.1));
        }
    }
}

TEST(ModellerFiles, PolygonsOutOfLineAreDroppedWithALine)
{
    const std::string head =
        "Metasequoia Document\nFormat Text Ver 1.1\nObject \"p\" {\n\tvisible 15\n\tvertex 5 {\n"
        "\t\t0 0 0\n\t\t1 0 0\n\t\t1 1 0\n\t\t0.5 2 0\n\t\t0 1 0\n\t}\n\tface 4 {\n";
    Read r =
        readBoth(head + "\t\t5 V(0 1 2 3)\n\t\t5 V(0 1 2 3 9)\n\t\t5 V(0 1 2 3 4)\n\t\t2000000000 V(1 2)\n\t}\n}\n");
    const MqoParsedObject& o = r.document.objects.at(0);
    ASSERT_EQ(o.faces.size(), 1u);
    // Corners of a polygon are in the object's polygonCorners, starting at the face's firstCorner.
    // Finding 4 in the fifth place shows that the faces dropped earlier did not shift that start.
    EXPECT_EQ(o.polygonCorners.at(o.faces[0].firstCorner + 4), 4);
    EXPECT_NE(r.output.find("m.mqo:13: face dropped: V() holds 4 of its 5 corners"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("m.mqo:14: face dropped: vertex index 9 outside 0..4"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("m.mqo:16: face dropped: V() holds fewer than its 2000000000 corners"), std::string::npos)
        << r.output;
    // The display-list form draws only the face with all its corners, whatever the counts say.
    Read lists = readBoth(head +
                          "\t\t5 V(0 1 2 3 4)\n\t\t2147483647 V(1 2) UV(0 0 1 1 0 0)\n\t\t-7 V(1) UV(1)\n"
                          "\t\t5 V(0 1 2)\n\t}\n}\n");
    ASSERT_EQ(lists.document.objects.at(0).faces.size(), 2u);
    EXPECT_EQ(lists.document.objects[0].faces[0].cornerCount, 5);
    // The document keeps two faces here but the frame has one, so the builder itself leaves a face
    // out. The 9 corners are the three triangles of the good pentagon.
    ASSERT_EQ(lists.lists.faces.size(), 1u);
    EXPECT_EQ(lists.lists.faces[0].cornerCount, 9);
}

// A face whose material is not in the file is dropped with its line, and neither form draws it
// (the display-list form used to draw it white).
TEST(ModellerFiles, FacesOfMaterialsThatAreNotThereAreDroppedInBothForms)
{
    // The three faces ask for materials 1, 2 and 0, so the bad one is in the middle and the next
    // must still be read when there are two materials.
    const std::string quads =
        "\tvertex 4 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t1 1 0\n\t\t0 1 0\n\t}\n\tface 3 {\n"
        "\t\t4 V(0 1 2 3) M(1)\n\t\t3 V(0 1 2) M(2)\n\t\t3 V(0 2 3) M(0)\n\t}\n}\nEof\n";
    struct Case {
        const char* what;
        std::string materials;
        const char* line;  // the warning
        size_t kept;       // faces
        bool white;        // no Material chunk: the faces kept are drawn white
    };
    const Case cases[] = {
        {"two materials", twoMaterials, "m.mqo:17: face dropped: material 2 outside 0..1", 2, false},
        {"no Material chunk", "", "m.mqo:12: face dropped: material 1 outside 0..0", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Read r = readBoth("Metasequoia Document\nFormat Text Ver 1.1\n" + c.materials +
                          "Object \"o\" {\n\tvisible 15\n" + quads);
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        ASSERT_EQ(r.document.objects.at(0).faces.size(), c.kept);
        ASSERT_EQ(r.lists.faces.size(), c.kept);
        for (const mqodl::DrawnFace& face : r.lists.faces) {
            EXPECT_NE(face.material, 2);
            // -1 is the frame's mark for a face drawn without a material. It must appear only when
            // the file has no Material chunk.
            EXPECT_EQ(face.material == -1, c.white);
        }
    }
}

// The builder carries the visible state from one object to the next: object 1 inherits hidden from
// object 0, and object 3 inherits shown from object 2. The document still holds all four, so the
// choice is made when the frame is built.
TEST(ModellerFiles, DisplayListsSkipAHiddenObjectAndThoseAfterItUntilOneSaysVisible)
{
    // Four one-triangle objects at x = 0, 10, 20, 30: hidden, no visible line, shown, no line.
    const char* visibleLines[] = {"\tvisible 0\n", "", "\tvisible 15\n", ""};
    std::string text = "Metasequoia Document\nFormat Text Ver 1.1\n";
    for (int k = 0; k < 4; ++k) {
        const std::string x = std::to_string(10 * k);
        text += "Object \"o" + std::to_string(k) + "\" {\n" + visibleLines[k] + "\tvertex 3 {\n\t\t" + x +
                " 0 0\n\t\t" + x + " 1 0\n\t\t" + x + " 0 1\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n";
    }
    const Read r = readBoth(text + "Eof\n");
    ASSERT_EQ(r.document.objects.size(), 4u);
    ASSERT_EQ(r.lists.faces.size(), 2u);
    ASSERT_EQ(r.lists.corners.size(), 6u);
    // The x values tell the objects apart: corners 0 to 2 come from the object at 20 and corners 3
    // to 5 from the one at 30.
    EXPECT_DOUBLE_EQ(r.lists.corners[0].position[0], 20.0);
    EXPECT_DOUBLE_EQ(r.lists.corners[3].position[0], 30.0);
}

// Calls the triangulator directly with shapes that may have no proper cut. It must still end and
// return n - 2 triangles, because callers size their meshes by that count. Where the triangles lie
// is not checked.
TEST(ModellerFiles, DegenerateAndTwistedPolygonsStillGiveAllTheirTriangles)
{
    const std::vector<std::vector<MqoVec3>> polygons = {
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},             // on a line
        {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},  // one point
        {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0.5f, 2, 0}},          // bends over itself
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 1}, {0, 1, 0}, {0.5f, 0.5f, -3}},      // far from flat
    };
    for (const auto& p : polygons) {
        std::vector<int32_t> triangles;
        mqoTriangulatePolygon(p.data(), static_cast<int>(p.size()), triangles);
        ASSERT_EQ(triangles.size(), (p.size() - 2) * 3);
        std::vector<int> used(p.size(), 0);
        // Each index is asserted to be in range before it is used on the array. Afterwards every
        // corner must have been used at least once, so none was left out to reach the count.
        for (int32_t c : triangles) {
            ASSERT_GE(c, 0);
            ASSERT_LT(c, static_cast<int>(p.size()));
            used[c] = 1;
        }
        for (int u : used) EXPECT_EQ(u, 1);
    }
}

// --- Mirrored objects -----------------------------------------------------------------------

std::string mirroredTriangle(const std::string& lines)
{
    // Corner 0 is at the origin, on every mirror plane, and the other two have different non-zero
    // values on each axis. A flip on the wrong axis therefore shows in the coordinates.
    return "Metasequoia Document\nFormat Text Ver 1.1\nObject \"m\" {\n\tvisible 15\n" + lines +
           "\tvertex 3 {\n\t\t0 0 0\n\t\t2 1 3\n\t\t1 2 4\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) UV(0 0 1 0 0 "
           "1)\n\t}\n}\nEof\n";
}

MqoVec3 normalOf(const std::vector<MqoVec3>& v, const int32_t* i) { return mqoFaceNormal(v[i[0]], v[i[1]], v[i[2]]); }

TEST(ModellerFiles, MirroredObjectsGetTheirOtherHalf)
{
    struct Case {
        const char* lines;
        int copies;
        size_t vertices;    // the reader's, with shared corners
        MqoVec3 firstFlip;  // sign of each axis in the first copy
    };
    // The axis value is a set of bits: 1 is X, 2 is Y and 4 is Z. Value 3 sets two of them and
    // gives three copies, so 3 * 4 = 12 vertices. Mirror 1 repeats corner 0 although it lies on
    // the plane, giving 6, while mirror 2 shares it, giving 5.
    const Case cases[] = {
        {"\tmirror 1\n\tmirror_axis 1\n", 1, 6, {-1, 1, 1}},
        {"\tmirror 1\n\tmirror_axis 2\n", 1, 6, {1, -1, 1}},
        {"\tmirror 1\n\tmirror_axis 4\n", 1, 6, {1, 1, -1}},
        {"\tmirror 1\n", 1, 6, {-1, 1, 1}},                                       // X when no axis is given
        {"\tmirror 2\n\tmirror_axis 1\n\tmirror_dis 0.000\n", 1, 5, {-1, 1, 1}},  // corner 0 lies on the plane
        {"\tmirror 1\n\tmirror_axis 3\n", 3, 12, {-1, 1, 1}},
        {"\tmirror 0\n\tmirror_axis 1\n", 0, 3, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        Read r = readBoth(mirroredTriangle(c.lines));
        const MqoParsedObject& o = r.document.objects.at(0);
        ASSERT_EQ(o.faces.size(), 1u + c.copies);
        EXPECT_EQ(o.vertices.size(), c.vertices);
        // Without copies there is no faces[1] to look at below.
        if (c.copies == 0) continue;
        const MqoParsedFace& original = o.faces[0];
        const MqoParsedFace& copy = o.faces[1];
        // Corner 0 stays first, the others run the other way round.
        const int order[3] = {0, 2, 1};
        // For the X copy, corner 1 must be the original's corner 2, so (1, 2, 4) becomes (-1, 2,
        // 4). An expected -0 passes against 0, since the float comparison treats them as equal.
        for (int k = 0; k < 3; ++k) {
            const MqoVec3& a = o.vertices[original.vertexIndex[order[k]]];
            const MqoVec3& b = o.vertices[copy.vertexIndex[k]];
            EXPECT_FLOAT_EQ(b.x, a.x * c.firstFlip.x);
            EXPECT_FLOAT_EQ(b.y, a.y * c.firstFlip.y);
            EXPECT_FLOAT_EQ(b.z, a.z * c.firstFlip.z);
            EXPECT_FLOAT_EQ(copy.uv[k * 2], original.uv[order[k] * 2]);
        }
        // The copy faces outward: its normal is the mirror image of the original's.
        MqoVec3 n0 = normalOf(o.vertices, original.vertexIndex), n1 = normalOf(o.vertices, copy.vertexIndex);
        // The original's edges have the cross product (-2, -5, 3), and the X copy with its corners
        // reversed gives (2, -5, 3). In the old corner order it would be (-2, 5, -3), facing
        // inward.
        EXPECT_NEAR(n1.x, n0.x * c.firstFlip.x, 1e-5);
        EXPECT_NEAR(n1.y, n0.y * c.firstFlip.y, 1e-5);
        EXPECT_NEAR(n1.z, n0.z * c.firstFlip.z, 1e-5);
        // The display-list form draws the same copies.
        const mqodl::DrawnFrame& l = r.lists;
        ASSERT_EQ(l.faces.size(), 1u + c.copies);
        for (int k = 0; k < 3; ++k)
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_FLOAT_EQ(static_cast<float>(l.corners[l.faces[1].firstCorner + k].position[axis]),
                                (&o.vertices[copy.vertexIndex[k]].x)[axis]);
    }
}

TEST(ModellerFiles, MirroredPolygonsAndBothAxesCopies)
{
    // X and Y: three copies; the one reflected on both axes is turned, not mirrored, so it keeps
    // the corner order.
    std::vector<MqoVec3> corners = {{0.1f, 0.1f, 0}, {2, 0.1f, 0}, {2, 2, 0}, {1, 0.5f, 0}, {0.1f, 2, 0}};
    Read r = readBoth(polygonDocument(corners, "\tmirror 1\n\tmirror_axis 3\n"));
    const MqoParsedObject& o = r.document.objects.at(0);
    ASSERT_EQ(o.faces.size(), 4u);
    // Each copy needs its own valid cut. Absolute areas are added, so a triangle across the notch
    // makes the sum too large and cannot cancel out.
    for (const MqoParsedFace& f : o.faces) {
        const int32_t* t = nullptr;
        ASSERT_EQ(mqoFaceTriangles(o, f, &t), 3);
        double sum = 0;
        for (int k = 0; k < 3; ++k)
            sum += std::fabs(area(o.vertices[mqoCornerVertex(o, f, t[k * 3])],
                                  o.vertices[mqoCornerVertex(o, f, t[k * 3 + 1])],
                                  o.vertices[mqoCornerVertex(o, f, t[k * 3 + 2])]));
        EXPECT_NEAR(sum, std::fabs(polygonArea(corners)), 1e-4);
    }
    const int32_t* t = nullptr;
    // faces[3] is the copy reflected on both axes. Its normal is worked out before t is pointed at
    // the triangles of faces[0] below.
    mqoFaceTriangles(o, o.faces[3], &t);
    const MqoVec3 n = mqoFaceNormal(o.vertices[mqoCornerVertex(o, o.faces[3], t[0])],
                                    o.vertices[mqoCornerVertex(o, o.faces[3], t[1])],
                                    o.vertices[mqoCornerVertex(o, o.faces[3], t[2])]);
    mqoFaceTriangles(o, o.faces[0], &t);
    const MqoVec3 n0 = mqoFaceNormal(o.vertices[mqoCornerVertex(o, o.faces[0], t[0])],
                                     o.vertices[mqoCornerVertex(o, o.faces[0], t[1])],
                                     o.vertices[mqoCornerVertex(o, o.faces[0], t[2])]);
    // Reflecting on X and Y together is a half turn about Z, which leaves a normal along Z
    // unchanged.
    EXPECT_NEAR(n.z, n0.z, 1e-5);
    std::vector<MqoVec3> normals = mqoSmoothNormals(o);
    MqoModel model{};
    mqoAddObject(&model, o, normals.data(), nullptr, 0, 1.0, 255);
    // Four faces of three triangles, each with three vertices of its own: 36.
    EXPECT_EQ(model.objects[0].meshes[0].vertexCount, 4 * 9);
    mqoReleaseModel(&model);
    EXPECT_EQ(r.lists.faces.size(), 4u);
}

}  // namespace

namespace {

// The number reader gives what the general conversion gives, for the forms files hold and the
// edge cases around them (same value bit for bit, same characters used).
TEST(ModellerFiles, NumbersReadExactlyAsTheGeneralConversion)
{
    // Includes exponents without digits, where only the part before the 'e' counts, and integers
    // around 2^24, where float starts to round: 16777217 lies halfway between two floats. 1e39 and
    // 1e-50 are out of range for float but not for double.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "0.0",
                                      "1.",
                                      ".5",
                                      "-.5",
                                      "5e",
                                      "5e+",
                                      "5e-1",
                                      "1E2",
                                      "9.99999975e-05",
                                      "16777216",
                                      "16777217",
                                      "16777219",
                                      "0.1",
                                      "0.3",
                                      "123.4567",
                                      "-24.98765",
                                      "3.4028235e38",
                                      "1e39",
                                      "1e-50",
                                      "00000000000000000000001",
                                      "1.000000000000000000001",
                                      "12345678901234567890",
                                      "0.000001",
                                      "4.9406564584124654e-324",
                                      "2.2250738585072014e-308",
                                      "inf",
                                      "nan",
                                      "x",
                                      "-",
                                      "+1",
                                      "1e10000",
                                      "7.038531e-26",
                                      "8.589973e9"};
    // The seed is fixed, so each run tests the same 20000 texts and a failure can be repeated.
    // Unsigned arithmetic wraps around by definition, which the generator relies on.
    unsigned seed = 12345;
    auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; ++i) {
        char text[64];
        const int whole = static_cast<int>(next() % 100000), fraction = static_cast<int>(next() % 100000);
        const int places = static_cast<int>(next() % 7), exponent = static_cast<int>(next() % 31) - 15;
        switch (i % 3) {
            // The width is only a minimum: 42 with 3 places is written as 042, while a longer
            // fraction keeps all its digits.
            case 0: std::snprintf(text, sizeof text, "%d.%0*d", whole, places, places ? fraction % 100000 : 0); break;
            case 1: std::snprintf(text, sizeof text, "-%d.%de%d", whole % 100, fraction, exponent); break;
            default: std::snprintf(text, sizeof text, "%.9g", (next() % 1000000) / 997.0); break;
        }
        texts.push_back(text);
    }
    for (const std::string& t : texts) {
        float f = -1, fr = -1;
        double d = -1, dr = -1;
        // The results start at -1, so a reader that reports characters used but stores nothing is
        // caught by the comparison.
        size_t used = mqoParseFloat(t, f), usedDouble = mqoParseDouble(t, d);
        // The reference: from_chars after the sign, as the reader's contract says.
        std::string_view body = t;
        bool negative = false;
        // from_chars takes a '-' but not a '+', so the sign is removed here for both and put back
        // on the result later.
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            negative = body[0] == '-';
            body.remove_prefix(1);
        }
        auto rf = std::from_chars(body.data(), body.data() + body.size(), fr);
        auto rd = std::from_chars(body.data(), body.data() + body.size(), dr);
        // A second sign has to be refused by hand, because from_chars would accept the '-' that is
        // left in a text like "--5".
        if (rf.ec == std::errc::invalid_argument || (!body.empty() && (body[0] == '+' || body[0] == '-'))) {
            EXPECT_EQ(used, 0u) << t;
            continue;
        }
        // from_chars leaves the value untouched when it is out of range, but still moves past the
        // number. The reader is expected to give 0 there: "1e39" is 0 as a float while the double
        // keeps its value.
        if (rf.ec == std::errc::result_out_of_range) fr = 0;
        if (rd.ec == std::errc::result_out_of_range) dr = 0;
        // Measured from the start of t, not of body, so the sign counts: all 9 characters of
        // "-24.98765" are used.
        const size_t expected = static_cast<size_t>(rf.ptr - t.data());
        EXPECT_EQ(used, expected) << t;
        EXPECT_EQ(usedDouble, static_cast<size_t>(rd.ptr - t.data())) << t;
        fr = negative ? -fr : fr;
        dr = negative ? -dr : dr;
        // NaN values can differ in their bits, so it is enough that both are NaN. Everything else
        // is compared by bytes, which also tells -0 from 0.
        if (std::isnan(fr)) {
            EXPECT_TRUE(std::isnan(f)) << t;
        } else {
            EXPECT_EQ(std::memcmp(&f, &fr, sizeof f), 0) << t << " gives " << f << " not " << fr;
            EXPECT_EQ(std::memcmp(&d, &dr, sizeof d), 0) << t << " gives " << d << " not " << dr;
        }
    }
}

}  // namespace

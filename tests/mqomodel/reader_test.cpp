// The .mqo reader: parsed records of small documents, and bad input.
#include "mqomodel_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one read leaves behind: the records and the printed text, so that a case can check both the
// data and the warnings.
struct ReadResult {
    MqoParsedDocument document;
    std::string output;  // console lines printed while reading
};

// Reads a document from memory with stdout captured. The name is what the reader puts in front of
// its warnings, so tests that check messages can pass their own. GoogleTest allows one stdout
// capture at a time, so calls must not be nested inside another capture.
ReadResult readText(const std::string& text, const char* name = "test.mqo")
{
    ReadResult r;
    ::testing::internal::CaptureStdout();
    // Pointer and length are passed, not a C string, because some inputs hold zero bytes, such as
    // the binary vertex blocks.
    mqoReadDocument(text.data(), text.size(), name, r.document);
    // Pushes lines still held in the stdio buffer into the capture before it is read back.
    std::fflush(stdout);
    r.output = ::testing::internal::GetCapturedStdout();
    return r;
}

std::string header() { return "Metasequoia Document\nFormat Text Ver 1.0\n\n"; }

// A quad object in a document, with the lines of its face list given.
std::string quadObject(const std::string& faces, const std::string& extra = "\tvisible 15\n")
{
    // The declared face count is the number of line ends in faces, so each face line must end with
    // one. An empty extra leaves out the visible line and moves the faces up by one line.
    return "Object \"quad\" {\n" + extra + "\tvertex 4 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t1 1 0\n\t\t0 1 0\n\t}\n\tface " +
           std::to_string(std::count(faces.begin(), faces.end(), '\n')) + " {\n" + faces + "\t}\n}\n";
}

// One row of the table. The name becomes part of the test name, so it must be unique and hold just
// letters, digits and underscores. An ASSERT inside check leaves that function alone, not the test
// that calls it.
struct ReaderCase {
    const char* name;
    std::string text;
    std::function<void(const ReadResult&)> check;
};

// Builds an object with a binary vertex list. The Vector line, the raw block and the BVertex count
// are given separately so that a test can make them disagree; the one face needs vertices 0 to 2.
std::string bvertexObject(const std::string& vectorLine, const std::string& block, int declared = 3)
{
    return "Object \"bin\" {\n\tvisible 15\n\tBVertex " + std::to_string(declared) + " {\n\t\t" + vectorLine + "\n" +
           block + "\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n";
}

std::string floats(std::initializer_list<float> values)
{
    std::string s;
    // Copies the four bytes of each float as they lie in memory, in the byte order of the host.
    // The explicit length keeps zero bytes, which 0.0f consists of.
    for (float v : values) s.append(reinterpret_cast<const char*>(&v), 4);
    return s;
}

// The table is built on the first call and then shared. The test range, the test names and the
// test bodies all index this one vector, so a new row is picked up without changes elsewhere.
const std::vector<ReaderCase>& readerCases()
{
    static const std::vector<ReaderCase> cases = {
        {"MaterialsWithTextureAndAlphaPlane",
         header() +
             "Material 3 {\n"
             "\t\"m0\" shader(3) col(1.000 0.500 0.250 0.800) dif(0.800) amb(0.600) emi(0.100) spc(0.200) power(5.00)\n"
             "\t\"m1\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(0) tex(\"wood.bmp\") aplane(\"wood_a.tga\")\n"
             "\t\"m2\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(0) aplane(\"only.tga\")\n"
             "}\n",
         [](const ReadResult& r) {
             const auto& m = r.document.materials;
             ASSERT_TRUE(r.document.hasMaterials);
             ASSERT_EQ(m.size(), 3u);
             const float col[4] = {1.0f, 0.5f, 0.25f, 0.8f};
             for (int i = 0; i < 4; ++i) {
                 EXPECT_FLOAT_EQ(m[0].col[i], col[i]);
                 // Colour channels are scaled by the dif factor, but alpha is taken from col as it
                 // is: dif[0] is 0.8 * 1.0, and dif[3] is 0.8. The other terms scale alpha too, so
                 // amb[3] is 0.6 * 0.8 = 0.48.
                 EXPECT_FLOAT_EQ(m[0].dif[i], i < 3 ? 0.8f * col[i] : col[3]);
                 EXPECT_FLOAT_EQ(m[0].amb[i], 0.6f * col[i]);
                 EXPECT_FLOAT_EQ(m[0].emi[i], 0.1f * col[i]);
                 EXPECT_FLOAT_EQ(m[0].spc[i], 0.2f * col[i]);
             }
             EXPECT_FLOAT_EQ(m[0].power, 5.0f);
             EXPECT_EQ(m[0].useTexture, 0);
             EXPECT_EQ(m[1].useTexture, 1);
             EXPECT_STREQ(m[1].textureFile, "wood.bmp");
             EXPECT_STREQ(m[1].alphaFile, "wood_a.tga");
             EXPECT_EQ(m[2].useTexture, 0);  // aplane( without tex( is ignored
             EXPECT_STREQ(m[2].alphaFile, "");
             EXPECT_EQ(r.document.warnings, 0);
         }},
        {"VertexColourFlagIsNotTheColour",
         header() + "Material 1 {\n"
                    "\t\"m\" shader(3) vcol(1) dbls(1) col(0.200 0.400 0.600 1.000) dif(0.800) amb(0.600) emi(0.000) "
                    "spc(0.000) power(5.00)\n}\n",
         [](const ReadResult& r) {
             ASSERT_EQ(r.document.materials.size(), 1u);
             const auto& m = r.document.materials[0];
             // The text "vcol(1)" contains "col(", so a plain search for that would take 1 from
             // the flag as the red value. The expected 0.2 comes from the real col( further on.
             EXPECT_FLOAT_EQ(m.col[0], 0.2f);
             EXPECT_FLOAT_EQ(m.col[3], 1.0f);
             EXPECT_FLOAT_EQ(m.dif[2], 0.8f * 0.6f);
             EXPECT_FLOAT_EQ(m.power, 5.0f);
             EXPECT_EQ(r.document.warnings, 0);
         }},
        {"ColonPathJoinedToTheModelFolder",
         header() +
             "Material 1 {\n\t\"m\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(0) tex(\"C:\\tex\\a b.bmp\")\n}\n",
         [](const ReadResult& r) {
             ASSERT_EQ(r.document.materials.size(), 1u);
             EXPECT_STREQ(r.document.materials[0].textureFile, "C:\\tex\\a b.bmp");
             char path[mqoPathLength];
             // The folder is put in front even of a path with a drive letter; the join does not
             // treat such a path as absolute. The space in the file name must survive as well.
             mqoJoinTexturePath("models/a/", r.document.materials[0].textureFile, path);
             EXPECT_STREQ(path, "models/a/C:\\tex\\a b.bmp");
         }},
        {"MissingVisibleAndFacet", header() + quadObject("\t\t4 V(0 1 2 3)\n", ""),
         [](const ReadResult& r) {
             ASSERT_EQ(r.document.objects.size(), 1u);
             // A missing visible line reads as 0, not as the 15 the other objects give. The stored
             // name keeps its quotes.
             EXPECT_EQ(r.document.objects[0].visible, 0);
             EXPECT_EQ(r.document.objects[0].facet, 0.0f);
             EXPECT_STREQ(r.document.objects[0].name, "\"quad\"");
         }},
        {"TrianglesQuadsAndTwoCornerFaces",
         header() + quadObject("\t\t3 V(0 1 2) M(0) UV(0 0 1 0 1 1)\n"
                               "\t\t4 V(0 1 2 3) UV(0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8)\n"
                               "\t\t2 V(1 3) M(0)\n"
                               "\t\t3 V(3 2 1)\n",
                               "\tvisible 15\n\tfacet 59.5\n"),
         [](const ReadResult& r) {
             // at(0) throws when no object was read, which GoogleTest reports as a failure, where
             // plain indexing would be undefined.
             const auto& o = r.document.objects.at(0);
             EXPECT_EQ(o.visible, 15);
             EXPECT_FLOAT_EQ(o.facet, 59.5f);
             ASSERT_EQ(o.faces.size(), 4u);
             EXPECT_EQ(o.faces[0].cornerCount, 3);
             EXPECT_EQ(o.faces[0].vertexIndex[2], 2);
             // The uv values lie in pairs by corner, so index 4 is the u of the third corner: 1 in
             // "0 0 1 0 1 1".
             EXPECT_FLOAT_EQ(o.faces[0].uv[4], 1.0f);
             EXPECT_EQ(o.faces[1].cornerCount, 4);
             EXPECT_EQ(o.faces[1].vertexIndex[3], 3);
             EXPECT_EQ(o.faces[1].material, 0);  // no M(
             EXPECT_FLOAT_EQ(o.faces[1].uv[7], 0.8f);
             EXPECT_EQ(o.faces[2].cornerCount, 2);  // kept in the list, no indices read
             EXPECT_EQ(o.faces[2].vertexIndex[0], 0);
             for (float uv : o.faces[3].uv) EXPECT_EQ(uv, 0.0f);  // no UV(
             EXPECT_EQ(o.faces[3].vertexIndex[0], 3);
             // Three header lines, then Object on 4, visible and facet on 5 and 6, the vertex list
             // on 7 to 12 and face on 13. The faces follow on 14 to 17.
             EXPECT_EQ(o.faces[3].line, 17);
         }},
        // The block holds bytes that look like a line end and a closing brace.
        {"BinaryVertexBlock",
         header() + bvertexObject("Vector 3 [36]", floats({1.5f, -2.0f, 3.25f, 0.0f, 1.0f, 0.0f}) +
                                                       std::string("\x0A\x7D\x7D\x3F", 4) + floats({2.0f, 7.0f})),
         [](const ReadResult& r) {
             const auto& o = r.document.objects.at(0);
             // 3 vertices of 3 floats with 4 bytes each make the 36 bytes in the brackets. A
             // reader that searched the block for a line end or a brace would stop early and lose
             // the face list as well.
             ASSERT_EQ(o.vertices.size(), 3u);
             EXPECT_EQ(o.vertices[0].x, 1.5f);
             EXPECT_EQ(o.vertices[0].z, 3.25f);
             float tricky;
             // Copies the same four bytes into a float, so that the comparison is exact.
             std::memcpy(&tricky, "\x0A\x7D\x7D\x3F", 4);
             EXPECT_EQ(o.vertices[2].x, tricky);
             EXPECT_EQ(o.vertices[2].z, 7.0f);
             ASSERT_EQ(o.faces.size(), 1u);
             EXPECT_EQ(r.document.warnings, 0);
         }},
        {"BinaryBlockWithoutVectorLeavesVerticesAtOrigin",
         header() + "Object \"bin\" {\n\tvisible 15\n\tBVertex 3 {\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n",
         [](const ReadResult& r) {
             const auto& o = r.document.objects.at(0);
             // The declared 3 vertices exist even without data, so the indices 0 to 2 of the face
             // are in range and the face is kept.
             ASSERT_EQ(o.vertices.size(), 3u);
             for (const auto& v : o.vertices) EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0);
             EXPECT_EQ(o.faces.size(), 1u);
         }},
        {"NestedChunkKeepsLaterLists",
         header() + "Object \"n\" {\n\tvisible 15\n\tvertex 3 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
                    "\tvertexattr {\n\t\tuid {\n\t\t\t1\n\t\t\t2\n\t\t}\n\t}\n\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n"
                    "Object \"next\" {\n\tvisible 1\n}\n",
         [](const ReadResult& r) {
             ASSERT_EQ(r.document.objects.size(), 2u);
             // The chunk before the face list has another one inside it. If the inner closing
             // brace were taken for the end of the outer chunk, or of the object, the face would
             // be lost.
             EXPECT_EQ(r.document.objects[0].faces.size(), 1u);
             EXPECT_STREQ(r.document.objects[1].name, "\"next\"");
         }},
        {"LongLinesReadWhole",
         header() + "Material 1 {\n\t\"" + std::string(240, 'x') +
             "\" col(0.5 0.5 0.5 1) dif(1) amb(0) emi(0) spc(0) power(0) tex(\"long.png\")\n}\n" +
             quadObject("\t\t4 V(0 1 2 3) M(0) UV(0.1" + std::string(100, '0') + " 0.2" + std::string(100, '0') +
                        " 0.3" + std::string(100, '0') + " 0.4 0.5 0.6 0.7 0.875)\n"),
         [](const ReadResult& r) {
             ASSERT_EQ(r.document.materials.size(), 1u);
             EXPECT_FLOAT_EQ(r.document.materials[0].col[0], 0.5f);
             EXPECT_STREQ(r.document.materials[0].textureFile, "long.png");
             const auto& f = r.document.objects.at(0).faces.at(0);
             // The padding zeros do not change the values but make the line more than 300
             // characters long. The last value, 0.875, arrives only if the line was not cut.
             EXPECT_FLOAT_EQ(f.uv[0], 0.1f);
             EXPECT_FLOAT_EQ(f.uv[7], 0.875f);
             EXPECT_EQ(r.document.objects[0].faces.size(), 1u);
         }},
        {"CrLfLineEnds",
         "Metasequoia Document\r\nMaterial 1 {\r\n\t\"m\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0) power(0) "
         "tex(\"crlf.bmp\")\r\n}\r\nObject \"o\" {\r\n\tvisible 15\r\n\tfacet 0.5\r\n\tvertex 3 {\r\n\t\t0 0 0\r\n"
         "\t\t1 0 0\r\n\t\t0 1 0\r\n\t}\r\n\tface 1 {\r\n\t\t3 V(0 1 2) M(0) UV(0 0 1 0 0 1)\r\n\t}\r\n}\r\n",
         [](const ReadResult& r) {
             // A carriage return left on a line would show up in the names compared here. This
             // document also has no Format line, which must not matter.
             EXPECT_STREQ(r.document.materials.at(0).textureFile, "crlf.bmp");
             const auto& o = r.document.objects.at(0);
             EXPECT_STREQ(o.name, "\"o\"");
             EXPECT_FLOAT_EQ(o.facet, 0.5f);
             EXPECT_EQ(o.vertices.size(), 3u);
             EXPECT_EQ(o.faces.size(), 1u);
         }},
        // キューブ and 表 (whose second byte is a backslash) in Shift-JIS.
        {"ShiftJisNames",
         header() +
             "Material 1 {\n\t\"\x8d\xde\x8e\xbf\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(0) "
             "tex(\"\x95\x5c\x96\xca.bmp\")\n}\n" +
             "Object \"\x83\x4c\x83\x85\x81\x5b\x83\x75\x95\x5c\" {\n\tvisible 15\n}\n",
         [](const ReadResult& r) {
             // The byte 0x5c is a backslash in ASCII but here the second half of a character.
             // Taken for a path separator it would split the file name.
             EXPECT_STREQ(r.document.materials.at(0).textureFile, "\x95\x5c\x96\xca.bmp");
             // Here 0x5c stands right before the closing quote, so a reader that treats it as an
             // escape would run past the end of the name.
             EXPECT_STREQ(r.document.objects.at(0).name, "\"\x83\x4c\x83\x85\x81\x5b\x83\x75\x95\x5c\"");
         }},
        {"ObjectNamedLikeAMaterialChunk",
         header() +
             "Material 1 {\n\t\"m\" col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(0)\n}\n"
             "MaterialEx2 {\n\tmaterial 0 {\n\t\tshaderType 0\n\t}\n}\n" +
             "Object \"Material1\" {\n\tvisible 15\n\tvertex 1 {\n\t\t0 0 0\n\t}\n}\n",
         [](const ReadResult& r) {
             // Neither the MaterialEx2 chunk, nor the material entry inside it, nor the object's
             // name may count as a Material chunk: the one material from the first chunk has to
             // stay.
             EXPECT_EQ(r.document.materials.size(), 1u);
             ASSERT_EQ(r.document.objects.size(), 1u);
             EXPECT_EQ(r.document.objects[0].vertices.size(), 1u);
         }},
    };
    return cases;
}

// The parameter is an index into readerCases(), not the case itself.
class ReaderTable : public ::testing::TestWithParam<size_t> {};

TEST_P(ReaderTable, ParsesRecords)
{
    const ReaderCase& c = readerCases()[GetParam()];
    // Adds the case name to a failure, whose own line number points into a shared lambda.
    SCOPED_TRACE(c.name);
    c.check(readText(c.text));
}

// The end of Range is not included, so the indices run from 0 to size() - 1.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReaderTable, ::testing::Range<size_t>(0, readerCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return readerCases()[info.param].name; });

TEST(ReaderPaths, DirectoryJoining)
{
    // The directory reaches up to and including the last separator, whichever of the two kinds it
    // is: "a/b\\c.mqo" gives "a/b\\". A model path without a separator gives an empty directory,
    // so the texture name stands alone.
    struct Case {
        const char* model;
        const char* texture;
        const char* expected;
    } cases[] = {
        {"models/a/frame0001.mqo", "tex.bmp", "models/a/tex.bmp"},
        {"models\\b\\x.mqo", "t.png", "models\\b\\t.png"},
        {"a\\b/c.mqo", "t.tga", "a\\b/t.tga"},
        {"a/b\\c.mqo", "t.tga", "a/b\\t.tga"},
        {"frame.mqo", "tex.bmp", "tex.bmp"},
        {"models/a/f.mqo", "D:tex.bmp", "models/a/D:tex.bmp"},
    };
    for (const Case& c : cases) {
        char directory[mqoPathLength];
        char path[mqoPathLength];
        mqoSplitDirectory(c.model, directory);
        mqoJoinTexturePath(directory, c.texture, path);
        EXPECT_STREQ(path, c.expected) << c.model;
    }
    // A joined path longer than the pool keeps is cut, never overrun.
    std::string deep(300, 'd');
    deep += "/m.mqo";
    char directory[mqoPathLength];
    char path[mqoPathLength];
    mqoSplitDirectory(deep.c_str(), directory);
    mqoJoinTexturePath(directory, "tex.bmp", path);
    // The folder name alone has 300 characters. The result fills the buffer up to the place kept
    // for the terminating zero.
    EXPECT_EQ(std::strlen(path), static_cast<size_t>(mqoPathLength - 1));
}

// Declared counts that do not match the lines, and indices outside their ranges.
TEST(ReaderBadInput, CountsThatDoNotMatch)
{
    // Each list is wrong in its own way: one material line and one vertex line too many, and four
    // faces too few. Surplus lines are dropped, and a short list keeps what it holds.
    ReadResult r = readText(header() +
                                "Material 1 {\n\t\"a\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n"
                                "\t\"b\" col(0 1 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n}\n"
                                "Object \"o\" {\n\tvisible 15\n\tvertex 2 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
                                "\tface 5 {\n\t\t3 V(0 1 1)\n\t}\n}\n",
                            "dir/bad.mqo");
    EXPECT_EQ(r.document.materials.size(), 1u);
    const auto& o = r.document.objects.at(0);
    EXPECT_EQ(o.vertices.size(), 2u);
    EXPECT_EQ(o.faces.size(), 1u);
    // The warnings name the line where the chunk opens (4, 10 and 15), not the line of the surplus
    // entry.
    EXPECT_NE(r.output.find("dir/bad.mqo:4: Material chunk declares 1 materials; 1 more lines ignored"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("dir/bad.mqo:10: vertex list declares 2 vertices; 1 more lines ignored"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("dir/bad.mqo:15: face list declares 5 faces but holds 1"), std::string::npos) << r.output;
}

TEST(ReaderBadInput, OutOfRangeIndicesDropTheFaceWithFileAndLine)
{
    // The object has 4 vertices and the document 2 materials, so valid indices are 0..3 and 0..1.
    // The first four faces each break one limit, just above or below the range; the fifth is valid
    // and shows that reading goes on after a dropped face.
    ReadResult r = readText(header() +
                                "Material 2 {\n\t\"a\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n"
                                "\t\"b\" col(0 1 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n}\n" +
                                quadObject("\t\t3 V(0 1 4) M(0)\n"
                                           "\t\t3 V(0 1 -1) M(1)\n"
                                           "\t\t3 V(0 1 2) M(2)\n"
                                           "\t\t3 V(0 1 2) M(-1)\n"
                                           "\t\t4 V(0 1 2 3) M(1)\n"),
                            "m/x.mqo");
    const auto& o = r.document.objects.at(0);
    ASSERT_EQ(o.faces.size(), 1u);
    EXPECT_EQ(o.faces[0].cornerCount, 4);
    EXPECT_NE(r.output.find("m/x.mqo:17: face dropped: vertex index 4 outside 0..3"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("m/x.mqo:18: face dropped: vertex index -1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("m/x.mqo:19: face dropped: material 2 outside 0..1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("m/x.mqo:20: face dropped: material -1"), std::string::npos) << r.output;

    // Without a Material chunk only material 0 exists.
    ReadResult bare = readText(header() + quadObject("\t\t3 V(0 1 2) M(1)\n\t\t3 V(0 1 2)\n"));
    EXPECT_EQ(bare.document.objects.at(0).faces.size(), 1u);
    EXPECT_NE(bare.output.find("material 1 outside 0..0"), std::string::npos) << bare.output;
}

TEST(ReaderBadInput, VectorCountsThatDoNotMatch)
{
    // The result is the smallest of three limits: the Vector count, the whole vertices that fit in
    // the byte count, and the BVertex count. For "Vector 3 [30]" that is 30 / 12 = 2, and for
    // "Vector 5 [60]" it is the declared 3. A negative byte count leaves no vertices, unlike a
    // block with no Vector line, which keeps the declared number at the origin.
    struct Case {
        const char* vectorLine;
        int blockFloats;
        int declared;
        size_t expected;
    } cases[] = {
        {"Vector 3 [36]", 9, 3, 3},    // consistent
        {"Vector 3 [30]", 9, 3, 2},    // byte count short of 3 x 12
        {"Vector 5 [60]", 15, 3, 3},   // more than BVertex declares
        {"Vector 2 [24]", 6, 3, 2},    // fewer
        {"Vector 3 [9999]", 9, 3, 3},  // byte count beyond the end of the file
        {"Vector 3 [-5]", 9, 3, 0},
    };
    for (const Case& c : cases) {
        std::string block;
        // Fills the block with 0, 1, 2 and so on, one float at a time; blockFloats is three per
        // vertex.
        for (int i = 0; i < c.blockFloats; ++i) block += floats({static_cast<float>(i)});
        ReadResult r = readText(header() + bvertexObject(c.vectorLine, block, c.declared));
        ASSERT_EQ(r.document.objects.size(), 1u) << c.vectorLine;
        EXPECT_EQ(r.document.objects[0].vertices.size(), c.expected) << c.vectorLine;
        // The row whose three numbers agree must read without a warning; for the other rows just
        // the vertex count is checked.
        if (c.expected == 3 && std::string(c.vectorLine) == "Vector 3 [36]") { EXPECT_EQ(r.document.warnings, 0); }
    }
}

TEST(ReaderBadInput, NamesAndMaterialLines)
{
    // Longer than the name fields hold: with ".bmp" the texture name has 304 characters and is cut
    // to 255.
    std::string longName(300, 'n');
    ReadResult r = readText(
        header() + "Material 3 {\n\t\"a\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0) power(0) tex(\"" + longName +
        ".bmp\")\n\t\"b\" col(1 1 1 1) dif(1) tex(\"open.bmp)\n"
        "\t\"c\" shader(3) dif(0.5) tex(\"t.bmp\")\n}\n" +
        "Object \"" + longName + "\" {\n\tvisible 1\n}\n");
    const auto& m = r.document.materials;
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(std::strlen(m[0].textureFile), 255u);
    EXPECT_EQ(m[1].useTexture, 0);  // unterminated tex(
    EXPECT_NE(r.output.find("tex( without a closing"), std::string::npos);
    // The nine values are four from col and one each from dif, amb, emi, spc and power. This line
    // gives col and dif, so 4 + 1 = 5.
    EXPECT_NE(r.output.find("has 5 of its 9 colour values"), std::string::npos) << r.output;  // "b"
    EXPECT_FLOAT_EQ(m[2].col[0], 1.0f);                                                       // no col(: white
    EXPECT_FLOAT_EQ(m[2].col[3], 1.0f);
    // A missing col( does not stop the rest of the line from being read, so the texture is still
    // found.
    EXPECT_EQ(m[2].useTexture, 1);
    EXPECT_NE(r.output.find("material without col()"), std::string::npos);
    EXPECT_EQ(std::strlen(r.document.objects.at(0).name), 255u);
}

TEST(ReaderBadInput, HugeDeclaredCountsAllocateOnlyWhatIsThere)
{
    // The counts go up to the largest 32-bit int, so reserving memory by them would ask for many
    // gigabytes. The BVertex list is the hard case: with a small count it fills up with vertices
    // at the origin, which must not happen for two billion.
    ReadResult r = readText(header() +
                            "Material 2000000000 {\n\t\"a\" col(1 0 0 1) dif(1) amb(0) emi(0) spc(0) power(0)\n}\n"
                            "Object \"o\" {\n\tvisible 1\n\tvertex 2147483647 {\n\t\t0 0 0\n\t\t1 0 0\n\t\t0 1 0\n\t}\n"
                            "\tBVertex 2000000000 {\n\t}\n"
                            "\tface 2147483647 {\n\t\t3 V(0 1 2)\n\t}\n}\n");
    EXPECT_EQ(r.document.materials.size(), 1u);
    // Checks capacity rather than size, because a large reserve would not show in the number of
    // elements.
    EXPECT_LT(r.document.materials.capacity(), 100u);
    const auto& o = r.document.objects.at(0);
    EXPECT_LT(o.vertices.capacity(), 1000u);
    EXPECT_LT(o.faces.capacity(), 1000u);
}

TEST(ReaderBadInput, EmptyAndGarbageInput)
{
    // Inputs that stop in the middle of a word, a list or a binary block, or hold stray braces.
    // The zero bytes need an explicit length, as a C string would end before the first one.
    const std::string inputs[] = {"",
                                  "}",
                                  "{{{{",
                                  "Object",
                                  "Object \"x\" {\n\tvertex 3 {\n",
                                  "Material 3 {\n",
                                  std::string("\0\0\0", 3),
                                  "Object \"o\" {\n\tBVertex 3 {\n\t\tVector 3 [36]\n"};
    for (const std::string& input : inputs) {
        ReadResult r = readText(input);
        // For inputs that yield no faces the test is simply that the read returns. Any face that
        // is kept must point at vertices that exist, and the limit of 4 keeps the loop inside the
        // corner array.
        for (const auto& o : r.document.objects)
            for (const auto& f : o.faces)
                for (int c = 0; c < f.cornerCount && c < 4; ++c)
                    EXPECT_LT(f.vertexIndex[c], static_cast<int>(o.vertices.size()));
    }
}

}  // namespace

namespace {

// Files that hold no model say so instead of loading as an empty model without a word.
TEST(ReaderBadInput, FilesWithNothingInThemSayWhatTheyAre)
{
    // The output is the complete expected text, so an extra line also fails the test. An empty one
    // means that the document is fine and must read silently.
    struct Case {
        const char* what;
        std::string text;
        std::string output;
    };
    const Case cases[] = {
        {"empty file", "", "test.mqo:1: not a Metasequoia document (first line \"\"): the model is empty\n"},
        {"random bytes", std::string("\x89\x01zz\xFF\n\x02", 7),
         "test.mqo:1: not a Metasequoia document (first line \"\\x89\\x01zz\\xFF\"): the model is empty\n"},
        {"an image", "GIF89a....\n",
         "test.mqo:1: not a Metasequoia document (first line \"GIF89a....\"): the model is empty\n"},
        {"header only", "Metasequoia Document\nFormat Text Ver 1.0\n", ""},
        {"unclosed chunk", "Metasequoia Document\nFormat Text Ver 1.0\nScene {\n\tpos 0 0 0\n",
         "test.mqo:3: chunk opened here is not closed before the end of the file\n"},
    };
    for (const Case& c : cases) {
        const ReadResult r = readText(c.text);
        EXPECT_EQ(r.output, c.output) << c.what;
        EXPECT_EQ(r.document.warnings, c.output.empty() ? 0 : 1) << c.what;
        EXPECT_TRUE(r.document.objects.empty());
    }
}

}  // namespace

namespace {

// A warning that would come thousands of times is printed a few times, then counted.
TEST(ReaderBadInput, RepeatedWarningsArePrintedAFewTimesThenCounted)
{
    std::string faces;
    // The quad has vertices 0 to 3, so index 9 drops all 1000 faces with the same warning.
    for (int i = 0; i < 1000; ++i) faces += "\t\t3 V(0 1 9)\n";
    const ReadResult r = readText(header() + quadObject(faces));
    // Warnings that are not printed still count.
    EXPECT_EQ(r.document.warnings, 1000);
    // The extra line is the summary. With 995 held back, 1000 - 995 = 5 are shown in full.
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), mqoRepeatedLinesShown + 1) << r.output;
    // The summary quotes the message with its %d places unfilled, since the numbers differ from
    // one warning to the next.
    EXPECT_NE(r.output.find("test.mqo: 995 more warnings like the last one not shown (\"face dropped: vertex index "
                            "%d outside 0..%d\")\n"),
              std::string::npos)
        << r.output;
    // The next file starts its own count.
    const ReadResult next = readText(header() + quadObject("\t\t3 V(0 1 9)\n"));
    // If the count carried over from the previous read, this single warning would be held back.
    EXPECT_EQ(std::count(next.output.begin(), next.output.end(), '\n'), 1) << next.output;
}

}  // namespace

namespace {

// A model that is a FIFO without a writer or a device is refused at once with its reason.
TEST(ReaderFiles, ModelsThatAreNoRegularFilesAreRefused)
{
    // mkdtemp writes the new name over the X characters, so this must be a writable array.
    // Afterwards it holds the path of the directory.
    char pattern[] = "/tmp/mqo-fifo-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string fifo = std::string(pattern) + "/model.mqo";
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
    // plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* failure;
    };
    // /dev/zero never reaches an end, so it has to be refused before its content is read. The
    // directory's reason is the system's own error text, unlike the other two.
    const Case cases[] = {
        {fifo, "cannot read (is a FIFO, not a regular file)"},
        {"/dev/zero", "cannot read (is a device, not a regular file)"},
        {pattern, "cannot read (Is a directory)"},
    };
    for (const Case& c : cases) {
        MqoFileBuffer file;
        Failure failure;
        EXPECT_FALSE(file.read(c.path.c_str(), failure)) << c.path;
        EXPECT_EQ(failure.reason, c.failure) << c.path;
        EXPECT_EQ(failure.name, c.path);
        // A refused file leaves the buffer empty, so no partial content can be taken for a model.
        EXPECT_EQ(file.size(), 0u);
    }
    ::unlink(fifo.c_str());
    ::rmdir(pattern);
}

}  // namespace

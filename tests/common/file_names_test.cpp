#include "common/file_names.h"
#include "temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// "テクスチャ" in CP932 and in UTF-8; "텍스처" in CP949 and in UTF-8.
const std::string kTextureCp932 = "\x83\x65\x83\x4E\x83\x58\x83\x60\x83\x83";
const std::string kTextureUtf8 = "\xE3\x83\x86\xE3\x82\xAF\xE3\x82\xB9\xE3\x83\x81\xE3\x83\xA3";
const std::string kKoreanCp949 = "\xC5\xD8\xBD\xBA\xC3\xB3";
const std::string kKoreanUtf8 = "\xED\x85\x8D\xEC\x8A\xA4\xEC\xB2\x98";

class FileNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = folder_.path();
        for (const char* f : {"Data/patt.sample1", "Data/model/walk0001.mqo", "models/textures/K-ATS/panel.png",
                              "models/textures/door.png", "models/Tie.png", "models/base.BMP", "Show/Script.TXT",
                              "models/\xC3\xA9\x63ole.png" /* école */, "models/exact.png", "models/EXACT.png"})
            touch(f);
        touch("models/" + kTextureUtf8 + ".png");
        touch("models/" + kKoreanUtf8 + ".png");
        touch("models/" + kTextureCp932 + "2.png");  // copied as raw bytes
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override { fs::current_path(previous_); }
    void touch(const std::string& relative)
    {
        const fs::path p = root_ / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

    TempFolder folder_{"kestrel_names_"};
    fs::path root_;
    fs::path previous_;
};

TEST_F(FileNames, WindowsNamesFindTheirFiles)
{
    struct Case {
        std::string written;
        std::string base;
        std::string codePage;
        std::string expected;
    };
    const Case cases[] = {
        // Names that open as written are left alone, even when a look-alike exists.
        {"Data/patt.sample1", "", "CP932", "Data/patt.sample1"},
        {"models/exact.png", "", "CP932", "models/exact.png"},
        // 1. Backslashes, also mixed with slashes.
        {"Data\\patt.sample1", "", "CP932", "Data/patt.sample1"},
        {"Data\\model/walk0001.mqo", "", "CP932", "Data/model/walk0001.mqo"},
        {"models/textures\\K-ATS\\panel.png", "models/", "CP932", "models/textures/K-ATS/panel.png"},
        // 2. Another case, in any component.
        {"models/tie.png", "models/", "CP932", "models/Tie.png"},
        {"DATA\\MODEL\\Walk0001.MQO", "", "CP932", "Data/model/walk0001.mqo"},
        {"show\\script.txt", "", "CP932", "Show/Script.TXT"},
        {"models/base.bmp", "models/", "CP932", "models/base.BMP"},
        {"models/\xC3\x89\x43OLE.PNG" /* ÉCOLE */, "models/", "CP932", "models/\xC3\xA9\x63ole.png"},
        // 3. Drive and UNC names: their tails under the folder of the file that names them.
        {"C:\\Users\\someone\\Documents\\pack\\textures\\door.png", "models/", "CP932", "models/textures/door.png"},
        {"models/C:\\Users\\someone\\pack\\textures\\K-ATS\\Panel.png", "models/", "CP932",
         "models/textures/K-ATS/panel.png"},
        {"\\\\server\\share\\pack\\Tie.png", "models/", "CP932", "models/Tie.png"},
        {"D:\\show\\Data\\patt.sample1", "", "CP932", "Data/patt.sample1"},
        // 4. Shift-JIS bytes against the UTF-8 name on disk, and the other way round.
        {"models/" + kTextureCp932 + ".png", "models/", "CP932", "models/" + kTextureUtf8 + ".png"},
        {"models/" + kTextureUtf8 + "2.png", "models/", "CP932", "models/" + kTextureCp932 + "2.png"},
        {"models/" + kKoreanCp949 + ".png", "models/", "CP949", "models/" + kKoreanUtf8 + ".png"},
        {"C:\\pack\\" + kTextureCp932 + ".PNG", "models/", "CP932", "models/" + kTextureUtf8 + ".png"},
        // Not found anywhere: the name as written, so the caller fails as before.
        {"models/none.png", "models/", "CP932", "models/none.png"},
        {"C:\\elsewhere\\none.png", "models/", "CP932", "C:\\elsewhere\\none.png"},
        {"", "", "CP932", ""},
    };
    for (const Case& c : cases) {
        const FileNameContext context{c.base, c.codePage};
        EXPECT_EQ(resolveFileName(c.written, context), c.expected) << c.written;
    }
}

TEST_F(FileNames, AbsolutePathsAreMatchedFromTheRoot)
{
    const std::string written = (root_ / "data" / "MODEL" / "WALK0001.mqo").string();
    EXPECT_EQ(resolveFileName(written), (root_ / "Data" / "model" / "walk0001.mqo").string());
}

TEST_F(FileNames, AClipListsItsFolderOnceWhileAScopeLives)
{
    for (int i = 2; i <= 200; ++i) touch("Data/model/walk" + std::to_string(10000 + i).substr(1) + ".mqo");
    const long before = fileNameListingCount();
    {
        FileNameCacheScope scope;
        for (int i = 1; i <= 200; ++i) {
            const std::string number = std::to_string(10000 + i).substr(1);
            EXPECT_EQ(resolveFileName("data\\Model\\walk" + number + ".mqo"), "Data/model/walk" + number + ".mqo");
        }
    }
    // The current folder and Data: one listing each (per code page).
    EXPECT_LE(fileNameListingCount() - before, 3);
    // Without a scope every lookup lists again, so a file added later is found.
    touch("Data/model/late.mqo");
    EXPECT_EQ(resolveFileName("data/model/LATE.mqo"), "Data/model/late.mqo");
}

// Names a model from a stranger may hold, against a model folder with a file placed beside it
// (outside it): the Windows-name rules never lead out of the folder.
TEST_F(FileNames, WindowsNamesNeverLeaveTheirFolder)
{
    touch("pack/models/tex.png");
    touch("pack/models/sub/inner.png");
    touch("pack/outside/secret.png");
    touch("pack/models/C:/placeholder");  // a folder named like a drive inside the model folder
    const std::string base = "pack/models/";
    std::string deep = base + "C:\\";
    for (int i = 0; i < 1000; ++i) deep += "..\\";
    deep += "outside\\secret.png";
    std::string longName = base + "C:\\";
    for (int i = 0; i < 1000; ++i) longName += "d\\";
    longName += "tex.png";
    struct Case {
        const char* what;
        std::string written;
        std::string expected;  // "" = no file: the name comes back as written
    };
    const Case cases[] = {
        {"drive tail climbing", base + "C:\\..\\..\\..\\..\\..\\outside\\secret.png", ""},
        {"UNC tail climbing", base + "\\\\server\\..\\..\\..\\outside\\secret.png", ""},
        {"UNC share climbing", base + "\\\\server\\share\\..\\..\\outside\\secret.png", ""},
        {"deep drive path climbing", base + "C:\\Users\\bob\\Desktop\\..\\..\\..\\..\\..\\..\\..\\outside\\secret.png",
         ""},
        {"drive without separator climbing", base + "C:..\\..\\outside\\secret.png", ""},
        {"a thousand climbs", deep, ""},
        {"drive folder in the pack climbing", base + "c:\\..\\..\\outside\\secret.png", ""},
        {"drive folder in the pack climbing as written", base + "C:/../../outside/secret.png", ""},
        {"a thousand components", longName, "pack/models/tex.png"},
        {"drive tail climbing back inside", base + "C:\\x\\..\\tex.png", "pack/models/tex.png"},
        {"drive tail into a sub-folder", base + "C:\\pack\\sub\\INNER.png", "pack/models/sub/inner.png"},
        {"empty name", "", ""},
        {"NUL inside", base + std::string("tex.png\0../../outside/secret.png", 32), ""},
    };
    const fs::path inside = fs::canonical(root_ / "pack/models");
    auto present = [](const std::string& path) {
        std::error_code error;
        return fs::exists(path, error);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string found = resolveFileName(c.written, FileNameContext{base, "CP932"});
        const bool climbs = fileNameClimbsOut(c.written, FileNameContext{base, "CP932"});
        EXPECT_EQ(climbs, std::string(c.what).find("climb") != std::string::npos);
        if (c.expected.empty()) {
            EXPECT_EQ(found, c.written);
            if (climbs) continue;  // never opened as written
            if (found.find('\0') == std::string::npos) { EXPECT_FALSE(present(found)) << found; }
        } else {
            EXPECT_EQ(found, c.expected);
        }
        if (found.find('\0') == std::string::npos && present(found)) {
            const std::string real = fs::canonical(found).string();
            EXPECT_EQ(real.rfind(inside.string(), 0), 0u) << real;
        }
    }
    // A plain relative name that climbs is the modeller's shared folder: it keeps working.
    EXPECT_EQ(resolveFileName(base + "..\\outside\\SECRET.png", FileNameContext{base, "CP932"}),
              "pack/models/../outside/secret.png");
}

TEST_F(FileNames, AScopeRemembersNamesThatWereNotFound)
{
    for (int i = 0; i < 50; ++i) touch("models/many/f" + std::to_string(i) + ".png");
    const FileNameContext context{"models/", "CP932"};
    const long before = fileNameListingCount();
    {
        FileNameCacheScope scope;
        for (int frame = 0; frame < 40; ++frame)
            for (int name = 0; name < 10; ++name)
                EXPECT_EQ(resolveFileName("models/C:\\x\\none" + std::to_string(name) + ".png", context),
                          "models/C:\\x\\none" + std::to_string(name) + ".png");
    }
    // One listing of models/ (twice at most: two code pages), whatever the number of frames.
    EXPECT_LE(fileNameListingCount() - before, 2);
}

}  // namespace

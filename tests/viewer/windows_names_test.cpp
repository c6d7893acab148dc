// Names from Kestrel.ini written on Windows: the message base pictures.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "message_settings.h"
#include "common/failure.h"
#include "common/file_names.h"
#include "common/settings.h"

namespace {

namespace fs = std::filesystem;

// A 2 x 2 24-bit BMP, every pixel (b, g, r).
std::string smallBmp(uint8_t b, uint8_t g, uint8_t r)
{
    // 54 header bytes, then two rows of 8: two pixels take 6 bytes and BMP rows are padded to a
    // multiple of 4. That makes 70 bytes, and the zero fill supplies the padding and the header
    // fields not set below.
    std::vector<uint8_t> f(54 + 2 * 8, 0);
    // Stores v low byte first, as BMP headers need, whatever the byte order of the machine.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    // The header fields by offset: file size at 2, start of the pixels at 10, info header size at
    // 14, width at 18, height at 22. Planes and bits per pixel are 16-bit fields whose high bytes
    // stay 0.
    put32(2, static_cast<uint32_t>(f.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    put32(22, 2);
    f[26] = 1;
    f[28] = 24;
    for (int row = 0; row < 2; ++row)
        for (int x = 0; x < 2; ++x) {
            f[54 + row * 8 + x * 3] = b;
            f[54 + row * 8 + x * 3 + 1] = g;
            f[54 + row * 8 + x * 3 + 2] = r;
        }
    return std::string(f.begin(), f.end());
}

TEST(WindowsNames, MessageBasePicturesNamedTheWindowsWay)
{
    // The names in the settings are relative, so the test builds its own tree and makes it the
    // current folder.
    const TempFolder folder("kestrel_bases_");
    const fs::path root = folder.path();
    fs::create_directories(root / "Data" / "Bases");
    // base1 is pure red and Base2 pure green, so the red value alone tells which of the two was
    // read.
    std::ofstream(root / "Data" / "Bases" / "base1.bmp", std::ios::binary) << smallBmp(0, 0, 255);
    std::ofstream(root / "Data" / "Bases" / "Base2.BMP", std::ios::binary) << smallBmp(0, 255, 0);
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    struct Case {
        const char* written;
        uint8_t red;
    };
    // The cases mix backslashes, slashes and letter case that differs from the names on disk, in
    // folders as well as in file names.
    const Case cases[] = {{"Data\\Bases\\base1.bmp", 255},
                          {"data\\bases\\BASE1.BMP", 255},
                          {"DATA/bases/base2.bmp", 0},
                          {"Data\\Bases\\Base2.BMP", 0}};
    for (const Case& c : cases) {
        std::string name = c.written;
        BaseImage image;
        EXPECT_TRUE(readBaseImage(name, false, 0, 0, 0, image)) << c.written;
        // An assertion, because the next check reads pixels[0] and needs a filled image.
        ASSERT_EQ(image.side, 2) << c.written;
        EXPECT_EQ(image.pixels[0], c.red) << c.written;
    }
    // Nowhere: silently false, as before.
    std::string missing = "Data\\Bases\\none.bmp";
    BaseImage image;
    EXPECT_FALSE(readBaseImage(missing, false, 0, 0, 0, image));
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(previous);
}

// Pictures that are no regular files, or named by a drive path that climbs, are refused with
// a line naming them; nothing outside the current folder is read through a drive name.
TEST(WindowsNames, MessageBasePicturesThatAreNoFilesAreRefusedWithALine)
{
    const TempFolder folder("kestrel_bases_");
    const fs::path root = folder.path();
    fs::create_directories(root / "show");
    // A valid picture one level above the current folder, so a refusal can't come from bad picture
    // data.
    std::ofstream(root / "secret.bmp", std::ios::binary) << smallBmp(1, 2, 3);
    // A blocking open of a FIFO for reading waits for a writer. Nobody writes here, so a reader
    // that opened it that way before checking its type would hang the test.
    ASSERT_EQ(::mkfifo((root / "show" / "pipe.bmp").c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end. The expected line says device, so the type that
    // counts is that of the link's target, not of the link.
    fs::create_symlink("/dev/zero", root / "show" / "zero.bmp");
    // With a real folder named "C:", the path C:/../../secret.bmp taken literally leads from
    // show/C: back to show and on to the root, where secret.bmp lies. The refusal must therefore
    // come from the name, not from a file that isn't found.
    fs::create_directories(root / "show" / "C:");
    const fs::path previous = fs::current_path();
    fs::current_path(root / "show");
    struct Case {
        const char* written;
        const char* line;
    };
    const Case cases[] = {
        {"pipe.bmp", "message base picture pipe.bmp refused: is a FIFO, not a regular file\n"},
        {"zero.bmp", "message base picture zero.bmp refused: is a device, not a regular file\n"},
        {"C:\\..\\..\\secret.bmp",
         "message base picture C:\\..\\..\\secret.bmp refused: a drive name whose tail climbs out of the current "
         "folder\n"},
        {"C:/../../secret.bmp",
         "message base picture C:/../../secret.bmp refused: a drive name whose tail climbs out of the current "
         "folder\n"},
    };
    for (const Case& c : cases) {
        std::string name = c.written;
        BaseImage image;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readBaseImage(name, false, 0, 0, 0, image)) << c.written;
        // The output must match in full: one line, with the name as it was written in the
        // settings.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_TRUE(image.pixels.empty());
    }
    fs::current_path(previous);
}

// Many bases named in another case: each folder on the way is listed once per load.
TEST(WindowsNames, MessageBasesListTheirFolderOncePerLoad)
{
    const TempFolder folder("kestrel_bases_");
    const fs::path root = folder.path();
    fs::create_directories(root / "Data" / "Bases");
    std::string ini = "[MARKER]\nNUM=1\n[MESSAGE]\nNUM=100\n";
    for (int n = 1; n <= 100; ++n) {
        std::ofstream(root / "Data" / "Bases" / ("base" + std::to_string(n) + ".bmp"), std::ios::binary)
            << smallBmp(0, 0, 255);
        // The files are baseN.bmp but the settings say BASEN.BMP, so no name matches as written
        // and each needs a look at the folder listing.
        ini += "FILE_MSGBASE" + std::to_string(n) + "=data\\bases\\BASE" + std::to_string(n) + ".BMP\n";
    }
    std::ofstream(root / "Kestrel.ini") << ini;
    const fs::path previous = fs::current_path();
    fs::current_path(root);
    // Only the growth of the counter is checked, since earlier tests may have raised it. Three
    // folders at two listings each give the limit of 6; a fresh listing for each of the 100 bases
    // would go far beyond it.
    const long before = fileNameListingCount();
    MessageSettings settings;
    testing::internal::CaptureStdout();
    const std::string path = (root / "Kestrel.ini").string();
    Failure failure;
    const bool loaded = loadMessageSettings(SettingsFile::fromPath(path), path, settings, failure);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(loaded) << out;
    // An assertion, because bases[99] is read next.
    ASSERT_EQ(settings.bases.size(), 100u);
    // A texture side of 2 shows that the picture of the last base was really found and read.
    EXPECT_EQ(settings.bases[99].textureSize, 2);
    // The current folder, Data and Bases: one listing each (per code page).
    EXPECT_LE(fileNameListingCount() - before, 6);
    fs::current_path(previous);
}

}  // namespace

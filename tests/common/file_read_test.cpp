/*
 * Checks whole-file reads into a string, a byte vector and a ReadBuffer, together with
 * fileReadProblem, which names the same failures without handing over bytes, and openRegularFile,
 * which returns a descriptor. The tests create their inputs in a fresh TempFolder and compare the
 * returned FileReadFailure by step, errno value and text. Targets often hold old content
 * beforehand, so a read that appended to it would show. The last test covers the bounds check of
 * ReadBuffer, which ends the process instead of returning a failure.
 */
#include "common/expect.h"
#include "common/file_read.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(FileRead, ReadsWholeFilesOfEverySize)
{
    TempFolder folder;
    std::string big(300000, '\0');  // more than the first guess of a file of unknown size
    // 7 and 256 share no factor, so the bytes run through all 256 values, NUL and line feed among
    // them, before the pattern repeats.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    for (const std::string& content : {std::string(), std::string("a"), std::string("two\nlines\n"), big}) {
        SCOPED_TRACE(content.size());
        const std::string path = folder.write("f.bin", content);
        std::string asString = "old";
        EXPECT_FALSE(readFileBytes(path.c_str(), asString).failed());
        EXPECT_EQ(asString, content);
        std::vector<std::uint8_t> asVector{1, 2};
        EXPECT_FALSE(readFileBytes(path.c_str(), asVector).failed());
        EXPECT_EQ(std::string(asVector.begin(), asVector.end()), content);
        ReadBuffer buffer;
        EXPECT_FALSE(readFileBytes(path.c_str(), buffer).failed());
        // data() may be null when the file was empty, so an empty literal stands in for it.
        EXPECT_EQ(std::string(buffer.data() ? buffer.data() : "", buffer.size()), content);
    }
}

struct FailureCase {
    const char* name;
    std::string path;
    FileReadFailure::Step step;
    int error;
    const char* text;
};

TEST(FileRead, FailuresSayWhy)
{
    TempFolder folder;
    // A directory opens without error on POSIX systems and fails only at the read with EISDIR,
    // hence the read step in that row. The last row expects the system's own message after a
    // general prefix.
    const FailureCase cases[] = {
        {"missing file", folder.file("missing.txt"), FileReadFailure::Step::open, ENOENT, "no such file"},
        {"missing folder on the way", folder.file("none/x.txt"), FileReadFailure::Step::open, ENOENT, "no such file"},
        {"directory", folder.path(), FileReadFailure::Step::read, EISDIR, "is a directory"},
        {"file used as a folder", folder.write("plain", "x") + "/x", FileReadFailure::Step::open, ENOTDIR,
         "cannot be read: Not a directory"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = "old";
        const FileReadFailure why = readFileBytes(c.path.c_str(), bytes);
        EXPECT_EQ(why.step, c.step);
        EXPECT_EQ(why.error, c.error);
        EXPECT_EQ(why.text(), c.text);
        // A failed read must not leave the old content behind for a caller to mistake for the
        // file.
        EXPECT_TRUE(bytes.empty());
        const FileReadFailure probe = fileReadProblem(c.path.c_str());
        EXPECT_EQ(probe.step, c.step);
        EXPECT_EQ(probe.error, c.error);
    }
    EXPECT_FALSE(fileReadProblem(folder.write("ok", "fine").c_str()).failed());
    EXPECT_EQ(FileReadFailure().text(), "");
}

TEST(FileRead, LimitRefusesOrKeepsTheFirstBytes)
{
    TempFolder folder;
    const std::string path = folder.write("ten", "0123456789");
    struct LimitCase {
        FileReadLimit limit;
        bool refused;
        const char* bytes;
    };
    // The file has ten bytes, so a limit of 10 passes and 9 is refused. A refused read still
    // leaves the first nine bytes in the target, while keepFirstBytes cuts the content without
    // reporting a failure.
    const LimitCase cases[] = {
        {{10, OverLimit::refuse}, false, "0123456789"},
        {{9, OverLimit::refuse}, true, "012345678"},
        {{10, OverLimit::keepFirstBytes}, false, "0123456789"},
        {{4, OverLimit::keepFirstBytes}, false, "0123"},
        {{0, OverLimit::keepFirstBytes}, false, ""},
    };
    for (const LimitCase& c : cases) {
        SCOPED_TRACE(c.limit.maxBytes);
        std::string bytes;
        const FileReadFailure why = readFileBytes(path.c_str(), bytes, c.limit);
        EXPECT_EQ(why.step, c.refused ? FileReadFailure::Step::tooLarge : FileReadFailure::Step::none);
        if (c.refused) { EXPECT_EQ(why.text(), "larger than 9 bytes"); }
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST(FileRead, OnlyRegularFilesAreRead)
{
    TempFolder folder;
    const std::string fifo = folder.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* path;
        const char* text;
    };
    // Each would block (a FIFO without a writer) or never end (/dev/zero) if it were read.
    const Case cases[] = {
        {fifo.c_str(), "is a FIFO, not a regular file"},
        {"/dev/zero", "is a device, not a regular file"},
        {"/dev/null", "is a device, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string asString = "old";
        FileReadFailure why = readFileBytes(c.path, asString, {100000, OverLimit::refuse});
        EXPECT_EQ(why.step, FileReadFailure::Step::notRegular);
        EXPECT_EQ(why.text(), c.text);
        EXPECT_TRUE(asString.empty());
        ReadBuffer buffer;
        EXPECT_EQ(readFileBytes(c.path, buffer, {136, OverLimit::keepFirstBytes}).step,
                  FileReadFailure::Step::notRegular);
        EXPECT_EQ(fileReadProblem(c.path).text(), c.text);
        int fd = openRegularFile(c.path, why);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(why.text(), c.text);
    }
    FileReadFailure why;
    const int fd = openRegularFile(folder.write("plain", "x").c_str(), why);
    EXPECT_GE(fd, 0);
    EXPECT_FALSE(why.failed());
    // The caller owns the descriptor that openRegularFile returns.
    if (fd >= 0) ::close(fd);
}

TEST(FileRead, ReadBufferKeepsItsMemoryForTheNextFile)
{
    TempFolder folder;
    const std::string large = folder.write("large", std::string(200000, 'L'));
    const std::string small = folder.write("small", "small");
    ReadBuffer buffer;
    ASSERT_FALSE(readFileBytes(large.c_str(), buffer).failed());
    // Pointer and capacity are noted after the 200000-byte file; the five-byte file must reuse
    // that block, and free() later brings the capacity to 0.
    const char* memory = buffer.data();
    const std::size_t capacity = buffer.capacity();
    ASSERT_FALSE(readFileBytes(small.c_str(), buffer).failed());
    EXPECT_EQ(std::string(buffer.data(), buffer.size()), "small");
    EXPECT_EQ(buffer.data(), memory);
    EXPECT_EQ(buffer.capacity(), capacity);
    buffer.free();
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.capacity(), 0u);
}

}  // namespace

TEST(FileReadDeathTest, ASizeBeyondTheReservedRoomIsAProgrammingError)
{
    // setSize can only be expected to end the process in builds that check expectations.
    if (!kestrelExpectationsChecked()) GTEST_SKIP() << "expectations are not checked in this build";
    ReadBuffer buffer;
    ASSERT_NE(buffer.reserve(16), nullptr);
    // reserve may make more room than the 16 bytes asked for, so the bound tested is capacity().
    buffer.setSize(buffer.capacity());  // up to the room is fine
    // EXPECT_DEATH runs the call in a child process and matches its stderr against a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(buffer.setSize(buffer.capacity() + 1),
                 "programming error: ReadBuffer::setSize was given more bytes than reserve\\(\\) made room for");
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/expect.h"

// Why reading a whole file failed. A directory opens but cannot be read (EISDIR), as with fopen.
// Anything else that is not a regular file (a FIFO, a device, a socket) is refused after a
// non-blocking open, before a byte is read, so a FIFO without a writer or /dev/zero never
// holds the reader.
struct FileReadFailure {
    enum class Step { none, open, read, tooLarge, notRegular };
    Step step = Step::none;
    int error = 0;             // errno of the failed open or read
    std::size_t maxBytes = 0;  // the limit a file of Step::tooLarge passed, in bytes
    const char* what = "";     // what a file of Step::notRegular is: "a FIFO", "a device", ...

    bool failed() const { return step != Step::none; }
    // "no such file", "is a directory", "cannot be read: <errno text>", "larger than N bytes",
    // "is a FIFO, not a regular file", "out of memory"
    std::string text() const;
};

// Opens `path` for reading without ever blocking (a FIFO without a writer, a device) and
// checks it is a regular file. Returns the descriptor (blocking again, close-on-exec), or -1
// with `why` filled. A directory gives Step::read with EISDIR, as a read of it would.
int openRegularFile(const char* path, FileReadFailure& why);

// What a file of this mode is, for lines: "a folder", "a FIFO", "a device", "a socket", ...
const char* fileKindText(unsigned mode);

// What to do with a file larger than the limit.
enum class OverLimit { refuse, keepFirstBytes };

struct FileReadLimit {
    std::size_t maxBytes = SIZE_MAX;
    OverLimit over = OverLimit::refuse;
};

// Memory a file is read into, not cleared first; reading again into the same buffer reuses its
// pages, which costs far less than faulting in fresh ones for every file of a clip.
class ReadBuffer {
public:
    ReadBuffer() = default;
    ~ReadBuffer();
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    const char* data() const { return memory_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void free();  // gives the memory back

    // Room for at least n bytes, keeping the first size() bytes; nullptr when there is no memory.
    char* reserve(std::size_t n);
    void setSize(std::size_t n)
    {
        KESTREL_EXPECT(n <= capacity_, "ReadBuffer::setSize was given more bytes than reserve() made room for");
        size_ = n;
    }

private:
    char* memory_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Says whether the file can be opened and read, without reading it.
FileReadFailure fileReadProblem(const char* path);

// Reads the whole file. After a read error the bytes read before it stay in `bytes`.
FileReadFailure readFileBytes(const char* path, std::string& bytes, FileReadLimit limit = {});
FileReadFailure readFileBytes(const char* path, std::vector<std::uint8_t>& bytes, FileReadLimit limit = {});
FileReadFailure readFileBytes(const char* path, ReadBuffer& bytes, FileReadLimit limit = {});

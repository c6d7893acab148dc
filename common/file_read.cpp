/*
 * Reads a whole regular file into a string, a byte vector or a page-mapped buffer, and reports
 * what went wrong as a step plus an errno value. Opening and checking come first and are shared by
 * the plain probe, the descriptor opener and the readers. The readers then run one loop that asks
 * a callback for memory, so the loop knows nothing of the container. A failure partway still
 * leaves the bytes read so far, except when a standard container cannot allocate, which empties
 * it.
 */
#include "common/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kChunkBytes = 65536;
constexpr std::size_t kBufferGrain = std::size_t(1) << 20;  // ReadBuffer memory comes in whole MiB

FileReadFailure failure(FileReadFailure::Step step, int error)
{
    FileReadFailure f;
    f.step = step;
    f.error = error;
    return f;
}

// Owns one descriptor for a scope, so early returns and exceptions thrown while memory grows still
// close it. A negative value from a failed open is accepted and ignored. Copying is deleted
// because two owners would close the same number twice.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Checks the opened file; sizeHint is its size (0 for an empty file).
FileReadFailure checkOpened(int fd, std::size_t& sizeHint)
{
    sizeHint = 0;
    // errno still belongs to the open here, so no other system call may come between the open and
    // this check.
    if (fd < 0) return failure(FileReadFailure::Step::open, errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return failure(FileReadFailure::Step::open, errno);
    // Tested before the general non-regular case so that a folder carries EISDIR and gets its own
    // wording in text().
    if (S_ISDIR(info.st_mode)) return failure(FileReadFailure::Step::read, EISDIR);
    if (!S_ISREG(info.st_mode)) {
        FileReadFailure f = failure(FileReadFailure::Step::notRegular, 0);
        f.what = fileKindText(info.st_mode);
        return f;
    }
    if (info.st_size > 0) sizeHint = static_cast<std::size_t>(info.st_size);
    // Reads of the regular file block as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return FileReadFailure();
}

// Without O_NONBLOCK, opening a FIFO that has no writer would hang before its type could be
// checked. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
int openNonBlocking(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); }

// Reads the file into the memory `grow(room, used)` gives: room bytes of which the first `used`
// are kept. The size is only a hint (a file may change while it is read), so the read goes on to
// the end either way; one byte more than the size shows a file that grew, one more than the
// limit a file over it.
template <class Grow>
FileReadFailure readAll(const char* path, FileReadLimit limit, Grow grow, std::size_t& used)
{
    used = 0;
    std::size_t sizeHint = 0;
    Descriptor fd(openNonBlocking(path));
    FileReadFailure result = checkOpened(fd.get(), sizeHint);
    if (result.failed()) return result;
    // With a limit of 100, refuse stops at 101, so a 101st byte proves the file is too large;
    // otherwise reading ends at 100 and a longer file is cut without an error. SIZE_MAX is kept as
    // it is because adding one would wrap to 0.
    const std::size_t stopAt = limit.maxBytes == SIZE_MAX        ? SIZE_MAX
                               : limit.over == OverLimit::refuse ? limit.maxBytes + 1
                                                                 : limit.maxBytes;
    // A 10-byte file gets room for 11: the first read can bring 10 and the next, into the spare
    // byte, returns 0 for the end, with no second allocation.
    std::size_t room = std::min(sizeHint > 0 ? sizeHint + 1 : kChunkBytes, stopAt);
    char* memory = grow(room, used);
    while (used < stopAt) {
        if (used == room) {
            room = std::min(std::max(room * 2, kChunkBytes), stopAt);
            memory = grow(room, used);
        }
        // Tested inside the loop because a limit of 0 without refusal never enters it, and a null
        // pointer for zero bytes is then no failure.
        if (memory == nullptr) return failure(FileReadFailure::Step::read, ENOMEM);
        const ssize_t n = ::read(fd.get(), memory + used, room - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(FileReadFailure::Step::read, errno);
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    if (used > limit.maxBytes) {
        if (limit.over == OverLimit::refuse) {
            result.step = FileReadFailure::Step::tooLarge;
            result.maxBytes = limit.maxBytes;
        }
        // The extra probe byte is dropped, so a refused file still leaves its first maxBytes bytes
        // with the caller.
        used = limit.maxBytes;
    }
    return result;
}

template <class Bytes>
FileReadFailure readIntoContainer(const char* path, Bytes& bytes, FileReadLimit limit)
{
    bytes.clear();
    std::size_t used = 0;
    FileReadFailure result;
    try {
        result = readAll(
            path, limit,
            [&bytes](std::size_t room, std::size_t) {
                bytes.resize(room);
                return reinterpret_cast<char*>(bytes.data());
            },
            used);
    } catch (const std::bad_alloc&) {
        // Swapping with an empty container releases the storage, which clear() need not do.
        Bytes().swap(bytes);
        return failure(FileReadFailure::Step::read, ENOMEM);
    } catch (const std::length_error&) {
        Bytes().swap(bytes);
        return failure(FileReadFailure::Step::read, ENOMEM);
    }
    bytes.resize(used);
    return result;
}

}  // namespace

std::string FileReadFailure::text() const
{
    switch (step) {
        case Step::none: return "";
        case Step::tooLarge: return "larger than " + std::to_string(maxBytes) + " bytes";
        case Step::notRegular: return std::string("is ") + what + ", not a regular file";
        case Step::open:
        case Step::read: break;
    }
    if (error == ENOENT) return "no such file";
    if (error == EISDIR) return "is a directory";
    if (error == ENOMEM) return "out of memory";
    return std::string("cannot be read: ") + std::strerror(error);
}

ReadBuffer::~ReadBuffer() { free(); }

void ReadBuffer::free()
{
    if (memory_ != nullptr) ::munmap(memory_, capacity_);
    memory_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}

// Gives at least n bytes and keeps the first size_ of them. When mapping fails it returns null and
// leaves the old memory and size untouched.
char* ReadBuffer::reserve(std::size_t n)
{
    if (n <= capacity_) return memory_;
    // Works because the grain is a power of two: 1048577 bytes become 2097152.
    const std::size_t rounded = (n + kBufferGrain - 1) & ~(kBufferGrain - 1);
    void* p = ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    if (size_ > 0) std::memcpy(p, memory_, size_);
    // free() zeroes size_, so it is saved first and restored after the switch.
    const std::size_t kept = size_;
    free();
    memory_ = static_cast<char*>(p);
    capacity_ = rounded;
    size_ = kept;
    return memory_;
}

FileReadFailure fileReadProblem(const char* path)
{
    std::size_t sizeHint = 0;
    Descriptor fd(openNonBlocking(path));
    return checkOpened(fd.get(), sizeHint);
}

// On success the caller owns the returned descriptor and must close it; on failure the result is
// -1 and why holds the reason.
int openRegularFile(const char* path, FileReadFailure& why)
{
    std::size_t sizeHint = 0;
    const int fd = openNonBlocking(path);
    why = checkOpened(fd, sizeHint);
    if (!why.failed()) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

const char* fileKindText(unsigned mode)
{
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a file";
}

FileReadFailure readFileBytes(const char* path, std::string& bytes, FileReadLimit limit)
{
    return readIntoContainer(path, bytes, limit);
}

FileReadFailure readFileBytes(const char* path, std::vector<std::uint8_t>& bytes, FileReadLimit limit)
{
    return readIntoContainer(path, bytes, limit);
}

FileReadFailure readFileBytes(const char* path, ReadBuffer& bytes, FileReadLimit limit)
{
    bytes.setSize(0);
    std::size_t used = 0;
    const FileReadFailure result = readAll(
        path, limit,
        [&bytes](std::size_t room, std::size_t kept) {
            // reserve() copies only size_ bytes, so the size must be set to what has been read
            // before it may move the memory.
            bytes.setSize(kept);
            return bytes.reserve(room);
        },
        used);
    bytes.setSize(used);
    return result;
}

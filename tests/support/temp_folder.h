#pragma once

#include <string>
#include <string_view>

// A folder of its own under the temporary directory (TMPDIR, else /tmp), made with mkdtemp and
// removed with everything in it at the end, unless keep() was called or KESTREL_KEEP_TEST_FILES
// is set in the environment (then its path is printed so the files can be looked at).
class TempFolder {
public:
    // The folder's name starts with prefix (followed by six random characters).
    explicit TempFolder(std::string_view prefix = "kestrel-test-");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    // The path of a name inside the folder (which need not exist yet).
    std::string file(std::string_view name) const;
    // Writes bytes to a file of the folder, making the folders on its way; returns its path.
    // Throws when the file cannot be written.
    std::string write(std::string_view name, std::string_view bytes) const;
    // Leaves the folder in place at the end (for instance after a failed test).
    void keep() { keep_ = true; }

private:
    std::string path_;
    bool keep_ = false;
};

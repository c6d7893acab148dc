#pragma once

#include <string>

// One failed step of the lower layers: what was being done, the name as the user wrote it, and
// why. Every layer reports a failure with this record and in one of two ways:
// - returned: a function that can fail takes `Failure& failure` as its last parameter and
//   returns false (or -1, or nullptr); the caller words its own line from the record;
// - kept: a library with a C-style interface (a call that returns an int) keeps the record of
//   its last failure and hands it out as `const Failure&`.
// Bad input is always reported this way; a programmer's mistake is an expectation
// (common/expect.h) instead.
struct Failure {
    std::string what;    // what was being done, e.g. "texture", "Kestrel.ini [MARKER] HOLD_MS"
    std::string name;    // as the user wrote it (a file name, a host, a value); may be empty
    std::string reason;  // e.g. "no such file", "larger than 1048576 bytes"

    bool failed() const { return !reason.empty(); }
    void clear();
    // Fills the record and returns false, so `return failure.set(...)` ends a bool function.
    bool set(std::string whatFailed, std::string nameAsWritten, std::string why);
};

#pragma once

// Expectations: rules a caller must keep when it calls a function (an index inside the table,
// a sequence that exists, a non-null buffer). Breaking one is a programmer's mistake, never
// bad input: input from a file, a datagram, a setting or a user is checked and refused with a
// return value and a line, and never reaches an expectation.
//
// KESTREL_EXPECT(condition, "what the caller did wrong") is checked in Debug builds and in the
// sanitizer builds (KESTREL_EXPECTATIONS is defined there); a broken one prints
//   programming error: <message> (expected <condition>) at <file>:<line>
// on stderr and aborts, so a test or a sanitizer run stops right at the broken call. In other
// builds it compiles to nothing and the condition is not evaluated.

#if defined(KESTREL_EXPECTATIONS)
#define KESTREL_EXPECT(condition, message) \
    ((condition) ? static_cast<void>(0) : kestrelExpectationBroken(#condition, message, __FILE__, __LINE__))
#else
#define KESTREL_EXPECT(condition, message) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif

// True when KESTREL_EXPECT is checked in the library code of this build.
bool kestrelExpectationsChecked();

[[noreturn]] void kestrelExpectationBroken(const char* condition, const char* message, const char* file, int line);

// This file checks expectations whatever the build type, so the macro is tested where the
// library's own may be compiled out.
#ifndef KESTREL_EXPECTATIONS
#define KESTREL_EXPECTATIONS
#endif
#include "common/expect.h"

#include <gtest/gtest.h>

namespace {

int valueAt(const int* table, int size, int index)
{
    KESTREL_EXPECT(index >= 0 && index < size, "valueAt was given an index outside the table");
    return table[index];
}

}  // namespace

TEST(Expect, AKeptExpectationLetsTheCallThrough)
{
    const int table[] = {4, 5, 6};
    EXPECT_EQ(valueAt(table, 3, 2), 6);
}

TEST(ExpectDeathTest, ABrokenExpectationNamesTheMistakeTheConditionAndThePlace)
{
    const int table[] = {4, 5, 6};
    EXPECT_DEATH(valueAt(table, 3, 3),
                 "programming error: valueAt was given an index outside the table \\(expected index >= 0 && "
                 "index < size\\) at .*expect_test\\.cpp:[0-9]+");
}

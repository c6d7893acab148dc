/*
 * Fills or empties the three texts that describe a failure.
 */
#include "common/failure.h"

#include <utility>

void Failure::clear()
{
    what.clear();
    name.clear();
    reason.clear();
}

bool Failure::set(std::string whatFailed, std::string nameAsWritten, std::string why)
{
    what = std::move(whatFailed);
    name = std::move(nameAsWritten);
    reason = std::move(why);
    // Constant, so a bool function can record and fail in one return statement.
    return false;
}

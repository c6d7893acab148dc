/*
 * Both forms of trackingFail build a printed subject and pass it to one helper, which writes the
 * line and then updates the calling thread's record, the one trackingLastFailure() returns by
 * reference.
 */
#include "tracking/failure.h"
#include "tracking/tracking.h"

#include <cstdio>

namespace {

// Each thread reads the record of its own last failure.
thread_local Failure lastFailure;

int keepAndPrint(const std::string& subject, std::string what, std::string name, std::string why)
{
    // Printed before the record is set, because why is moved from there and may be empty
    // afterwards.
    std::fprintf(stderr, "tracking: %s: %s\n", subject.c_str(), why.c_str());
    lastFailure.set(std::move(what), std::move(name), std::move(why));
    return -1;
}

}  // namespace

int trackingFail(const std::string& what, const std::string& why) { return keepAndPrint(what, what, "", why); }

int trackingFail(const std::string& what, const std::string& name, const std::string& why)
{
    return keepAndPrint(what + " \"" + name + "\"", what, name, why);
}

const Failure& trackingLastFailure() { return lastFailure; }

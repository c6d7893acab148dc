// Which detection carries a marker, and the order the passes visit the poses in.
#include "frame_update.h"
#include "viewer_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

MarkerDetection detection(int id, double cf)
{
    // Only the id and the confidence are set, the two values the rows below vary.
    MarkerDetection d;
    d.id = id;
    d.cf = cf;
    return d;
}

TEST(DetectionChoice, HigherConfidenceWinsAndTheFirstKeepsATie)
{
    struct Case {
        const char* name;
        std::vector<MarkerDetection> list;
        // An index into the row's list, not a pattern id or a marker index; -1 means no detection
        // fits.
        int expected;
    };
    // Marker 0 has pattern id 7.
    const Case cases[] = {
        {"none", {}, -1},
        {"other patterns and unknown squares only", {detection(3, 0.9), detection(-1, 1.0)}, -1},
        {"one copy", {detection(3, 0.9), detection(7, 0.6)}, 1},
        {"a later copy with higher confidence", {detection(7, 0.6), detection(3, 0.9), detection(7, 0.8)}, 2},
        {"a later copy with equal confidence", {detection(7, 0.7), detection(7, 0.7)}, 0},
        {"a later copy with lower confidence", {detection(7, 0.8), detection(7, 0.5)}, 0},
    };
    // The marker index selects the pattern id: marker 0 looks for 7, marker 1 for 3. In the "one
    // copy" row the 0.9 detection has id 3, so marker 0 gets index 1 despite its lower 0.6.
    const std::vector<std::int32_t> patternIds = {7, 3};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(findBestDetection(0, patternIds, c.list.data(), static_cast<int>(c.list.size())), c.expected);
    }
    const MarkerDetection one = detection(7, 1.0);
    EXPECT_EQ(findBestDetection(2, patternIds, &one, 1), -1) << "marker index beyond the table";
    EXPECT_EQ(findBestDetection(-1, patternIds, &one, 1), -1);
}

TEST(DetectionChoice, PosesSortNearestFirstWithUnusableDistancesLast)
{
    // NaN compares false with every number, so a plain less-than would break the strict weak
    // ordering std::sort requires; the comparison function has to rank NaN itself.
    std::vector<SortedPose> poses(5);
    const double distances[] = {300.0, NAN, 120.5, 4000.0, NAN};
    for (int i = 0; i < 5; ++i) {
        poses[i].pose = i;
        poses[i].distance = distances[i];
    }
    std::sort(poses.begin(), poses.end(), compareMarkerDistance);
    EXPECT_EQ(poses[0].pose, 2);
    EXPECT_EQ(poses[1].pose, 0);
    EXPECT_EQ(poses[2].pose, 3);
    // The two NaN entries may end up in either order, so their distances are checked and not their
    // pose numbers.
    EXPECT_TRUE(std::isnan(poses[3].distance));
    EXPECT_TRUE(std::isnan(poses[4].distance));
}

}  // namespace

/*
 * Gathers marker poses frame by frame and turns the learned layout into the text of a board
 * section. addBoardFrame feeds one frame's poses and pixel sizes to a BoardLayoutLearner;
 * boardIniLines later reads the layout back from that learner. Both address markers by index, and
 * the printed marker numbers come in only when the text is written.
 */
#include "toolkit/board_learn.h"

#include <cmath>
#include <cstdio>

namespace {

// The side of the square with the detection's area, pixels (shoelace formula).
double apparentSidePx(const MarkerDetection& d)
{
    // The sign of the sum depends on the corner order, so fabs below accepts either direction. A
    // 10 by 40 rectangle sums to 800, giving sqrt(400) = 20.
    double twiceArea = 0;
    for (int k = 0; k < 4; ++k) {
        const double* a = d.vertex[k];
        const double* b = d.vertex[(k + 1) % 4];
        twiceArea += a[0] * b[1] - b[0] * a[1];
    }
    return std::sqrt(std::fabs(twiceArea) / 2);
}

}  // namespace

int addBoardFrame(const MarkerTracker& tracker, const std::vector<MarkerDetection>& found,
                  const std::vector<double>& widthsMm, BoardLayoutLearner& learner)
{
    const double centre[2] = {0, 0};
    // Sized once and not grown afterwards, because seen points into these elements; the pointers
    // are valid only until this function returns.
    std::vector<std::array<double, 12>> poses(widthsMm.size());
    std::vector<const double(*)[4]> seen(widthsMm.size(), nullptr);
    std::vector<double> sides(widthsMm.size(), 0.0);
    int count = 0;
    for (std::size_t m = 0; m < widthsMm.size(); ++m) {
        // Ids are matched against the index m. Among duplicates the highest cf wins, and the
        // earlier one on a tie.
        const MarkerDetection* best = nullptr;
        for (const MarkerDetection& d : found)
            if (d.id == static_cast<int>(m) && (best == nullptr || d.cf > best->cf)) best = &d;
        if (best == nullptr) continue;
        double T[3][4];
        // A negative result leaves the marker null in seen and uncounted, just as if it had not
        // been detected.
        if (tracker.pose(*best, centre, widthsMm[m], T) < 0) continue;
        for (int i = 0; i < 12; ++i) poses[m][static_cast<std::size_t>(i)] = T[i / 4][i % 4];
        seen[m] = reinterpret_cast<const double(*)[4]>(poses[m].data());
        sides[m] = apparentSidePx(*best);
        ++count;
    }
    learner.addFrame(seen, sides);
    return count;
}

// Position m in markerNumbers must be the learner's index m. On false, missing names the first
// marker without a layout, and lines already holds the header and any poses before it.
bool boardIniLines(int boardNumber, const std::vector<int>& markerNumbers, const BoardLayoutLearner& learner,
                   std::string& lines, std::string& missing)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, "[BOARD%d]\nMARKERS=", boardNumber);
    lines = buf;
    for (std::size_t m = 0; m < markerNumbers.size(); ++m) {
        if (m > 0) lines += ',';
        lines += std::to_string(markerNumbers[m]);
    }
    lines += "\n";
    for (std::size_t m = 0; m < markerNumbers.size(); ++m) {
        double onBoard[3][4], v[6];
        if (!learner.layout(static_cast<int>(m), onBoard)) {
            missing = "marker " + std::to_string(markerNumbers[m]);
            return false;
        }
        boardPoseToXyzRpy(onBoard, v);
        // The limits are half of the last printed digit: two decimals for the first three values,
        // three for the rest.
        for (int i = 0; i < 6; ++i)
            if (std::fabs(v[i]) < (i < 3 ? 0.005 : 0.0005)) v[i] = 0;  // no "-0.00" as printed
        std::snprintf(buf, sizeof buf, "POSE%d=%.2f,%.2f,%.2f,%.3f,%.3f,%.3f\n", markerNumbers[m], v[0], v[1], v[2],
                      v[3], v[4], v[5]);
        lines += buf;
    }
    return true;
}

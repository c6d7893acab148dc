#pragma once

// Marker boards as Kestrel.ini declares them: [BOARDb] sections name markers printed on one
// card and each one's pose on it; each frame one board pose is fitted over every corner of the
// members seen, and every member is shown from it, seen or not.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/settings.h"

#include "tracking/board.h"
#include "tracking/pose_filter.h"

struct MarkerBoard {
    int number = 0;                               // b of [BOARDb]
    std::vector<int> members;                     // marker indices (0-based), in MARKERS order
    std::vector<std::array<double, 12>> onBoard;  // per member: marker -> board transform, mm
    double maxErrorPx = 2.0;                      // pixels: RMS corner error above which the board is refused
};

// Reads [BOARD1] ... [BOARD50]. A board whose MARKERS or POSEm is missing or bad, or that
// names a marker outside 1..markerCount or already on another board, is refused with one line
// on stdout naming `file` and left out, e.g.
//   Kestrel.ini [BOARD1] POSE2="1,2" is not x,y,z,rx,ry,rz (mm, degrees): the board is not used
// Absent sections give no boards and no lines. MAX_ERROR is read like the other optional keys.
std::vector<MarkerBoard> readMarkerBoards(const SettingsFile& ini, int markerCount, const char* file = "Kestrel.ini");

// One board's state over the show: its steadier (the board as one unit) and whether its
// refusal was reported.
struct BoardTracking {
    MarkerBoard board;
    PoseSteadier steadier;
    bool hasLast = false;
    double last[3][4] = {};  // last fitted board -> camera transform, mm
    int refusedMarker = -1;  // member index reported refused; -1: none
};

// What a board gives this frame: its fitted pose (raw) when it fits, and per member whether
// the board shows it.
struct BoardFrame {
    bool fitted = false;    // the board's pose was fitted and accepted this frame
    bool refused = false;   // members were seen but their corners do not fit the layout
    double raw[3][4] = {};  // fitted board -> camera transform, mm
    BoardFitResult fit;
    bool newRefusal = false;  // refused, and not for the same marker as the frame before
    int refusedMarker = -1;   // the marker (index) whose corners fit worst when refused
};

// "board b refused: marker m does not fit the layout (corner error E pixels)"
std::string refusalLine(const MarkerBoard& board, const BoardFrame& frame);

// Fits the board's pose to its members' detections this frame. seenPoses[k] / detections[k]:
// member k's own pose and detection, nullptr when not seen. A fit whose RMS corner error is
// above maxErrorPx is refused. The caller reports a refusal when BoardFrame::newRefusal is set
// (the first refused frame, and each change of the worst marker) with refusalLine().
BoardFrame fitBoard(const double K[3][3], const std::vector<double>& widthsMm,
                    const std::vector<const double (*)[4]>& seenPoses,
                    const std::vector<const MarkerDetection*>& detections, BoardTracking& tracking);

#pragma once

// Learning a marker board's layout from frames that show several of its markers at once: each
// frame's best detection of every member is posed on its own and handed to the learner, which
// expresses it relative to the reference member (the first) and averages robustly.

#include <string>
#include <vector>

#include "tracking/board.h"
#include "tracking/tracking.h"

// Adds one frame: member m is the tracker's pattern id m, of side widthsMm[m]. Returns how many
// members were posed in this frame.
int addBoardFrame(const MarkerTracker& tracker, const std::vector<MarkerDetection>& found,
                  const std::vector<double>& widthsMm, BoardLayoutLearner& learner);

// The Kestrel.ini lines of the learned layout:
//   [BOARDb]
//   MARKERS=m1,m2,...
//   POSEm=x,y,z,rx,ry,rz
// markerNumbers[m] is member m's marker number in Kestrel.ini. False (with `missing` naming the
// first member never seen with the reference) when a member cannot be placed.
bool boardIniLines(int boardNumber, const std::vector<int>& markerNumbers, const BoardLayoutLearner& learner,
                   std::string& lines, std::string& missing);

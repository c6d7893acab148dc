#pragma once

// The board section of the steadiness bench: a card of four markers with one, two and three of
// them covered, shown from the board against each marker alone, and the cost per frame.

#include "tracking/tracking.h"

void printBoardSection(const CameraParam& camera, bool quick);

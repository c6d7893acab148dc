/*
 * Makes a ViewerState on the heap, so no static destructor tears it down at exit.
 */
#include "viewer_state.h"

ViewerState& viewerState = *new ViewerState();

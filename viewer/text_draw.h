#pragma once

// Drawing of a marker's text square; main thread only.

struct ViewerState;

// Draws marker markerIndex's text square at the current modelview matrix (the marker's text
// transform). The caller holds SharedStateLock (the text pass holds it for the whole pass) and
// has checked that the marker shows a text (baseIndex != -1). The texture of markerTextures is
// uploaded only when textureDirty is 1; every other call only binds it. Leaves the texture
// environment at GL_REPLACE, GL_BLEND and GL_TEXTURE_2D disabled.
void drawMarkerText(ViewerState& state, int markerIndex);

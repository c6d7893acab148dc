#pragma once

// Drawing of a marker's text square; main thread only.

#include <GL/gl.h>

struct MarkerText;

// Draws a marker's text square at the current modelview matrix (the marker's text transform)
// with its texture `texture`. The caller holds SharedStateLock (the text pass holds it for the
// whole pass) and has checked that the marker shows a text (baseIndex != -1). The texture is
// uploaded only when textureDirty is 1; every other call only binds it. Leaves the texture
// environment at GL_REPLACE, GL_BLEND and GL_TEXTURE_2D disabled.
void drawMarkerText(MarkerText& text, GLuint texture);

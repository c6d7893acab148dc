#pragma once

// Drawing of a marker's text square; main thread only.

#include <GL/gl.h>

struct MarkerText;

// Draws a marker's text square at the current modelview matrix (the marker's text transform)
// with its texture `texture`. `text` is the main thread's copy of the marker's text (the frame's
// update step takes it from the shared table); the caller has checked that the marker shows a
// text (baseIndex != -1). The texture is uploaded only when textureDirty is 1; every other call
// only binds it. Leaves GL_BLEND and GL_TEXTURE_2D disabled and the texture environment at
// GL_REPLACE (GL_MODULATE when opacity is below 1, which scales the text's alpha).
void drawMarkerText(MarkerText& text, GLuint texture, double opacity = 1.0);

#pragma once

// The texts of a frame on the GPU: uploading new pictures and drawing a marker's text square;
// main thread only.

#include <GL/gl.h>

#include <vector>

struct FrameDrawData;
struct MarkerText;

// Uploads each text of the record marked new (textureDirty 1) into its marker's texture
// (textTextures, one per marker). Puts back the texture binding and the unpacking it changes.
void uploadNewTexts(const FrameDrawData& frame, const std::vector<GLuint>& textTextures);

// Draws a marker's text square at the current modelview matrix (the marker's text transform)
// with its texture `texture`, already uploaded. The caller has checked that the marker shows a
// text (baseIndex != -1). Leaves GL_BLEND and GL_TEXTURE_2D disabled and the texture
// environment at GL_REPLACE (GL_MODULATE when opacity is below 1, which scales the text's alpha).
void drawMarkerText(const MarkerText& text, GLuint texture, double opacity = 1.0);

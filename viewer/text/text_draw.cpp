#include "text_draw.h"

#include <GL/gl.h>

#include <algorithm>

#include "frame_draw_data.h"

void uploadNewTexts(const FrameDrawData& frame, const std::vector<GLuint>& textTextures)
{
    glPushAttrib(GL_TEXTURE_BIT);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const std::size_t texts = std::min(frame.texts.size(), textTextures.size());
    for (std::size_t i = 0; i < texts; ++i) {
        const MarkerText& text = frame.texts[i];
        if (text.textureDirty != 1) continue;
        const auto side = static_cast<std::size_t>(text.textureSize > 0 ? text.textureSize : 0);
        // A record whose pixels do not match its size would make GL read past the buffer.
        if (side == 0 || text.pixels.size() != side * side * 4) continue;
        glBindTexture(GL_TEXTURE_2D, textTextures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, text.textureSize, text.textureSize, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     text.pixels.data());
    }
    glPopClientAttrib();
    glPopAttrib();
}

void drawMarkerText(const MarkerText& text, GLuint texture, double opacity)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (opacity >= 1.0) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glColor3f(1.0f, 1.0f, 1.0f);
    } else {
        // White times the texture keeps its colour; the colour's alpha scales the texture's.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glColor4f(1.0f, 1.0f, 1.0f, static_cast<float>(opacity < 0.0 ? 0.0 : opacity));
    }

    // The square lies in the plane y = 0 of the text transform; its side is 2 * displaySize.
    const auto s = static_cast<GLdouble>(text.displaySize);
    glBegin(GL_POLYGON);
    glTexCoord2d(0.0, 0.0);
    glVertex3d(-s, 0.0, s);
    glTexCoord2d(0.0, 1.0);
    glVertex3d(-s, 0.0, -s);
    glTexCoord2d(1.0, 1.0);
    glVertex3d(s, 0.0, -s);
    glTexCoord2d(1.0, 0.0);
    glVertex3d(s, 0.0, s);
    glEnd();

    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}

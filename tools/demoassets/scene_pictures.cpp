/*
 * Computes the demo's pictures pixel by pixel, with y running downward. Plain areas are written
 * straight into the picture, while shapes are given as yes-or-no functions of a point, which
 * paint() samples and blends so that edges come out smooth; later paint calls cover earlier ones.
 * The speech bubble skips the blending because its background is a colour key. Texture variation
 * comes from a hash of the pixel position, so a repeated run gives the same picture.
 */
#include "scene_pictures.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Coverage of a shape by 4 x 4 supersampling; inside(x, y) takes picture coordinates.
double coverage(int px, int py, const std::function<bool(double, double)>& inside)
{
    // Samples sit at offsets 0.125, 0.375, 0.625 and 0.875 in both directions, so the result is a
    // multiple of 1/16; a pixel cut in half by a vertical edge gives 0.5.
    int n = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            if (inside(px + (i + 0.5) / 4, py + (j + 0.5) / 4)) ++n;
    return n / 16.0;
}

// Tests the whole picture, 16 samples per pixel, whatever the size of the shape. The coverage is
// the blend weight, so a shape made of overlapping parts belongs in one function: painted apart,
// their shared edges would be blended twice.
void paint(Picture& p, Rgba c, const std::function<bool(double, double)>& inside)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.blend(x, y, c, coverage(x, y, inside));
}

// Counts how many edges lie to the right of the point; an odd number means inside. Index j trails
// i and starts at the last corner, which closes the outline.
bool inPolygon(const std::vector<std::pair<double, double>>& poly, double x, double y)
{
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        auto [xi, yi] = poly[i];
        auto [xj, yj] = poly[j];
        // Comparing both ends with the same strict test counts a corner shared by two edges once,
        // and skips level edges, whose yj - yi would be a zero divisor.
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// Finds the nearest point of the rectangle shrunk by r and accepts anything within r of it. For
// the bubble's body, the point (7, 41) is nearest to (42, 76), about 49 away, so with r = 36 it
// falls outside the rounded corner. Neither side may be shorter than 2r, or the clamp limits would
// cross.
bool inRoundedRect(double x, double y, double x0, double y0, double x1, double y1, double r)
{
    double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
    return x >= x0 && x <= x1 && y >= y0 && y <= y1 && (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

std::vector<std::pair<double, double>> starPolygon(double cx, double cy, double outer, double inner)
{
    std::vector<std::pair<double, double>> poly;
    for (int i = 0; i < 10; ++i) {
        // Starts at the top, since negative y is up, and steps 36 degrees, with even corners on
        // the outer radius and odd ones on the inner.
        double a = -M_PI / 2 + i * M_PI / 5;
        double r = i % 2 ? inner : outer;
        poly.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return poly;
}

// A cheap deterministic noise in 0..1 for wood grain and texture variation.
double hashNoise(int x, int y)
{
    // The products overflow on purpose-sized factors; unsigned arithmetic makes that wrap well
    // defined. The low 16 bits are then scaled, so both 0 and 1 can occur.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

// Clamps before converting, because casting a double outside the byte's range is undefined;
// fractions are cut off.
uint8_t clampByte(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

}  // namespace

Picture makeCrateTexture()
{
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Planks: horizontal boards with seams every 32 pixels and a grain that wanders.
            double grain = 0.5 + 0.5 * std::sin(x * 0.19 + 3 * std::sin(y * 0.07) + (y / 32) * 1.7);
            // Stays within 0.82 to 1.0. In the grain, y / 32 is a whole-number division, so each
            // board gets its own phase and the pattern breaks at the seams.
            double v = 0.82 + 0.12 * grain + 0.06 * hashNoise(x, y);
            if (y % 32 == 0 || y % 32 == 31) v *= 0.55;
            p.at(x, y) = {clampByte(235 * v), clampByte(135 * v), clampByte(45 * v), 255};
        }
    Rgba frame{120, 60, 20, 255};
    // A band 12 pixels wide on all four sides, painted after the planks so that it hides their
    // ends and the outermost seam rows.
    paint(p, frame, [](double x, double y) { return x < 12 || y < 12 || x > 116 || y > 116; });
    // The diagonal brace.
    paint(p, frame, [](double x, double y) { return std::fabs((x - 64) - (y - 64)) < 9 && x > 8 && x < 120; });
    // Nail heads at the frame's corners.
    // (Plain variables, not a structured binding: Clang 14 cannot capture one in a lambda.)
    for (const std::pair<double, double>& nail : {std::pair{6.0, 6.0}, {122.0, 6.0}, {6.0, 122.0}, {122.0, 122.0}}) {
        // The centres lie 6 pixels in from the edges, in the middle of the 12 pixel frame. The
        // nails come last to stay on top.
        const double cx = nail.first, cy = nail.second;
        paint(p, {60, 50, 45, 255}, [cx, cy](double x, double y) { return std::hypot(x - cx, y - cy) < 3.2; });
    }
    return p;
}

Picture makeStarTexture()
{
    Picture p(128, 128);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // 0 at the centre and 1 at the middle of an edge, but about 1.41 in the corners, where
            // blue works out as 90 - 99 = -9 and needs the clamp.
            double r = std::hypot(x - 64.0, y - 64.0) / 64.0;
            p.at(x, y) = {255, clampByte(235 - 80 * r), clampByte(90 - 70 * r), 255};
        }
    // A darker outline band so the star reads against a bright background.
    auto outer = starPolygon(64, 68, 62, 25);
    auto inner = starPolygon(64, 68, 52, 20);
    paint(p, {200, 110, 10, 255},
          [&](double x, double y) { return inPolygon(outer, x, y) && !inPolygon(inner, x, y); });
    return p;
}

// Cuts the star out of the otherwise square gold picture. The outline must be the same polygon as
// the outer one in makeStarTexture, or the dark border would no longer follow the visible edge.
Picture makeStarAlphaMap()
{
    Picture p(128, 128, {0, 0, 0, 0});
    auto star = starPolygon(64, 68, 62, 25);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            p.at(x, y).a =
                clampByte(255 * coverage(x, y, [&](double sx, double sy) { return inPolygon(star, sx, sy); }));
    return p;
}

Picture makeShirtTexture()
{
    Picture p(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Bands of 8 rows, red first: rows 0 to 7 are red, 8 to 15 cream.
            bool stripe = (y / 8) % 2 == 1;
            p.at(x, y) = stripe ? Rgba{250, 245, 235, 255} : Rgba{215, 40, 45, 255};
        }
    return p;
}

Picture makeBubbleBase()
{
    Picture p(256, 256, bubbleKey);
    auto body = [](double x, double y) { return inRoundedRect(x, y, 6, 40, 250, 196, 36); };
    // The tail's top edge, at 186, lies above the body's lower edge at 196, so the two overlap and
    // join.
    auto tail = [](double x, double y) { return inPolygon({{96, 186}, {140, 186}, {84, 244}}, x, y); };
    // Outline first (one solid colour, so no key-coloured blend remains at the edge), then the fill.
    Rgba ink{30, 40, 110, 255};
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            double cx = x + 0.5, cy = y + 0.5;
            if (body(cx, cy) || tail(cx, cy)) p.at(x, y) = ink;
        }
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            double cx = x + 0.5, cy = y + 0.5;
            // The same outline drawn in by 5 pixels, with the corner radius cut from 36 to 31 to
            // keep the line even. The inner tail starts at 184, above the fill's lower edge at
            // 191, so no line crosses where the tail meets the body.
            bool inside =
                inRoundedRect(cx, cy, 11, 45, 245, 191, 31) || inPolygon({{103, 184}, {132, 184}, {92, 232}}, cx, cy);
            if (inside) p.at(x, y) = {255, 255, 250, 255};
        }
    return p;
}

Picture makePlaqueBase()
{
    Picture p(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            // Distance to the nearest border. The outer 10 pixels brighten inward from (150, 100,
            // 30) to (240, 172, 30), a dark line takes the next 4, and the rest is lightly
            // speckled paper.
            int edge = std::min({x, y, 255 - x, 255 - y});
            if (edge < 10) p.at(x, y) = {clampByte(150 + 10 * edge), clampByte(100 + 8 * edge), 30, 255};
            else if (edge < 14) p.at(x, y) = {90, 60, 20, 255};
            else {
                double v = 0.96 + 0.04 * hashNoise(x, y);
                p.at(x, y) = {clampByte(250 * v), clampByte(240 * v), clampByte(205 * v), 255};
            }
        }
    return p;
}

// Any value of which other than 0 and 1 gives the arrow. In the two birds the eye is taken out of
// the combined shape, so the white ground shows through.
Picture makeMarkerDesign(int which)
{
    Picture p(256, 256, {255, 255, 255, 255});
    Rgba black{0, 0, 0, 255};
    if (which == 0) {
        // A kestrel: body and hooked head on the left, a long tail down to the right.
        paint(p, black, [](double x, double y) {
            bool head = std::hypot(x - 70, y - 62) < 38;
            bool body = inPolygon({{40, 80}, {150, 70}, {236, 230}, {170, 236}, {60, 150}}, x, y);
            bool beak = inPolygon({{24, 52}, {44, 44}, {40, 84}}, x, y);
            bool eye = std::hypot(x - 64, y - 54) < 9;
            return (head || body || beak) && !eye;
        });
    } else if (which == 1) {
        // A plover: round body, short beak, long legs.
        paint(p, black, [](double x, double y) {
            // Dividing the x distance by 1.25 stretches the circle into an ellipse 77.5 by 62 in
            // half widths.
            bool body = std::hypot((x - 140) / 1.25, y - 100) < 62;
            bool head = std::hypot(x - 66, y - 64) < 34;
            bool beak = inPolygon({{8, 64}, {40, 54}, {40, 76}}, x, y);
            bool legs = (std::fabs(x - 120) < 9 || std::fabs(x - 168) < 9) && y > 140 && y < 240;
            bool feet = y > 226 && y < 244 && ((x > 96 && x < 136) || (x > 160 && x < 204));
            bool eye = std::hypot(x - 62, y - 58) < 8;
            return (body || head || beak || legs || feet) && !eye;
        });
    } else {
        // A fat arrow pointing up and to the left with a bar under it.
        paint(p, black, [](double x, double y) {
            bool head = inPolygon({{20, 20}, {150, 20}, {20, 150}}, x, y);
            bool shaft = std::fabs((x - 128) - (y - 128)) < 30 && x > 50 && x < 200 && y > 50 && y < 200;
            bool bar = y > 206 && y < 236 && x > 120 && x < 236;
            return head || shaft || bar;
        });
    }
    return p;
}

Picture makeBackground(int width, int height)
{
    Picture p(width, height);
    // A height of 480 puts the horizon at row 182. If it comes out as 0 no row is wall, so the
    // division by horizon below is not reached.
    const int horizon = height * 38 / 100;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (y < horizon) {
                // A pale wall with a soft light from the upper left.
                double light = 1.0 - 0.15 * (double(x) / width) - 0.1 * (double(y) / horizon);
                p.at(x, y) = {clampByte(215 * light), clampByte(222 * light), clampByte(230 * light), 255};
            } else {
                // A light oak desk whose grain runs toward the viewer.
                double u = (x - width / 2.0) / (y - horizon + 40.0);
                double grain = 0.5 + 0.5 * std::sin(u * 40 + 2 * std::sin(y * 0.05));
                double v = 0.9 + 0.07 * grain + 0.03 * hashNoise(x, y);
                p.at(x, y) = {clampByte(225 * v), clampByte(185 * v), clampByte(130 * v), 255};
            }
        }
    return p;
}

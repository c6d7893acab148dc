/*
 * Turns four short animations into numbered model files, one complete document per frame. A clip
 * function walks its frame numbers, derives a time t from the number, works out positions and
 * angles as plain formulas of t, adds shapes to a new MqoDocument and writes it; no state passes
 * from one frame to the next. The spin and walk clips divide by the frame count, so their last
 * pose leads back into the first; the gem and wave clips divide by the count less one and reach t
 * = 1. The first failed write ends a clip and leaves its earlier files in place.
 */
#include "scene_models.h"

#include <cmath>
#include <cstdio>

#include "mqo_writer.h"

namespace {

// Frame 7 of stem "spin" becomes dir/spin0007.mqo. The buffer leaves 55 characters for the stem; a
// longer one would lose the end of the name, extension included.
std::string framePath(const std::string& dir, const char* stem, int frame)
{
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d.mqo", stem, frame);
    return dir + "/" + name;
}

// The viewer's light is one directional light given in camera coordinates, so many faces that
// the camera sees are unlit; some emission keeps the models' colours readable there.
MqoMaterial plain(const char* name, double r, double g, double b, double spc = 0.2, double power = 10)
{
    MqoMaterial m;
    m.name = name;
    m.col = {r, g, b, 1.0};
    m.emi = 0.45;
    m.spc = spc;
    m.power = power;
    return m;
}

// Keeps the default white colour and zero emission, so unlike plain() it adds no glow of its own.
MqoMaterial textured(const char* name, const char* texture, const char* alphaMap = "")
{
    MqoMaterial m;
    m.name = name;
    m.texture = texture;
    m.alphaMap = alphaMap;
    return m;
}

// Height of a bouncing ball over one bounce, t in 0..1: a parabola touching the ground at both ends.
double bounceHeight(double t, double top) { return 4 * top * t * (1 - t); }

}  // namespace

bool writeSpinClip(const std::string& dir)
{
    for (int k = 0; k < spinClip.frames; ++k) {
        // The last frame has t = 39/40, not 1: t = 1 would repeat the pose of frame 0 and make the
        // loop stutter.
        const double t = double(k) / spinClip.frames;
        MqoDocument doc;
        int crate = doc.addMaterial(textured("crate", crateTextureFile));
        int star = doc.addMaterial(textured("star", starTextureFile, starAlphaFile));
        int rim = doc.addMaterial(plain("rim", 0.35, 0.2, 0.1));

        // Two bounces per turn; the crate squashes a little when it touches the ground.
        const double phase = std::fmod(2 * t, 1.0);
        // At t = 0.125 the phase is 0.25 and the lift 4 * 26 * 0.25 * 0.75 = 19.5; the top of 26
        // comes at phase 0.5.
        const double lift = bounceHeight(phase, 26);
        // Runs from 0.85 on the ground to 1.0 at a lift of 3, where it meets the unsquashed branch
        // without a jump.
        const double squash = lift < 3 ? 0.85 + 0.05 * lift : 1.0;
        const double side = 32;
        const Frame turn = Frame::rotationZ(2 * M_PI * t);

        MqoObject body;
        body.name = "crate";
        body.facet = 0.5;  // hard edges
        // The centre sits half the squashed height above the lift, so the bottom face is exactly
        // at the lift: on the ground that is 32 * 0.85 / 2 = 13.6. The scale comes last in the
        // chain, so it acts on the box about its own centre, and the sides bulge to 1.075 while
        // the height shrinks to 0.85. The lid is placed in this same frame and is squashed along
        // with the box.
        Frame boxAt = turn.then(Frame::translation({0, 0, lift + side * squash / 2}))
                          .then(Frame::scaled({1 + (1 - squash) / 2, 1 + (1 - squash) / 2, squash}));
        addBox(body, boxAt, {side, side, side}, crate);
        // A darker lid rim makes the spin readable even where the texture is dark.
        addBox(body, boxAt.then(Frame::translation({0, 0, side / 2 + 1})), {side * 0.9, side * 0.9, 2}, rim);
        doc.objects.push_back(body);

        MqoObject card;
        card.name = "star";
        card.facet = 0.5;
        // Two turns per loop against the crate's one, in the opposite direction. The card's centre
        // is 22 above the crate's top and its half height is 15, which leaves 7 for the lid and a
        // gap. The last rotation stands the card up from its local xy plane.
        Frame cardAt = Frame::rotationZ(-4 * M_PI * t)
                           .then(Frame::translation({0, 0, lift + side * squash + 22}))
                           .then(Frame::rotationX(M_PI / 2));
        addCard(card, cardAt, 30, 30, star);
        doc.objects.push_back(card);

        if (!doc.writeFile(framePath(dir, spinClip.stem, k))) return false;
    }
    return true;
}

bool writeGemClip(const std::string& dir)
{
    for (int k = 0; k < gemClip.frames; ++k) {
        // Reaches 1 on the last frame, so the clip ends on the finished pose. It needs a clip of
        // at least two frames, or the divisor is 0.
        const double t = double(k) / (gemClip.frames - 1);
        MqoDocument doc;
        int emerald = doc.addMaterial(plain("emerald", 0.1, 0.85, 0.45, 0.9, 40));
        int spark = doc.addMaterial(plain("spark", 1.0, 0.9, 0.2, 0.9, 40));
        int stone = doc.addMaterial(plain("stone", 0.55, 0.55, 0.6));

        // Starts at 15 % of full size and is full grown from t = 0.5 on, while the rise goes on
        // until about t = 0.71.
        const double grow = std::min(1.0, 0.15 + t * 1.7);
        const double rise = 10 + 14 * std::min(1.0, t * 1.4);

        MqoObject pedestal;
        pedestal.name = "pedestal";
        pedestal.facet = 0.5;
        addCylinder(pedestal, Frame{}, 22, 6, 16, stone);
        doc.objects.push_back(pedestal);

        MqoObject gem;
        gem.name = "emerald";
        gem.facet = 0.3;  // faceted
        // Scaling is innermost, so the gem grows about its own centre and its height above the
        // pedestal (6 thick) is not scaled. It makes half a turn over the clip.
        addGem(gem,
               Frame::translation({0, 0, 6 + rise})
                   .then(Frame::rotationZ(M_PI * t))
                   .then(Frame::scaled({grow, grow, grow})),
               20, 30, 16, 8, emerald);
        doc.objects.push_back(gem);

        MqoObject sparks;
        sparks.name = "sparks";
        sparks.facet = 0.3;
        // The sparks stand a third of a turn apart and circle once. Their orbit widens with the
        // gem, from 34 * 0.15 = 5.1 to 34, and they bob twice per circuit.
        for (int s = 0; s < 3; ++s) {
            double a = 2 * M_PI * (s / 3.0 + t);
            double r = 34 * grow;
            addGem(sparks, Frame::translation({r * std::cos(a), r * std::sin(a), 12 + rise + 8 * std::sin(a * 2)}), 4,
                   6, 6, 4, spark);
        }
        doc.objects.push_back(sparks);

        if (!doc.writeFile(framePath(dir, gemClip.stem, k))) return false;
    }
    return true;
}

namespace {

// Joint angles of the figure for one pose (radians) and where it stands.
struct FigurePose {
    Frame root;          // feet on z = 0, facing local -y
    double leftLeg = 0;  // swing about the hip's x axis; positive moves the foot backward
    double rightLeg = 0;
    double leftArm = 0;  // swing about the shoulder's x axis
    double rightArm = 0;
    double rightArmSide = 0;  // raise sideways (about the shoulder's y axis)
    double bob = 0;           // body lift, millimetres
};

// Material numbers as returned by addMaterial for one document; they mean nothing in another,
// which is why addFigure asks for them anew on each call.
struct FigureMaterials {
    int skin, shirt, trousers, shoes, hair, eyes;
};

FigureMaterials addFigureMaterials(MqoDocument& doc)
{
    FigureMaterials m{};
    m.skin = doc.addMaterial(plain("skin", 0.96, 0.78, 0.62));
    m.shirt = doc.addMaterial(textured("shirt", shirtTextureFile));
    m.trousers = doc.addMaterial(plain("trousers", 0.15, 0.25, 0.65));
    m.shoes = doc.addMaterial(plain("shoes", 0.25, 0.15, 0.1));
    m.hair = doc.addMaterial(plain("hair", 0.3, 0.18, 0.08));
    m.eyes = doc.addMaterial(plain("eyes", 0.05, 0.05, 0.05));
    return m;
}

// Adds the materials and then three objects: legs with shoes, torso with arms and hands, and head.
// Parts hang from frames chained off the body frame, so the root and the bob move the whole
// figure. Call it on a fresh document, as both figure clips do; a second call would add the
// materials again.
void addFigure(MqoDocument& doc, const FigurePose& p)
{
    FigureMaterials m = addFigureMaterials(doc);
    const Frame body = p.root.then(Frame::translation({0, 0, p.bob}));
    // These two and the shoe height fit together: the leg reaches 27 below the hip and the 3 thick
    // shoe ends at 30, so with no swing or bob the soles are at z = 0.
    const double hipZ = 30, legLength = 27;

    MqoObject legs;
    legs.name = "legs";
    legs.facet = 0.5;
    for (int side = -1; side <= 1; side += 2) {
        double swing = side < 0 ? p.leftLeg : p.rightLeg;
        // The rotation follows the move to the hip, and the leg box hangs half its length below
        // that point, so the leg swings from the hip and not about its middle. Side -1 takes the
        // left values and lies at negative x.
        Frame hip = body.then(Frame::translation({side * 5.5, 0, hipZ})).then(Frame::rotationX(swing));
        addBox(legs, hip.then(Frame::translation({0, 0, -legLength / 2})), {8, 8, legLength}, m.trousers);
        addBox(legs, hip.then(Frame::translation({0, -2.5, -legLength - 1.5})), {9, 13, 3}, m.shoes);
    }
    doc.objects.push_back(legs);

    MqoObject torso;
    torso.name = "torso";
    torso.facet = 0.5;
    addBox(torso, body.then(Frame::translation({0, 0, hipZ + 12})), {21, 11, 25}, m.shirt);
    for (int side = -1; side <= 1; side += 2) {
        double swing = side < 0 ? p.leftArm : p.rightArm;
        double raise = side < 0 ? 0.0 : p.rightArmSide;
        // Only side 1 has a raise. The sign turns the hanging arm outward, away from the torso;
        // the swing is then applied within the raised frame.
        Frame shoulder = body.then(Frame::translation({side * 14.0, 0, hipZ + 22}))
                             .then(Frame::rotationY(-side * raise))
                             .then(Frame::rotationX(swing));
        addBox(torso, shoulder.then(Frame::translation({0, 0, -10})), {6, 6, 22}, m.shirt);
        addSphere(torso, shoulder.then(Frame::translation({0, 0, -23})), 3.6, 4, 8, m.skin);
    }
    doc.objects.push_back(torso);

    MqoObject head;
    head.name = "head";
    // Facets of a 12-segment sphere meet at about 0.52 radians, so 1.2 lets the head shade
    // smoothly, while the right angles of the eye boxes (1.57) stay hard.
    head.facet = 1.2;
    Frame headAt = body.then(Frame::translation({0, 0, hipZ + 25 + 11}));
    addCylinder(head, body.then(Frame::translation({0, 0, hipZ + 24})), 3, 4, 8, m.skin);  // neck
    addSphere(head, headAt, 9.5, 8, 12, m.skin);
    // The hair is a second sphere moved back and up. It stands out of the head at the top and
    // behind but stays inside it in front, which leaves the face bare.
    addSphere(head, headAt.then(Frame::translation({0, 1.5, 3})).then(Frame::scaled({1.05, 1.05, 0.8})), 9.3, 6, 12,
              m.hair);
    for (int side = -1; side <= 1; side += 2)
        addBox(head, headAt.then(Frame::translation({side * 3.5, -8.8, 1.5})), {2.4, 2, 3}, m.eyes);
    doc.objects.push_back(head);
}

}  // namespace

bool writeWalkClip(const std::string& dir)
{
    for (int k = 0; k < walkClip.frames; ++k) {
        const double t = double(k) / walkClip.frames;
        const double a = 2 * M_PI * t;          // once round the marker per loop
        const double stride = std::sin(4 * a);  // four strides per loop
        FigurePose p;
        // Walk counter-clockwise on a circle of 22 mm; local -y (the face) points along the path.
        p.root = Frame::translation({22 * std::cos(a), 22 * std::sin(a), 0}).then(Frame::rotationZ(a + M_PI));
        // The legs swing in opposition and each arm moves against the leg of its own side.
        p.leftLeg = 0.5 * stride;
        p.rightLeg = -0.5 * stride;
        p.leftArm = -0.45 * stride;
        p.rightArm = 0.45 * stride;
        // Highest when the legs pass each other and 0 at full stretch: frame 3 has a = pi/8, so
        // stride is 1 and bob is 0.
        p.bob = 1.5 * std::fabs(std::cos(4 * a));
        MqoDocument doc;
        addFigure(doc, p);
        if (!doc.writeFile(framePath(dir, walkClip.stem, k))) return false;
    }
    return true;
}

bool writeWaveClip(const std::string& dir)
{
    for (int k = 0; k < waveClip.frames; ++k) {
        const double t = double(k) / (waveClip.frames - 1);
        FigurePose p;
        p.root = Frame{};  // centre of the marker, facing the camera side (-y)
        // One jump fills the first 40 % of the clip; at frame 7, t = 0.2, the lift is 18 and the
        // legs are spread furthest.
        const double jump = t < 0.4 ? bounceHeight(t / 0.4, 18) : 0.0;
        p.bob = jump;
        const double tuck = t < 0.4 ? std::sin(M_PI * t / 0.4) : 0.0;
        p.leftLeg = -0.4 * tuck;
        p.rightLeg = 0.4 * tuck;
        p.leftArm = 0.2;
        p.rightArmSide = std::min(1.0, t * 3) * 2.6 + 0.35 * std::sin(6 * M_PI * t);  // up and waving
        MqoDocument doc;
        addFigure(doc, p);
        if (!doc.writeFile(framePath(dir, waveClip.stem, k))) return false;
    }
    return true;
}

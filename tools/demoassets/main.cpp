// demoassets: writes the demo scene's generated files into one folder.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/program_options.h"
#include "image_writer.h"
#include "scene_models.h"
#include "scene_pictures.h"

namespace {

// The caller picks the stream: stdout when help was asked for, stderr after a wrong call.
void usage(std::FILE* to)
{
    std::fprintf(to,
                 "usage: demoassets [--help] [--version] OUTDIR\n"
                 "Writes the demo scene into OUTDIR:\n"
                 "  models/spin0000.mqo ...  a crate spinning and bouncing under a star (40 frames)\n"
                 "  models/gem0000.mqo ...   an emerald growing out of the marker (30 frames)\n"
                 "  models/walk0000.mqo ...  a figure walking round the marker (48 frames)\n"
                 "  models/wave0000.mqo ...  the figure jumping and waving (36 frames)\n"
                 "  models/crate.bmp, star.bmp, star_a.tga (alpha map), shirt.png   their pictures\n"
                 "  bases/bubble.bmp (colour key pure green), bases/plaque.tga   message bases\n"
                 "  designs/kestrel.png, plover.png, arrow.png   marker designs (inner pattern, black on white)\n"
                 "  background.png   640 x 480 desk scene behind the markers\n");
}

}  // namespace

// Checks the arguments, makes the folders, then writes the files in turn. Returns 0 on success, 1
// when a folder or file fails and 2 for a wrong call.
int main(int argc, char** argv)
{
    // A result of 0 means the version option was answered and nothing is left to do.
    if (answerVersionOption(argc, argv, "demoassets") == 0) return 0;
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout);
        return 0;
    }
    // A leading dash is taken as an option, so a folder named -x has to be given as ./-x.
    if (argc != 2 || argv[1][0] == '-') {
        if (argc == 1) std::fputs("demoassets: no OUTDIR given\n", stderr);
        else if (argc > 2) std::fputs("demoassets: one OUTDIR only\n", stderr);
        else std::fprintf(stderr, "demoassets: unknown option %s\n", argv[1]);
        usage(stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    const std::string out = argv[1];
    std::error_code ec;
    // The folders must exist before the writers run, since fopen creates none. A folder that is
    // already there is no error, so the tool can run again over its own output.
    for (const char* sub : {"models", "bases", "designs"}) {
        // With ec given, a failure is reported through it instead of by an exception.
        fs::create_directories(fs::path(out) / sub, ec);
        if (ec) {
            std::fprintf(stderr, "demoassets: cannot create %s/%s: %s\n", out.c_str(), sub, ec.message().c_str());
            return 1;
        }
    }
    const std::string models = out + "/models";
    // The && chain stops at the first failure, and ok carries that through the steps below. Files
    // written before the failure stay on disk.
    bool ok = writeSpinClip(models) && writeGemClip(models) && writeWalkClip(models) && writeWaveClip(models);
    ok = ok && writeBmp(models + "/" + crateTextureFile, makeCrateTexture());
    ok = ok && writeBmp(models + "/" + starTextureFile, makeStarTexture());
    // At 8 bits writeTga stores the alpha channel, so the map must be drawn in alpha, not in the
    // colours.
    ok = ok && writeTga(models + "/" + starAlphaFile, makeStarAlphaMap(), 8);
    ok = ok && writePng(models + "/" + shirtTextureFile, makeShirtTexture(), false);
    ok = ok && writeBmp(out + "/bases/bubble.bmp", makeBubbleBase());
    ok = ok && writeTga(out + "/bases/plaque.tga", makePlaqueBase(), 24);
    // ok stands in the condition because the body assigns it anew; without it a later design could
    // hide an earlier failure.
    for (int i = 0; ok && i < markerDesignCount; ++i)
        ok = writePng(out + "/designs/" + markerDesignNames[i] + ".png", makeMarkerDesign(i), false);
    ok = ok && writePng(out + "/background.png", makeBackground(640, 480), false);
    if (!ok) return 1;
    // The frames and designs are counted, but the 4 textures and 2 bases are fixed words here. A
    // new picture needs this text and the usage text changed.
    std::printf(
        "demoassets: wrote %d model frames, 4 textures, 2 message bases, %d marker designs and a background to %s\n",
        spinClip.frames + gemClip.frames + walkClip.frames + waveClip.frames, markerDesignCount, out.c_str());
    return 0;
}

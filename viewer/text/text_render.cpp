#include "text_render.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "common/console_text.h"
#include "common/cp932_text.h"

struct TextLibrary {
    FT_Library ft = nullptr;

    TextLibrary() = default;
    TextLibrary(const TextLibrary&) = delete;
    TextLibrary& operator=(const TextLibrary&) = delete;
    ~TextLibrary()
    {
        if (ft != nullptr) FT_Done_FreeType(ft);
    }
};

// A face keeps its library alive: FreeType frees every face of a library with it.
struct FontHandle {
    std::shared_ptr<TextLibrary> library;
    FT_Face face = nullptr;
    FontMatch match;
};

void FontHandleDeleter::operator()(FontHandle* handle) const
{
    if (handle == nullptr) return;
    if (handle->face != nullptr) FT_Done_Face(handle->face);
    delete handle;
}

namespace {

// Cell height used for a record of height 0, pixels.
constexpr std::int32_t kDefaultCellHeight = 16;
// Largest em size handed to FreeType, pixels.
constexpr std::int32_t kMaxPixelSize = 2048;

std::once_flag fontconfigInit;

// Strips blanks (ASCII and ideographic), folds full-width ASCII to ASCII and upper-cases, so
// "ＭＳ 明朝", "MS Mincho" and "ms mincho" compare alike.
std::string normaliseFaceName(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == 0xEF && i + 2 < utf8.size()) {
            // U+FF01..U+FF5E: EF BC 81..EF BD 9E
            const auto c1 = static_cast<unsigned char>(utf8[i + 1]);
            const auto c2 = static_cast<unsigned char>(utf8[i + 2]);
            unsigned cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (c2 & 0x3Fu);
            if (cp >= 0xFF01 && cp <= 0xFF5E) {
                char a = static_cast<char>(cp - 0xFF01 + 0x21);
                if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
                out += a;
                i += 3;
                continue;
            }
        }
        if (c == 0xE3 && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
            static_cast<unsigned char>(utf8[i + 2]) == 0x80) {
            i += 3;  // U+3000 ideographic space
            continue;
        }
        if (c == ' ' || c == '\t' || c == '-' || c == '_') {
            ++i;
            continue;
        }
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
        ++i;
    }
    return out;
}

// The Japanese faces of the original platform and the packaged faces that stand in for them.
std::string familyFor(const std::string& faceUtf8)
{
    struct Alias {
        const char* normalised;
        const char* family;
    };
    static const Alias aliases[] = {
        {"MS明朝", "IPAMincho"},       {"MSMINCHO", "IPAMincho"},   {"MSP明朝", "IPAPMincho"},
        {"MSPMINCHO", "IPAPMincho"},   {"MSゴシック", "IPAGothic"}, {"MSGOTHIC", "IPAGothic"},
        {"MSPゴシック", "IPAPGothic"}, {"MSPGOTHIC", "IPAPGothic"}, {"MSUIゴシック", "IPAPGothic"},
        {"MSUIGOTHIC", "IPAPGothic"},  {"明朝", "IPAMincho"},       {"ゴシック", "IPAGothic"},
    };
    const std::string key = normaliseFaceName(faceUtf8);
    for (const Alias& alias : aliases)
        if (key == alias.normalised) return alias.family;
    return faceUtf8;
}

// Weight of the font record as a fontconfig weight; 0 means normal.
int fcWeightOf(std::int32_t weight)
{
    if (weight <= 0) weight = 400;
    weight = std::clamp<std::int32_t>(weight, 1, 1000);
    return FcWeightFromOpenType(weight);
}

struct Located {
    std::string file;
    int index = 0;
    std::string family;
    int weight = FC_WEIGHT_REGULAR;
    bool embolden = false;  // fontconfig asks for synthetic bold
};

bool matchFace(const std::string& family, std::int32_t weight, Located& found, bool& hasKana)
{
    std::call_once(fontconfigInit, [] { FcInit(); });
    FcPattern* pattern = FcPatternCreate();
    if (pattern == nullptr) return false;
    if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcLangSet* langs = FcLangSetCreate();
    FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ja"));
    FcPatternAddLangSet(pattern, FC_LANG, langs);
    FcLangSetDestroy(langs);
    FcPatternAddInteger(pattern, FC_WEIGHT, fcWeightOf(weight));
    FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return false;
    FcChar8* file = nullptr;
    FcChar8* matchedFamily = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr;
    if (ok) {
        found.file = reinterpret_cast<const char*>(file);
        if (FcPatternGetInteger(match, FC_INDEX, 0, &found.index) != FcResultMatch) found.index = 0;
        if (FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch && matchedFamily)
            found.family = reinterpret_cast<const char*>(matchedFamily);
        if (FcPatternGetInteger(match, FC_WEIGHT, 0, &found.weight) != FcResultMatch) found.weight = FC_WEIGHT_REGULAR;
        FcBool embolden = FcFalse;
        found.embolden = FcPatternGetBool(match, FC_EMBOLDEN, 0, &embolden) == FcResultMatch && embolden;
        FcCharSet* characters = nullptr;
        hasKana = FcPatternGetCharSet(match, FC_CHARSET, 0, &characters) == FcResultMatch && characters &&
                  FcCharSetHasChar(characters, 0x3042);
    }
    FcPatternDestroy(match);
    return ok;
}

// The face for a family name. fontconfig lets an installed family outweigh the language, so a
// family without Japanese letters gives way to the best Japanese face: the text is Shift-JIS,
// and its character set counts for more than the face name.
bool locateFace(const std::string& family, std::int32_t weight, Located& found)
{
    bool hasKana = false;
    if (!matchFace(family, weight, found, hasKana)) return false;
    if (hasKana || family.empty()) return true;
    Located japanese;
    if (matchFace("", weight, japanese, hasKana) && hasKana) found = japanese;
    return true;
}

struct PlacedGlyph {
    std::int32_t x = 0;    // left edge from the start of the line, pixels
    std::int32_t top = 0;  // rows above the baseline
    std::int32_t width = 0;
    std::int32_t rows = 0;
    std::int32_t advance = 0;        // from this glyph's origin to the next one's, pixels
    std::vector<std::uint8_t> mask;  // width * rows bytes, 1 = ink
};

// One line of text laid out from its start: the glyph images in order and the line's extent.
struct TextLayout {
    std::vector<PlacedGlyph> glyphs;
    std::int32_t width = 0;    // sum of the advances, pixels
    std::int32_t ascent = 0;   // cell above the baseline, pixels
    std::int32_t descent = 0;  // cell below the baseline, pixels
};

bool isControl(char32_t c) { return c < 0x20 || c == 0x7F; }

// The glyph image of one code from the rasteriser, monochrome, placed at the origin; nothing
// when the face cannot load or render it.
std::optional<PlacedGlyph> renderGlyph(const FontHandle& font, char32_t code)
{
    FT_Face face = font.face;
    const FT_UInt index = FT_Get_Char_Index(face, code);
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
    FT_GlyphSlot slot = face->glyph;
    if (font.match.synthesisedBold && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Embolden(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_MONO) != 0) return std::nullopt;
    const FT_Bitmap& bm = slot->bitmap;
    PlacedGlyph g;
    g.x = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<std::int32_t>(bm.width);
    g.rows = static_cast<std::int32_t>(bm.rows);
    g.advance = static_cast<std::int32_t>((slot->advance.x + 32) >> 6);
    g.mask.assign(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.rows), 0);
    for (std::int32_t r = 0; r < g.rows; ++r) {
        const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(r) * bm.pitch;
        for (std::int32_t c = 0; c < g.width; ++c) {
            bool ink = false;
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) ink = (row[c >> 3] & (0x80 >> (c & 7))) != 0;
            else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) ink = row[c] >= 128;
            g.mask[static_cast<std::size_t>(r * g.width + c)] = ink ? 1 : 0;
        }
    }
    return g;
}

// The text (CP932, ends at its first NUL) as one line: line feeds and other control codes take
// no room, nor does a glyph the face cannot render (so its place is known only once rendered).
TextLayout layoutLine(const FontHandle& font, std::string_view text)
{
    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    TextLayout layout;
    layout.ascent = font.match.ascent;
    layout.descent = font.match.descent;
    for (char32_t code : cp932ToCodePoints(text)) {
        if (isControl(code)) continue;
        std::optional<PlacedGlyph> glyph = renderGlyph(font, code);
        if (!glyph) continue;
        glyph->x += layout.width;
        layout.width += glyph->advance;
        layout.glyphs.push_back(std::move(*glyph));
    }
    return layout;
}

// Sets the ink of the line in the renderer's bitmap (a 0 bit is ink), centred both ways in the
// side x side square; whatever falls outside it is cut off.
void rasteriseLine(const TextLayout& layout, std::int32_t side, TextRenderer& renderer)
{
    const std::int32_t left = (side - layout.width) / 2;
    const std::int32_t baseline = (side - (layout.ascent + layout.descent)) / 2 + layout.ascent;
    const auto rowBytes = static_cast<std::size_t>(renderer.rowBytes);
    for (const PlacedGlyph& g : layout.glyphs) {
        for (std::int32_t r = 0; r < g.rows; ++r) {
            const std::int32_t y = baseline - g.top + r;
            if (y < 0 || y >= side) continue;
            std::uint8_t* bitRow = renderer.bits.data() + static_cast<std::size_t>(y) * rowBytes;
            for (std::int32_t c = 0; c < g.width; ++c) {
                const std::int32_t x = left + g.x + c;
                if (x < 0 || x >= side || !g.mask[static_cast<std::size_t>(r * g.width + c)]) continue;
                bitRow[x >> 3] &= static_cast<std::uint8_t>(~(0x80u >> (x & 7)));
            }
        }
    }
}

// The picture handed to the marker (side x side x 4 bytes, all 0): the base's picture (or
// transparent black) with the ink of the bitmap's side x side square painted in colour. Words
// of 32 background pixels are skipped whole.
void paintPicture(const TextRenderer& renderer, const MessageBase& base, std::int32_t side,
                  const std::uint8_t colour[3], std::vector<unsigned char>& picture)
{
    const auto n = static_cast<std::size_t>(side);
    const auto rowBytes = static_cast<std::size_t>(renderer.rowBytes);
    const bool hasPicture = !base.pixels.empty() && base.pixels.size() == n * n * 4;
    if (hasPicture) std::memcpy(picture.data(), base.pixels.data(), n * n * 4);
    const std::uint8_t red = colour[0];
    const std::uint8_t green = colour[1];
    const std::uint8_t blue = colour[2];
    for (std::size_t y = 0; y < n; ++y) {
        const std::uint8_t* bitRow = renderer.bits.data() + y * rowBytes;
        for (std::size_t x = 0; x < n; x += 32) {
            const std::uint8_t* w = bitRow + x / 8;
            const std::uint32_t word = (static_cast<std::uint32_t>(w[0]) << 24) |
                                       (static_cast<std::uint32_t>(w[1]) << 16) |
                                       (static_cast<std::uint32_t>(w[2]) << 8) | w[3];
            if (word == 0xFFFFFFFFu) continue;
            for (std::size_t bit = 0; bit < 32 && x + bit < n; ++bit) {
                if (word & (0x80000000u >> bit)) continue;
                unsigned char* px = picture.data() + (y * n + x + bit) * 4;
                px[0] = red;
                px[1] = green;
                px[2] = blue;
                if (!hasPicture) px[3] = 255;
            }
        }
    }
}

}  // namespace

void setFaceName(FontRecord& font, std::string_view faceCp932)
{
    const std::size_t nul = faceCp932.find('\0');
    if (nul != std::string_view::npos) faceCp932 = faceCp932.substr(0, nul);
    const std::size_t keep = cp932PrefixLength(faceCp932, kFaceNameSize - 1, Cp932LoneLead::dropped);
    std::memset(font.faceName, 0, sizeof font.faceName);
    std::memcpy(font.faceName, faceCp932.data(), keep);
}

void createTextRenderer(TextRenderer& renderer, std::int32_t renderSize)
{
    renderer.renderSize = renderSize;
    renderer.rowBytes = ((renderSize + 31) / 32) * 4;
    renderer.bits.assign(static_cast<std::size_t>(renderer.rowBytes) * static_cast<std::size_t>(renderSize), 0xFF);
    auto library = std::make_shared<TextLibrary>();
    if (FT_Init_FreeType(&library->ft) != 0) library->ft = nullptr;
    renderer.library = std::move(library);
}

FontHandlePtr createFontHandle(TextRenderer& renderer, const FontRecord& font)
{
    if (!renderer.library || renderer.library->ft == nullptr) return nullptr;
    const std::string faceUtf8 = cp932ToUtf8(std::string_view(font.faceName, strnlen(font.faceName, kFaceNameSize)));
    Located located;
    if (!locateFace(familyFor(faceUtf8), font.weight, located)) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(renderer.library->ft, located.file.c_str(), located.index, &face) != 0) return nullptr;
    FontHandlePtr handle(new FontHandle);
    handle->library = renderer.library;
    handle->face = face;

    // Font-unit extents of the cell: the Windows metrics of the face when it has them.
    double cellAscent = face->ascender;
    double cellDescent = -static_cast<double>(face->descender);
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 != nullptr && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        cellAscent = os2->usWinAscent;
        cellDescent = os2->usWinDescent;
    }
    const double unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000.0;
    if (cellAscent + cellDescent <= 0) {
        cellAscent = unitsPerEm * 0.88;
        cellDescent = unitsPerEm * 0.12;
    }

    // Positive: cell height; negative: character (em) height; zero: a default cell.
    const std::int64_t height = font.height;
    double em = 0;
    if (height > 0) em = static_cast<double>(height) * unitsPerEm / (cellAscent + cellDescent);
    else if (height < 0) em = static_cast<double>(-height);
    else em = kDefaultCellHeight * unitsPerEm / (cellAscent + cellDescent);
    const auto pixelSize = static_cast<std::int32_t>(std::clamp(std::lround(em), 1L, static_cast<long>(kMaxPixelSize)));
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));

    FontMatch& match = handle->match;
    match.file = located.file;
    match.family = located.family;
    match.pixelSize = pixelSize;
    match.ascent = static_cast<std::int32_t>(std::lround(cellAscent * pixelSize / unitsPerEm));
    match.descent = static_cast<std::int32_t>(std::lround(cellDescent * pixelSize / unitsPerEm));
    const bool boldWanted = font.weight >= 600;
    match.synthesisedBold = boldWanted && !(face->style_flags & FT_STYLE_FLAG_BOLD) &&
                            (located.embolden || located.weight < FC_WEIGHT_DEMIBOLD);
    return handle;
}

FontMatch describeFontHandle(const FontHandle& handle) { return handle.match; }

namespace {

// The marker's font, made at its first text. A font that cannot be made (say its file went
// away) leaves the previous one in use: it is made anew into fallback. Null when neither can be.
const FontHandle* fontForText(TextRenderer& renderer, TextStyle& style, FontHandlePtr& fallback)
{
    if (!style.fontHandle) style.fontHandle = createFontHandle(renderer, style.font);
    if (style.fontHandle) {
        renderer.lastFont = style.font;
        return style.fontHandle.get();
    }
    fallback = createFontHandle(renderer, renderer.lastFont);
    return fallback.get();
}

}  // namespace

std::optional<RenderedText> renderMessageText(MessageSettings& messages, int marker, int base, std::string_view text)
{
    if (base < 0 || base >= static_cast<int>(messages.bases.size())) return std::nullopt;
    if (marker < 0 || marker >= static_cast<int>(messages.styles.size())) return std::nullopt;
    TextRenderer& renderer = messages.renderer;
    if (!renderer.library || renderer.bits.empty()) return std::nullopt;
    TextStyle& style = messages.styles[static_cast<std::size_t>(marker)];
    FontHandlePtr previousFont;
    const FontHandle* font = fontForText(renderer, style, previousFont);
    if (font == nullptr) return std::nullopt;
    const MessageBase& mb = messages.bases[static_cast<std::size_t>(base)];
    const std::int32_t side = std::min(mb.textureSize, renderer.renderSize);
    if (side <= 0) return std::nullopt;

    RenderedText rendered;
    // Allocated before the bitmap is drawn on, so a failure leaves the bitmap white.
    rendered.pixels.assign(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4, 0);
    const TextLayout layout = layoutLine(*font, text);
    // The line is drawn centred and clipped; the operator is told what did not fit.
    if (layout.width > side || layout.ascent + layout.descent > side)
        rendered.cutLine = consoleFormat(
            "text on marker %d is %d x %d pixels, larger than its base %d (%d x %d): it was cut at the "
            "base's edges\n",
            marker + 1, static_cast<int>(layout.width), static_cast<int>(layout.ascent + layout.descent), base + 1,
            static_cast<int>(side), static_cast<int>(side));
    rasteriseLine(layout, side, renderer);
    paintPicture(renderer, mb, side, style.colour, rendered.pixels);
    std::fill(renderer.bits.begin(), renderer.bits.end(), 0xFF);
    rendered.side = side;
    rendered.base = base;
    rendered.displaySize = mb.displaySize;
    std::copy(mb.position, mb.position + 3, rendered.position);
    return rendered;
}

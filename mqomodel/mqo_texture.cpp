// Texture pool and the texture decoding of materials (texture image plus optional alpha map).
#include "common/bmp_tga.h"
#include "common/console_text.h"
#include "common/failure.h"
#include "common/file_names.h"
#include "mqo_image.h"
#include "mqomodel_internal.h"

#include <GL/gl.h>

#include "common/file_read.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

struct TexturePool {
    MqoTextureSlot slots[mqoTexturePoolSize];
    int count = 0;
};

TexturePool& pool()
{
    static TexturePool p;
    return p;
}

// Decides the decoder by the name's ending; a name of no kind read here is read as BMP and may
// have its last three characters rewritten to "bmp" in the caller's string (common/bmp_tga.h).
MqoImageKind kindByExtension(char* name)
{
    switch (pictureKindByName(name, std::strlen(name), kReadsTga | kReadsPng | kReadsJpeg)) {
        case PictureKind::tga: return MqoImageKind::Tga;
        case PictureKind::png: return MqoImageKind::Png;
        case PictureKind::jpeg: return MqoImageKind::Jpeg;
        case PictureKind::bmp: break;
    }
    return MqoImageKind::Bmp;
}

constexpr FileReadLimit kTextureFileLimit{mqoMaxTextureFileBytes, OverLimit::refuse};

bool readTexture(const char* path, std::vector<uint8_t>& bytes, FileReadFailure& why)
{
    why = readFileBytes(path, bytes, kTextureFileLimit);
    return !why.failed();
}

// Reads the texture named in a model, also when it was written on Windows: with backslashes,
// in another case, as a drive path, or in the model's code page. `why` says why the name as
// written could not be read.
bool readTextureFile(const char* name, const std::string& asWritten, std::vector<uint8_t>& bytes, FileReadFailure& why,
                     bool& climbs)
{
    const MqoLibraryState& state = mqoState();
    const FileNameContext context{state.modelFolder, state.modelCodePage};
    // A drive name whose tail climbs stands for a place under the model's folder: it is never
    // opened as written (a folder named "C:" in the pack would lead out).
    climbs = fileNameClimbsOut(name, context);
    if (!climbs && readTexture(name, bytes, why)) return true;
    if (climbs) why = FileReadFailure{FileReadFailure::Step::open, ENOENT};
    FileReadFailure other;
    // Names are case-blind where models are made: "wood.BMP" is the file wood.BMP.
    const bool caseOnly = asWritten != name && strcasecmp(asWritten.c_str(), name) == 0;
    if (!climbs && caseOnly && readTexture(asWritten.c_str(), bytes, other)) return true;
    for (const char* candidate : {name, asWritten.c_str()}) {
        const std::string found = resolveFileName(candidate, context);
        if (found != candidate) {
            if (readTexture(found.c_str(), bytes, other)) return true;
            // The file the name means was found but cannot be read: that is the reason to give.
            if (other.step != FileReadFailure::Step::open || other.error != ENOENT) why = other;
        }
        if (!caseOnly) break;
    }
    return false;
}

// The reason a texture cannot be used, once per name and model, after the line that names it.
void explainTexture(const std::string& asWritten, const std::string& reason)
{
    MqoLibraryState& state = mqoState();
    if (!state.explainedTextures.insert(asWritten).second) return;
    consolePrintf("%s:  [%s]: %s\n", mqoSourceName,
                  fileNameToUtf8(asWritten.c_str(), state.modelCodePage.c_str()).c_str(), reason.c_str());
}

}  // namespace

uint8_t* mqoDecodeTextureImage(char* textureFile, char* alphaFile, int alpha, int* side, int* height, bool strictBmp)
{
    alpha &= 0xFF;
    *side = -1;
    if (height) *height = -1;
    uint8_t* buffer = nullptr;
    int width = -1, rows = -1;
    for (int pass = 0; pass < 2; ++pass) {
        char* name = pass == 0 ? textureFile : alphaFile;
        if (!name) continue;
        const std::string asWritten = name;
        MqoImageKind kind = kindByExtension(name);
        if (pass == 1 && kind != MqoImageKind::Tga && kind != MqoImageKind::Png) {
            consolePrintf("アルファのファイルに対応できない→%s\n",
                          fileNameToUtf8(name, mqoState().modelCodePage.c_str()).c_str());
            mqoCountWarning();
            break;
        }
        std::vector<uint8_t> bytes;
        FileReadFailure why;
        bool climbs = false;
        if (!readTextureFile(name, asWritten, bytes, why, climbs)) {
            consolePrintf("%s:テクスチャ読み込みエラー[%s]\n", mqoSourceName,
                          fileNameToUtf8(name, mqoState().modelCodePage.c_str()).c_str());
            explainTexture(asWritten, climbs ? "a drive or UNC name whose tail climbs out of the model's folder; "
                                               "no file under the folder matches its tail"
                                             : why.text());
            mqoCountWarning();
            if (pass == 0) return nullptr;
            break;
        }
        MqoImage image;
        Failure refusal;
        if (!mqoDecodeImage(kind, bytes.data(), bytes.size(), strictBmp, image, refusal)) {
            if (pass == 1 && image.unsupportedTga) {
                // A TGA that cannot carry an alpha map is passed over quietly; its size still
                // has to match the texture's.
                if (image.width != width || image.height != rows) {
                    std::free(buffer);
                    return nullptr;
                }
                break;
            }
            if (image.jpegNotRgb)
                consolePrintf("JPEG 対応できないフォーマット→%s\n",
                              fileNameToUtf8(name, mqoState().modelCodePage.c_str()).c_str());
            else
                consolePrintf("%s:テクスチャ形式エラー[%s] %s\n", mqoSourceName,
                              fileNameToUtf8(name, mqoState().modelCodePage.c_str()).c_str(), refusal.reason.c_str());
            mqoCountWarning();
            if (pass == 0) return nullptr;
            break;
        }
        if (buffer && (image.width != width || image.height != rows)) {
            // An alpha map of another size than its texture gives no texture at all.
            std::free(buffer);
            return nullptr;
        }
        if (pass == 1 && image.alphaMapChannel < 0) break;
        if (!buffer) {
            width = image.width;
            rows = image.height;
            buffer = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(width) * rows, 4));
            if (!buffer) return nullptr;
        }
        const size_t pixels = static_cast<size_t>(width) * rows;
        const uint8_t* in = image.rgba.data();
        uint8_t* out = buffer;
        if (pass == 0) {
            for (size_t i = 0; i < pixels; ++i, in += 4, out += 4) {
                out[0] = in[0];
                out[1] = in[1];
                out[2] = in[2];
                switch (image.alphaSource) {
                    case MqoAlphaSource::None: out[3] = static_cast<uint8_t>(alpha); break;
                    case MqoAlphaSource::Limited: out[3] = std::min<uint8_t>(in[3], static_cast<uint8_t>(alpha)); break;
                    case MqoAlphaSource::Free: out[3] = in[3]; break;
                }
            }
        } else {
            const int channel = image.alphaMapChannel;
            for (size_t i = 0; i < pixels; ++i, in += 4, out += 4)
                out[3] = std::min<uint8_t>(in[channel], static_cast<uint8_t>(alpha));
        }
    }
    if (buffer) {
        *side = width;
        if (height) *height = rows;
    }
    return buffer;
}

uint32_t mqoSetTexturePool(char* textureFile, char* alphaFile, int alpha)
{
    alpha &= 0xFF;
    TexturePool& p = pool();
    for (int i = 0; i < p.count; ++i) {
        const MqoTextureSlot& slot = p.slots[i];
        if (slot.alpha != alpha) continue;
        if (textureFile && std::strcmp(slot.textureFile, textureFile) != 0) continue;
        if (alphaFile && std::strcmp(slot.alphaFile, alphaFile) != 0) continue;
        return slot.textureName;
    }
    if (p.count >= mqoTexturePoolSize) {
        consolePrintf("%s:mqoSetTexturePool テクスチャ読み込み領域不足\n", mqoSourceName);
        return mqoNoTexture;
    }
    int width = -1, height = -1;
    uint8_t* buffer = mqoDecodeTextureImage(textureFile, alphaFile, alpha, &width, &height);
    if (!buffer) return mqoNoTexture;

    MqoTextureSlot& slot = p.slots[p.count];
    std::memset(&slot, 0, sizeof slot);
    if (textureFile) std::snprintf(slot.textureFile, sizeof slot.textureFile, "%s", textureFile);
    if (alphaFile) std::snprintf(slot.alphaFile, sizeof slot.alphaFile, "%s", alphaFile);
    slot.alpha = static_cast<uint8_t>(alpha);
    slot.size = width;
    slot.height = height;

    // Errors left by earlier calls must not be taken for a refusal of this upload.
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {}
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, buffer);
    GLenum error = glGetError();
    std::free(buffer);
    if (error != GL_NO_ERROR || name == 0) {
        consolePrintf("%s:テクスチャ登録エラー[%s] %d x %d (GL error 0x%04X)\n", mqoSourceName,
                      fileNameToUtf8(textureFile ? textureFile : "", mqoState().modelCodePage.c_str()).c_str(), width,
                      height, error);
        if (name) glDeleteTextures(1, &name);
        std::memset(&slot, 0, sizeof slot);
        return mqoNoTexture;
    }
    slot.textureName = name;
    ++p.count;
    return name;
}

void mqoFreeTexturePool()
{
    TexturePool& p = pool();
    for (int i = 0; i < p.count; ++i) {
        GLuint name = p.slots[i].textureName;
        if (name) glDeleteTextures(1, &name);
    }
    mqoResetTexturePool();
}

void mqoResetTexturePool()
{
    TexturePool& p = pool();
    std::memset(p.slots, 0, sizeof p.slots);
    p.count = 0;
}

int mqoTexturePoolCount() { return pool().count; }
const MqoTextureSlot* mqoTexturePoolSlots() { return pool().slots; }

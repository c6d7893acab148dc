/*
 * Decodes a BMP, TGA, PNG or JPEG file held in memory into 8-bit RGBA pixels, and records where
 * its alpha comes from and which channel can serve as an alpha map. The caller names the format,
 * and mqoDecodeImage resets the results before passing the data to one decoder. BMP and TGA go
 * through the shared picture code, PNG and JPEG through libpng and libjpeg. Those two libraries
 * report errors by longjmp, so each has a job struct that carries state between its callbacks, the
 * decoding function and the caller that holds the setjmp. Sizes are checked before the pixel
 * storage is allocated.
 */
#include "mqo_image.h"

#include "common/bmp_tga.h"
#include "common/failure.h"

#include <png.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

// Drops pixels and size but leaves the other fields, so a flag such as jpegNotRgb survives a
// failure. The false result lets a caller clear and return in one statement.
bool cleared(MqoImage& image)
{
    image.rgba.clear();
    image.width = image.height = 0;
    return false;
}

// Declared apart from the definition because GCC does not accept the attribute in this position on
// a definition. It makes the compiler check the arguments against the format.
bool fail(MqoImage& image, Failure& failure, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool fail(MqoImage& image, Failure& failure, const char* format, ...)
{
    // Longer messages are cut to 255 characters.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    failure.set("texture decoding", "", text);
    return cleared(image);
}

// The limits of textures; a file cut short is refused.
PictureRules textureRules()
{
    PictureRules rules;
    rules.maxSide = mqoMaxImageSide;
    rules.maxPixels = mqoMaxImagePixels;
    return rules;
}

// Moves the pixels instead of copying them, so picture must not be used for its pixels afterwards.
bool take(RgbaPicture& picture, MqoImage& image)
{
    image.width = picture.width;
    image.height = picture.height;
    image.rgba = std::move(picture.rgba);
    return true;
}

// --- BMP ----------------------------------------------------------------------------------------

bool decodeBmp(const uint8_t* d, size_t size, bool only24Bit, MqoImage& image, Failure& failure)
{
    BmpHeader header;
    const BmpHeaderResult read = readBmpHeader(d, size, header);
    if (read == BmpHeaderResult::notBmp) return fail(image, failure, "not a BMP file");
    if (read == BmpHeaderResult::unknownInfoSize)
        return fail(image, failure, "unknown BMP header size %u", header.infoSize);
    if (only24Bit && (header.bitsPerPixel != 24 || header.compression != 0))
        return fail(image, failure, "only 24-bit BMP accepted (%d-bit)", header.bitsPerPixel);
    RgbaPicture picture;
    // Uses cleared and not fail, which would replace a reason the pixel decoder has put into
    // failure.
    if (!decodeBmpPixels(d, size, header, textureRules(), picture, failure)) return cleared(image);
    image.alphaSource = MqoAlphaSource::None;
    image.alphaMapChannel = -1;
    return take(picture, image);
}

// --- TGA ----------------------------------------------------------------------------------------

bool decodeTga(const uint8_t* d, size_t size, MqoImage& image, Failure& failure)
{
    TgaHeader header;
    if (!readTgaHeader(d, size, header)) return fail(image, failure, "TGA header cut short");
    if (!tgaKindSupported(header, failure)) {
        // This failure keeps the header's width and height along with the flag, while rgba stays
        // empty. A false result therefore does not always mean a zero size.
        image.unsupportedTga = true;
        image.width = header.width;
        image.height = header.height;
        return false;
    }
    RgbaPicture picture;
    if (!decodeTgaPixels(d, size, header, textureRules(), picture, failure)) return cleared(image);
    const int base = tgaBase(header.imageType);
    const int bits = header.bitsPerPixel;
    // TGA bases 1, 2 and 3 are colour-mapped, true-colour and grey. A 32-bit colour map counts as
    // an alpha source but offers no alpha-map channel, whereas a grey picture has no alpha yet can
    // serve as a map through channel 0.
    image.alphaSource = (base == 2 && bits == 32) || (base == 1 && header.mapBits == 32) ? MqoAlphaSource::Limited
                                                                                         : MqoAlphaSource::None;
    image.alphaMapChannel = base == 3 ? 0 : (base == 2 && bits == 32) ? 3 : -1;
    return take(picture, image);
}

// --- PNG ----------------------------------------------------------------------------------------

struct PngJob {
    const uint8_t* data;
    size_t size;
    size_t at;
    MqoImage* image;
    std::vector<png_bytep>* rows;
    char error[200];
    int originalColorType;
    bool hasTransparency;
};

void pngRead(png_structp png, png_bytep out, png_size_t length)
{
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    // at never passes size, so the subtraction cannot wrap, while at + length could. png_error
    // does not return.
    if (job->size - job->at < length) png_error(png, "file cut short");
    std::memcpy(out, job->data + job->at, length);
    job->at += length;
}

// libpng requires its error handler not to return. The message is copied first, cut to 199
// characters, and control then resumes at the setjmp in decodePng.
void pngError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", message);
    png_longjmp(png, 1);
}

// Replaces libpng's default, which prints warnings to stderr.
void pngWarning(png_structp, png_const_charp) {}

// Everything libpng may leave through a longjmp runs in here; the caller holds the only setjmp.
__attribute__((noinline)) void pngDecode(png_structp png, png_infop info, PngJob* job)
{
    // The limits have to be in place before png_read_info, which already parses the header and the
    // chunks ahead of the pixels.
    png_set_user_limits(png, mqoMaxImageSide, mqoMaxImageSide);
    png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    // Saved before the transformations below, because decodePng judges the alpha by what the file
    // holds and not by the RGBA it is turned into.
    job->originalColorType = colorType;
    // Multiplied in 64 bits, since the product of two 32-bit sides can overflow. Of the two checks
    // that follow, the second lets a 1000-byte file claim about 8.8 million pixels.
    long long pixels = static_cast<long long>(width) * height;
    if (pixels > mqoMaxImagePixels) png_error(png, "image too large");
    // Deflate expands at most about 1032 times and a pixel takes at least one bit.
    if (pixels / 8 > static_cast<long long>(job->size) * 1100) png_error(png, "image larger than its data can hold");
    job->hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    // The steps together bring every colour type to four bytes per pixel. Expanding turns palettes
    // into RGB, small grey depths into 8 bits and tRNS into alpha. The filler adds an opaque
    // fourth byte only where no alpha came from the file, as a second one would make five.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !job->hasTransparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // The row pointers below are spaced width * 4 bytes apart, so a longer row would overwrite its
    // neighbour and the last one would run past the buffer.
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "unexpected row layout");
    job->image->width = static_cast<int>(width);
    job->image->height = static_cast<int>(height);
    job->image->rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    job->rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*job->rows)[y] = job->image->rgba.data() + static_cast<size_t>(y) * width * 4;
    png_read_image(png, job->rows->data());
    // Reads on to the end chunk, so an error after the last row still fails the whole decode.
    png_read_end(png, nullptr);
}

bool decodePng(const uint8_t* d, size_t size, MqoImage& image, Failure& failure)
{
    if (size < 8 || png_sig_cmp(d, 0, 8) != 0) return fail(image, failure, "not a PNG file");
    // Every chunk must lie inside the file: libpng sizes some buffers by the declared length
    // before it reads the data.
    for (size_t at = 8; at < size;) {
        // A chunk takes 12 bytes besides its data: length, type and checksum, 4 each. An IHDR of
        // 13 bytes at offset 8 thus puts the next chunk at 33. This check also keeps the
        // subtraction two lines down from wrapping.
        if (size - at < 12) return fail(image, failure, "PNG chunk header cut short");
        // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24
        // would not fit a signed int.
        uint32_t length = (static_cast<uint32_t>(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
        if (length > size - at - 12) return fail(image, failure, "PNG chunk longer than the file (%u bytes)", length);
        if (std::memcmp(d + at + 4, "IEND", 4) == 0) break;
        at += 12 + static_cast<size_t>(length);
    }
    std::vector<png_bytep> rows;
    PngJob job{d, size, 0, &image, &rows, "", 0, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
    if (!png) return fail(image, failure, "libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(image, failure, "libpng could not start");
    }
    png_set_read_fn(png, &job, pngRead);
    // Zero on the direct call, non-zero when pngError jumps back. png and info are not changed
    // between the two, so their values are still valid for the cleanup.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(image, failure, "PNG error: %s", job.error);
    }
    pngDecode(png, info, &job);
    png_destroy_read_struct(&png, &info, nullptr);
    if (image.width < 1 || image.height < 1) return fail(image, failure, "empty PNG");
    bool alpha = (job.originalColorType & PNG_COLOR_MASK_ALPHA) || job.hasTransparency;
    image.alphaSource = alpha ? MqoAlphaSource::Free : MqoAlphaSource::None;
    // Only a real alpha channel can serve as a map: a palette picture with tRNS has alpha source
    // Free but channel -1.
    image.alphaMapChannel =
        job.originalColorType == PNG_COLOR_TYPE_RGB_ALPHA || job.originalColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 3
                                                                                                                : -1;
    return true;
}

// --- JPEG ---------------------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: jpegErrorExit gets a pointer to the manager and casts it to the
    // whole struct.
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default handler ends the process. This one formats the message and jumps to
// decodeJpeg, and like any error_exit it must not return.
void jpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    longjmp(error->jump, 1);
}

// Silences libjpeg, whose default prints to stderr.
void jpegOutputMessage(j_common_ptr) {}

struct JpegJob {
    MqoImage* image;
    size_t size;
    bool notRgb;
    char reason[120];
};

// Kept out of line so that its locals stay outside the frame that calls setjmp, and free of
// objects with destructors, which a longjmp would skip. A refusal decided here returns false with
// notRgb or reason set, while libjpeg's own errors leave by the jump.
__attribute__((noinline)) bool jpegDecode(jpeg_decompress_struct* info, JpegJob* job)
{
    jpeg_read_header(info, TRUE);
    long long width = info->image_width, height = info->image_height;
    long long pixels = width * height;
    if (width < 1 || height < 1 || width > mqoMaxImageSide || height > mqoMaxImageSide || pixels > mqoMaxImagePixels) {
        std::snprintf(job->reason, sizeof job->reason, "image size %lld x %lld refused", width, height);
        return false;
    }
    // Even a flat picture needs about a bit per 8 x 8 block and component.
    if (pixels > static_cast<long long>(job->size) * 2048) {
        // By this bound a 1000-byte file may hold at most 2,048,000 pixels.
        std::snprintf(job->reason, sizeof job->reason, "image larger than its data can hold");
        return false;
    }
    // Tests how the file stores its colours. Grey and YCbCr are accepted because libjpeg converts
    // them to RGB, while spaces such as CMYK are refused.
    J_COLOR_SPACE space = info->jpeg_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) {
        job->notRgb = true;
        return false;
    }
    // Has to come after jpeg_read_header, which sets a default, and before decompression starts.
    info->out_color_space = JCS_RGB;
    jpeg_start_decompress(info);
    if (info->output_components != 3) {
        job->notRgb = true;
        return false;
    }
    int w = static_cast<int>(info->output_width), h = static_cast<int>(info->output_height);
    job->image->width = w;
    job->image->height = h;
    job->image->rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    // Rows are decoded into the image's own storage and spread from RGB to RGBA in place.
    while (info->output_scanline < info->output_height) {
        // Read before the call below, which advances output_scanline.
        JDIMENSION y = info->output_scanline;
        JSAMPROW row = job->image->rgba.data() + static_cast<size_t>(y) * w * 4;
        jpeg_read_scanlines(info, &row, 1);
        // Runs from right to left, and blue before red, so that no source byte is overwritten
        // before it is read. Pixel 1 lies in bytes 3 to 5 and moves to 4 to 7, so writing its red
        // to byte 4 first would destroy its green.
        for (int x = w - 1; x >= 0; --x) {
            row[x * 4 + 3] = 255;
            row[x * 4 + 2] = row[x * 3 + 2];
            row[x * 4 + 1] = row[x * 3 + 1];
            row[x * 4 + 0] = row[x * 3 + 0];
        }
    }
    jpeg_finish_decompress(info);
    return true;
}

bool decodeJpeg(const uint8_t* d, size_t size, MqoImage& image, Failure& failure)
{
    // jpeg_mem_src takes the size as unsigned long, which has only 32 bits on some platforms.
    if (size < 4 || size > 0xFFFFFFFFu) return fail(image, failure, "not a JPEG file");
    jpeg_decompress_struct info;
    JpegError error;
    JpegJob job{&image, size, false, ""};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegOutputMessage;
    error.message[0] = '\0';
    // Set before jpeg_create_decompress, since that call can already report an error through
    // error_exit.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return fail(image, failure, "JPEG error: %s", error.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, d, static_cast<unsigned long>(size));
    bool ok = jpegDecode(&info, &job);
    jpeg_destroy_decompress(&info);
    if (!ok) {
        // Lets the caller tell an unsupported colour space from other failures, and it outlasts
        // fail, which clears just the pixels and size.
        image.jpegNotRgb = job.notRgb;
        return fail(image, failure, "%s", job.notRgb ? "JPEG colour space is not RGB" : job.reason);
    }
    image.alphaSource = MqoAlphaSource::None;
    image.alphaMapChannel = -1;
    return true;
}

}  // namespace

bool mqoDecodeImage(MqoImageKind kind, const uint8_t* data, size_t size, bool only24BitBmp, MqoImage& image,
                    Failure& failure)
{
    image = MqoImage{};
    failure.clear();
    // With size 0 the PNG and JPEG decoders refuse by length before they touch the null pointer.
    if (!data) size = 0;
    switch (kind) {
        case MqoImageKind::Bmp: return decodeBmp(data, size, only24BitBmp, image, failure);
        case MqoImageKind::Tga: return decodeTga(data, size, image, failure);
        case MqoImageKind::Png: return decodePng(data, size, image, failure);
        case MqoImageKind::Jpeg: return decodeJpeg(data, size, image, failure);
    }
    // Reached only when kind holds a value outside the four enumerators above.
    return fail(image, failure, "unknown image kind");
}

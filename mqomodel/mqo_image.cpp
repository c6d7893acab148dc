#include "mqo_image.h"

#include "common/bmp_tga.h"

#include <png.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t u32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool fail(MqoImage& image, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool fail(MqoImage& image, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    image.error = text;
    image.rgba.clear();
    image.width = image.height = 0;
    return false;
}

bool sizeAcceptable(MqoImage& image, long long width, long long height)
{
    if (width < 1 || height < 1) return fail(image, "empty image (%lld x %lld)", width, height);
    if (width > mqoMaxImageSide || height > mqoMaxImageSide || width * height > mqoMaxImagePixels)
        return fail(image, "image too large (%lld x %lld)", width, height);
    return true;
}

void allocate(MqoImage& image, int width, int height)
{
    image.width = width;
    image.height = height;
    image.rgba.assign(static_cast<size_t>(width) * height * 4, 255);
}

// --- BMP ----------------------------------------------------------------------------------------

// Extracts a channel from a packed pixel by its bit mask, scaled to 0..255.
uint8_t maskedChannel(uint32_t pixel, uint32_t mask)
{
    if (mask == 0) return 255;
    int shift = __builtin_ctz(mask);
    uint32_t value = (pixel & mask) >> shift;
    uint32_t max = mask >> shift;
    return static_cast<uint8_t>((value * 255 + max / 2) / max);
}

bool decodeBmp(const uint8_t* d, size_t size, MqoImage& image, bool strict)
{
    BmpHeader header;
    const BmpHeaderResult read = readBmpHeader(d, size, header);
    if (read == BmpHeaderResult::notBmp) return fail(image, "not a BMP file");
    if (read == BmpHeaderResult::unknownInfoSize) return fail(image, "unknown BMP header size %u", header.infoSize);
    const uint32_t dataOffset = header.pixelOffset;
    const uint32_t infoSize = header.infoSize;
    const long long width = header.width, height = header.height;
    const int bpp = header.bitsPerPixel;
    const uint32_t compression = header.compression, colorsUsed = header.coloursUsed;
    const int paletteEntrySize = infoSize == 12 ? 3 : 4;
    const bool topDown = header.topDown;
    if (strict && (bpp != 24 || compression != 0)) return fail(image, "only 24-bit BMP accepted (%d-bit)", bpp);
    if (!sizeAcceptable(image, width, height)) return false;

    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == 3 && (bpp == 16 || bpp == 32)) {
        size_t maskAt = 14 + 40;
        if (size < maskAt + 12) return fail(image, "BMP bit masks missing");
        masks[0] = u32(d + maskAt);
        masks[1] = u32(d + maskAt + 4);
        masks[2] = u32(d + maskAt + 8);
        if (infoSize >= 56 && size >= maskAt + 16) masks[3] = u32(d + maskAt + 12);
    } else if (compression == 0 && bpp == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (compression == 0 && bpp == 32) {
        masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
    } else if (compression != 0) {
        return fail(image, "compressed BMP (method %u) not supported", compression);
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return fail(image, "%d-bit BMP not supported", bpp);

    uint8_t palette[256][3] = {};
    if (bpp <= 8) {
        size_t paletteAt = 14 + infoSize;
        size_t entries = colorsUsed ? colorsUsed : (1u << bpp);
        if (entries > 256) entries = 256;
        if (paletteAt > size || (size - paletteAt) / paletteEntrySize < entries)
            return fail(image, "BMP palette cut short");
        for (size_t i = 0; i < entries; ++i) {
            const uint8_t* e = d + paletteAt + i * paletteEntrySize;
            palette[i][0] = e[2], palette[i][1] = e[1], palette[i][2] = e[0];
        }
    }
    size_t stride = bmpRowStride(static_cast<size_t>(width), bpp);
    if (dataOffset > size || (size - dataOffset) / stride < static_cast<size_t>(height))
        return fail(image, "BMP pixel data cut short (%lld x %lld, %d-bit)", width, height, bpp);

    allocate(image, static_cast<int>(width), static_cast<int>(height));
    for (long long m = 0; m < height; ++m) {
        const uint8_t* row = d + dataOffset + m * stride;
        size_t y = pictureRow(static_cast<size_t>(m), static_cast<size_t>(height), topDown);
        uint8_t* out = image.rgba.data() + y * static_cast<size_t>(width) * 4;
        for (long long x = 0; x < width; ++x, out += 4) {
            if (bpp == 24) {
                out[0] = row[x * 3 + 2], out[1] = row[x * 3 + 1], out[2] = row[x * 3];
            } else if (bpp == 32 || bpp == 16) {
                uint32_t pixel = bpp == 32 ? u32(row + x * 4) : u16(row + x * 2);
                out[0] = maskedChannel(pixel, masks[0]);
                out[1] = maskedChannel(pixel, masks[1]);
                out[2] = maskedChannel(pixel, masks[2]);
            } else {
                size_t bit = static_cast<size_t>(x) * bpp;
                int index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
                out[0] = palette[index][0], out[1] = palette[index][1], out[2] = palette[index][2];
            }
        }
    }
    image.alphaSource = MqoAlphaSource::None;
    image.alphaMapChannel = -1;
    return true;
}

// --- TGA ----------------------------------------------------------------------------------------

// Converts one stored TGA pixel of the given depth to RGBA.
void tgaPixel(const uint8_t* p, int bits, uint8_t* out)
{
    switch (bits) {
        case 8:
            out[0] = out[1] = out[2] = p[0];
            out[3] = 255;
            break;
        case 15:
        case 16: {
            uint16_t v = u16(p);
            out[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
            out[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
            out[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
            out[3] = 255;
            break;
        }
        case 24: out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255; break;
        default: out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = p[3]; break;
    }
}

bool tgaKindSupported(int type, int mapType, int bits, MqoImage& image)
{
    int base = type >= 9 ? type - 8 : type;
    if (base != 1 && base != 2 && base != 3) return fail(image, "TGA image type %d not supported", type);
    if (base == 1 && (mapType != 1 || (bits != 8 && bits != 16)))
        return fail(image, "colour-mapped TGA with %d-bit indices not supported", bits);
    if (base == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32)
        return fail(image, "%d-bit true-colour TGA not supported", bits);
    if (base == 3 && bits != 8) return fail(image, "%d-bit grey TGA not supported", bits);
    return true;
}

bool decodeTga(const uint8_t* d, size_t size, MqoImage& image)
{
    TgaHeader header;
    if (!readTgaHeader(d, size, header)) return fail(image, "TGA header cut short");
    const int idLength = header.idLength, mapType = header.colourMapType, type = header.imageType;
    const int mapFirst = header.mapFirst, mapLength = header.mapLength, mapBits = header.mapBits;
    const int width = header.width, height = header.height, bits = header.bitsPerPixel;
    bool rle = type >= 9;
    int base = rle ? type - 8 : type;
    if (!tgaKindSupported(type, mapType, bits, image)) {
        image.unsupportedTga = true;
        image.width = width;
        image.height = height;
        return false;
    }
    if (!sizeAcceptable(image, width, height)) return false;

    size_t at = kTgaHeaderSize + static_cast<size_t>(idLength);
    std::vector<uint8_t> palette;  // RGBA entries
    if (mapType == 1) {
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
            return fail(image, "TGA colour map of %d-bit entries not supported", mapBits);
        size_t entryBytes = (mapBits + 7) / 8;
        size_t mapBytes = entryBytes * mapLength;
        if (at > size || size - at < mapBytes) return fail(image, "TGA colour map cut short");
        if (base == 1) {
            palette.resize(static_cast<size_t>(mapLength) * 4);
            for (int i = 0; i < mapLength; ++i) tgaPixel(d + at + i * entryBytes, mapBits, &palette[i * 4]);
        }
        at += mapBytes;
    }
    if (at > size) return fail(image, "TGA data cut short");
    size_t pixelBytes = (bits + 7) / 8;
    size_t pixels = static_cast<size_t>(width) * height;
    size_t available = size - at;
    // Uncompressed data must all be there; a run packet of 2+ bytes gives at most 128 pixels.
    if (!rle && available / pixelBytes < pixels)
        return fail(image, "TGA pixel data cut short (%d x %d)", width, height);
    if (rle && available * 64 < pixels) return fail(image, "TGA run-length data too short for %d x %d", width, height);

    std::vector<uint8_t> stored(pixels * pixelBytes);
    if (!rle) {
        std::memcpy(stored.data(), d + at, stored.size());
    } else {
        size_t done = 0;
        const uint8_t* p = d + at;
        const uint8_t* end = d + size;
        while (done < pixels) {
            if (p >= end) return fail(image, "TGA run-length data cut short");
            int header = *p++;
            size_t count = (header & 0x7F) + 1;
            if (count > pixels - done) count = pixels - done;
            if (header & 0x80) {
                if (static_cast<size_t>(end - p) < pixelBytes) return fail(image, "TGA run-length data cut short");
                for (size_t i = 0; i < count; ++i) std::memcpy(&stored[(done + i) * pixelBytes], p, pixelBytes);
                p += pixelBytes;
            } else {
                if (static_cast<size_t>(end - p) / pixelBytes < count)
                    return fail(image, "TGA run-length data cut short");
                std::memcpy(&stored[done * pixelBytes], p, count * pixelBytes);
                p += count * pixelBytes;
            }
            done += count;
        }
    }

    allocate(image, width, height);
    for (int m = 0; m < height; ++m) {
        const size_t y = pictureRow(static_cast<size_t>(m), static_cast<size_t>(height), header.topOrigin);
        for (int k = 0; k < width; ++k) {
            int x = header.rightToLeft ? width - 1 - k : k;
            const uint8_t* p = &stored[(static_cast<size_t>(m) * width + k) * pixelBytes];
            uint8_t* out = &image.rgba[(y * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            if (base == 1) {
                int index = (bits == 8 ? p[0] : u16(p)) - mapFirst;
                if (index >= 0 && index < mapLength) std::memcpy(out, &palette[index * 4], 4);
                else out[0] = out[1] = out[2] = 0, out[3] = 255;
            } else {
                tgaPixel(p, bits, out);
            }
        }
    }
    image.alphaSource =
        (base == 2 && bits == 32) || (base == 1 && mapBits == 32) ? MqoAlphaSource::Limited : MqoAlphaSource::None;
    image.alphaMapChannel = base == 3 ? 0 : (base == 2 && bits == 32) ? 3 : -1;
    return true;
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
    if (job->size - job->at < length) png_error(png, "file cut short");
    std::memcpy(out, job->data + job->at, length);
    job->at += length;
}

void pngError(png_structp png, png_const_charp message)
{
    auto* job = static_cast<PngJob*>(png_get_error_ptr(png));
    std::snprintf(job->error, sizeof job->error, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Everything libpng may leave through a longjmp runs in here; the caller holds the only setjmp.
__attribute__((noinline)) void pngDecode(png_structp png, png_infop info, PngJob* job)
{
    png_set_user_limits(png, mqoMaxImageSide, mqoMaxImageSide);
    png_set_chunk_malloc_max(png, 8u * 1024 * 1024);
    png_set_chunk_cache_max(png, 1000);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    job->originalColorType = colorType;
    long long pixels = static_cast<long long>(width) * height;
    if (pixels > mqoMaxImagePixels) png_error(png, "image too large");
    // Deflate expands at most about 1032 times and a pixel takes at least one bit.
    if (pixels / 8 > static_cast<long long>(job->size) * 1100) png_error(png, "image larger than its data can hold");
    job->hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !job->hasTransparency) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<size_t>(width) * 4) png_error(png, "unexpected row layout");
    job->image->width = static_cast<int>(width);
    job->image->height = static_cast<int>(height);
    job->image->rgba.assign(static_cast<size_t>(width) * height * 4, 255);
    job->rows->resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        (*job->rows)[y] = job->image->rgba.data() + static_cast<size_t>(y) * width * 4;
    png_read_image(png, job->rows->data());
    png_read_end(png, nullptr);
}

bool decodePng(const uint8_t* d, size_t size, MqoImage& image)
{
    if (size < 8 || png_sig_cmp(d, 0, 8) != 0) return fail(image, "not a PNG file");
    // Every chunk must lie inside the file: libpng sizes some buffers by the declared length
    // before it reads the data.
    for (size_t at = 8; at < size;) {
        if (size - at < 12) return fail(image, "PNG chunk header cut short");
        uint32_t length = (static_cast<uint32_t>(d[at]) << 24) | (d[at + 1] << 16) | (d[at + 2] << 8) | d[at + 3];
        if (length > size - at - 12) return fail(image, "PNG chunk longer than the file (%u bytes)", length);
        if (std::memcmp(d + at + 4, "IEND", 4) == 0) break;
        at += 12 + static_cast<size_t>(length);
    }
    std::vector<png_bytep> rows;
    PngJob job{d, size, 0, &image, &rows, "", 0, false};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, pngError, pngWarning);
    if (!png) return fail(image, "libpng could not start");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return fail(image, "libpng could not start");
    }
    png_set_read_fn(png, &job, pngRead);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return fail(image, "PNG error: %s", job.error);
    }
    pngDecode(png, info, &job);
    png_destroy_read_struct(&png, &info, nullptr);
    if (image.width < 1 || image.height < 1) return fail(image, "empty PNG");
    bool alpha = (job.originalColorType & PNG_COLOR_MASK_ALPHA) || job.hasTransparency;
    image.alphaSource = alpha ? MqoAlphaSource::Free : MqoAlphaSource::None;
    image.alphaMapChannel =
        job.originalColorType == PNG_COLOR_TYPE_RGB_ALPHA || job.originalColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 3
                                                                                                                : -1;
    return true;
}

// --- JPEG ---------------------------------------------------------------------------------------

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr info)
{
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    longjmp(error->jump, 1);
}

void jpegOutputMessage(j_common_ptr) {}

struct JpegJob {
    MqoImage* image;
    size_t size;
    bool notRgb;
    char reason[120];
};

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
        std::snprintf(job->reason, sizeof job->reason, "image larger than its data can hold");
        return false;
    }
    J_COLOR_SPACE space = info->jpeg_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) {
        job->notRgb = true;
        return false;
    }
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
        JDIMENSION y = info->output_scanline;
        JSAMPROW row = job->image->rgba.data() + static_cast<size_t>(y) * w * 4;
        jpeg_read_scanlines(info, &row, 1);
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

bool decodeJpeg(const uint8_t* d, size_t size, MqoImage& image)
{
    if (size < 4 || size > 0xFFFFFFFFu) return fail(image, "not a JPEG file");
    jpeg_decompress_struct info;
    JpegError error;
    JpegJob job{&image, size, false, ""};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegErrorExit;
    error.manager.output_message = jpegOutputMessage;
    error.message[0] = '\0';
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return fail(image, "JPEG error: %s", error.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, d, static_cast<unsigned long>(size));
    bool ok = jpegDecode(&info, &job);
    jpeg_destroy_decompress(&info);
    if (!ok) {
        image.jpegNotRgb = job.notRgb;
        return fail(image, "%s", job.notRgb ? "JPEG colour space is not RGB" : job.reason);
    }
    image.alphaSource = MqoAlphaSource::None;
    image.alphaMapChannel = -1;
    return true;
}

}  // namespace

bool mqoDecodeImage(MqoImageKind kind, const uint8_t* data, size_t size, MqoImage& image, bool strictBmp)
{
    image = MqoImage{};
    if (!data) size = 0;
    switch (kind) {
        case MqoImageKind::Bmp: return decodeBmp(data, size, image, strictBmp);
        case MqoImageKind::Tga: return decodeTga(data, size, image);
        case MqoImageKind::Png: return decodePng(data, size, image);
        case MqoImageKind::Jpeg: return decodeJpeg(data, size, image);
    }
    return fail(image, "unknown image kind");
}

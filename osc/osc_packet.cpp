/*
 * Decodes packets from bytes, encodes and describes single messages, and frames packets for a
 * stream. Decoding runs from decodeOscPacket through decodeElement, which calls itself for the
 * elements of a bundle, to decodeMessage; they share one PacketWriter, so messages land in one
 * flat list in packet order. paddedString and argumentBytes measure a field against the bytes left
 * before it is read. The description functions serve console lines and also the failure records of
 * refused messages. SLIP stands apart from this: slipEncode keeps nothing, while SlipDecoder
 * carries its state from one feed to the next.
 */
#include <lo/lo.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/expect.h"
#include "osc/osc.h"

namespace {

constexpr const char* kPacket = "OSC packet";  // what a refused packet's record names

// Needs four readable bytes. Putting the number together byte by byte works at any alignment and
// on any host byte order: 00 00 01 02 gives 258.
std::uint32_t bigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// Lets the unique_ptr below release a liblo message on each way out of encodeOscMessage.
struct LoMessageFree {
    void operator()(lo_message m) const { lo_message_free(m); }
};
using LoMessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageFree>;

std::uint64_t bigEndian64(const unsigned char* p) { return (std::uint64_t{bigEndian32(p)} << 32) | bigEndian32(p + 4); }

std::string sizeText(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// Where decoding writes: the packet's messages are reused in place (their strings and argument
// lists keep their storage), so a listener that decodes into the same packet again and again
// allocates only when a packet is bigger than any before it.
struct PacketWriter {
    // used counts the messages written for this packet; entries from there on are left over from
    // an earlier one.
    OscPacket& packet;
    std::size_t used = 0;

    OscMessage& next()
    {
        // The entry handed out may still hold an old message, so the caller has to overwrite all
        // of it. The reference lasts until the next call, which may move the list.
        if (used == packet.messages.size()) packet.messages.emplace_back();
        return packet.messages[used++];
    }
};

// Bytes of the string at `at` with its NUL and padding (a multiple of 4); 0 when it has no NUL
// before `length` or its padding runs past `length` or is not all NUL.
std::size_t paddedString(const unsigned char* bytes, std::size_t at, std::size_t length)
{
    const void* nul = std::memchr(bytes + at, 0, length - at);
    if (nul == nullptr) return 0;
    const auto end = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
    // Rounds up to a multiple of 4 with at least one NUL: "abc" takes 4 bytes and "abcd" takes 8.
    // Since a good string takes at least 4 bytes, 0 is free to mean malformed.
    const std::size_t padded = (end - at + 4) & ~std::size_t{3};
    if (padded > length - at) return 0;
    for (std::size_t i = end + 1; i < at + padded; ++i)
        if (bytes[i] != 0) return 0;
    return padded;
}

// Bytes an argument of the type takes; -1 for a type OSC does not define, -2 when it does not
// fit in the bytes left.
long argumentBytes(char type, const unsigned char* bytes, std::size_t at, std::size_t length)
{
    // Relies on at never being past length; decodeMessage keeps that true by advancing only by
    // sizes that were checked here.
    const std::size_t left = length - at;
    std::size_t size = 0;
    switch (type) {
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        // Types whose value is not kept still need their size, or the arguments after them would
        // be read from the wrong place.
        case 'm': size = 4; break;
        case 'h':
        case 'd':
        case 't': size = 8; break;
        case 'T':
        case 'F':
        case 'N':
        case 'I': size = 0; break;
        case 's':
        case 'S': {
            const std::size_t padded = at < length ? paddedString(bytes, at, length) : 0;
            return padded == 0 ? -2 : static_cast<long>(padded);
        }
        case 'b': {
            if (left < 4) return -2;
            const std::size_t data = bigEndian32(bytes + at);
            // Compared before rounding up, so a huge length from the wire cannot wrap round to a
            // small size. A blob of 5 bytes takes 4 + 8 = 12; the test at the end catches padding
            // that does not fit.
            if (data > left - 4) return -2;
            size = 4 + ((data + 3) & ~std::size_t{3});
            break;
        }
        default: return -1;
    }
    return size > left ? -2 : static_cast<long>(size);
}

// Describes a message holding just the address, because the arguments may be unread or half read
// at this point. The address is escaped on the way into the record.
bool refuseMessage(const unsigned char* bytes, std::size_t addressLength, const char* what, Failure& failure)
{
    OscMessage shown;
    shown.address.assign(reinterpret_cast<const char*>(bytes), addressLength);
    return failure.set(kPacket, "", "message " + describeOscMessage(shown) + ": " + what);
}

// One message in the OSC 1.0 layout: the address and the type tag string (each NUL-ended and
// padded to 4 bytes), then the arguments big-endian, each padded to 4 bytes.
bool decodeMessage(const unsigned char* bytes, std::size_t length, PacketWriter& writer, Failure& failure)
{
    const void* nul = std::memchr(bytes, 0, length);
    if (nul == nullptr) { return failure.set(kPacket, "", "the address has no end"); }
    const auto addressLength = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
    if (addressLength < 1 || bytes[0] != '/') {
        return failure.set(kPacket, "", "the address does not start with '/'");
    }
    std::size_t at = paddedString(bytes, 0, length);
    if (at == 0) return refuseMessage(bytes, addressLength, "its address is malformed", failure);
    // The length is tested first, as bytes[at] would lie outside the message when the address
    // fills it.
    if (at == length || bytes[at] != ',') return refuseMessage(bytes, addressLength, "it has no type tags", failure);
    const std::size_t typesLength = paddedString(bytes, at, length);
    if (typesLength == 0) return refuseMessage(bytes, addressLength, "its type tags are malformed", failure);
    // paddedString has found the closing NUL inside the message, so the loop over the tags ends
    // within it. A lone "," means no arguments.
    const char* types = reinterpret_cast<const char*>(bytes + at + 1);  // after the ','
    at += typesLength;

    OscMessage& out = writer.next();
    out.address.assign(reinterpret_cast<const char*>(bytes), addressLength);
    std::size_t count = 0;
    for (const char* type = types; *type != '\0'; ++type) {
        // The size is settled before any byte of the argument is read, and the same size moves at
        // forward below.
        const long size = argumentBytes(*type, bytes, at, length);
        if (size == -1) return refuseMessage(bytes, addressLength, "it has an unknown type tag", failure);
        if (size < 0) return refuseMessage(bytes, addressLength, "an argument is malformed or cut short", failure);
        if (count == out.arguments.size()) out.arguments.emplace_back();
        OscArgument& argument = out.arguments[count++];
        // The entry may come from an earlier message, so its fields are all reset; otherwise an
        // old number or text would show up beside the new tag.
        argument.type = *type;
        argument.integer = 0;
        argument.real = 0.0;
        argument.text.clear();
        const unsigned char* a = bytes + at;
        switch (*type) {
            // The cast to a signed 32-bit value makes the widening keep the sign: FF FF FF FF
            // becomes -1 and not 4294967295.
            case 'i': argument.integer = static_cast<std::int32_t>(bigEndian32(a)); break;
            case 'h': argument.integer = static_cast<std::int64_t>(bigEndian64(a)); break;
            case 'f': {
                const std::uint32_t raw = bigEndian32(a);
                float value;
                // Copies the bit pattern; a plain conversion would turn the raw number itself into
                // a float.
                std::memcpy(&value, &raw, sizeof value);
                argument.real = value;
                break;
            }
            case 'd': {
                const std::uint64_t raw = bigEndian64(a);
                std::memcpy(&argument.real, &raw, sizeof argument.real);
                break;
            }
            case 's':
            // Stops at the NUL that argumentBytes has already found, so the padding does not get
            // into the text.
            case 'S': argument.text.assign(reinterpret_cast<const char*>(a)); break;
            default: break;
        }
        at += static_cast<std::size_t>(size);
    }
    // Drops arguments left from a longer message that used this entry before.
    out.arguments.resize(count);
    // Bytes left over after the last tagged argument make the message malformed.
    if (at != length) return refuseMessage(bytes, addressLength, "its size does not match its contents", failure);
    return true;
}

bool decodeElement(const unsigned char* bytes, std::size_t length, int depth, PacketWriter& writer, Failure& failure)
{
    // Applies to nested elements as well, so an element of size 0 is refused too.
    if (length == 0 || length % 4 != 0) {
        return failure.set(kPacket, "", "a packet of " + sizeText(length) + " (OSC needs a non-zero multiple of 4)");
    }
    if (bytes[0] == '/') return decodeMessage(bytes, length, writer, failure);
    // Comparing 8 bytes includes the NUL after "#bundle". The 16 bytes are the whole header, so a
    // bundle of exactly that length is accepted and holds no messages.
    if (length < 16 || std::memcmp(bytes, "#bundle", 8) != 0) {
        return failure.set(kPacket, "", "neither a message (starts with '/') nor a bundle (\"#bundle\")");
    }
    // Limits the recursion that a packet can cause. The outermost bundle has depth 0, so eight
    // levels pass and a ninth is refused; messages inside the eighth are still read, as they are
    // handled above.
    if (depth >= kOscMaxBundleDepth) {
        return failure.set(kPacket, "", "bundles nested deeper than " + std::to_string(kOscMaxBundleDepth));
    }
    writer.packet.bundle = true;
    std::size_t at = 16;  // "#bundle\0" and the 8-byte time tag
    while (at < length) {
        if (length - at < 4) { return failure.set(kPacket, "", "a bundle element size is cut short"); }
        const std::uint32_t size = bigEndian32(bytes + at);
        at += 4;
        // Compared with what is left instead of adding to at, so a huge size cannot overflow the
        // sum.
        if (size > length - at) {
            return failure.set(kPacket, "",
                               "a bundle element of " + sizeText(size) + " runs past the end of the packet");
        }
        if (!decodeElement(bytes + at, size, depth + 1, writer, failure)) return false;
        at += size;
    }
    return true;
}

}  // namespace

bool decodeOscPacket(const unsigned char* bytes, std::size_t length, OscPacket& packet, Failure& failure)
{
    KESTREL_EXPECT(bytes != nullptr || length == 0, "decodeOscPacket was given a length but no bytes");
    packet.bundle = false;
    PacketWriter writer{packet};
    const bool ok = (bytes != nullptr || length == 0) && decodeElement(bytes, length, 0, writer, failure);
    // Removes messages left over from an earlier, larger packet, so the list ends with the last
    // one written here.
    packet.messages.resize(writer.used);
    return ok;
}

std::string encodeOscMessage(const OscMessage& message)
{
    LoMessagePtr m(lo_message_new());
    // An empty result stands for failure, here and when liblo cannot serialise the message.
    if (!m) return {};
    for (const OscArgument& a : message.arguments) {
        switch (a.type) {
            case LO_INT32: lo_message_add_int32(m.get(), static_cast<std::int32_t>(a.integer)); break;
            case LO_INT64: lo_message_add_int64(m.get(), a.integer); break;
            case LO_FLOAT: lo_message_add_float(m.get(), static_cast<float>(a.real)); break;
            case LO_DOUBLE: lo_message_add_double(m.get(), a.real); break;
            // Texts are passed as C strings, so one with a NUL inside ends there.
            case LO_STRING: lo_message_add_string(m.get(), a.text.c_str()); break;
            case LO_SYMBOL: lo_message_add_symbol(m.get(), a.text.c_str()); break;
            case LO_TRUE: lo_message_add_true(m.get()); break;
            case LO_FALSE: lo_message_add_false(m.get()); break;
            case LO_INFINITUM: lo_message_add_infinitum(m.get()); break;
            // Takes in 'N' and the tags kept without a value, such as a blob: they are sent as
            // nil, which keeps the later arguments at their positions.
            default: lo_message_add_nil(m.get()); break;
        }
    }
    // liblo is asked for the length first, so the buffer fits before the message is written into
    // it.
    std::size_t size = lo_message_length(m.get(), message.address.c_str());
    std::string bytes(size, '\0');
    if (lo_message_serialise(m.get(), message.address.c_str(), bytes.data(), &size) == nullptr) return {};
    bytes.resize(size);
    return bytes;
}

OscMessage oscMessage(std::string address)
{
    OscMessage m;
    m.address = std::move(address);
    return m;
}

OscArgument oscInt(std::int64_t value)
{
    OscArgument a;
    // The tag makes the encoder send 32 bits; a value that needs more has to be given the tag 'h'
    // by the caller.
    a.type = 'i';
    a.integer = value;
    return a;
}

OscArgument oscFloat(double value)
{
    OscArgument a;
    // Sent in single precision; the tag 'd' would keep the full double.
    a.type = 'f';
    a.real = value;
    return a;
}

OscArgument oscString(std::string value)
{
    OscArgument a;
    a.type = 's';
    a.text = std::move(value);
    return a;
}

namespace {

// Printable ASCII as it is; everything else (and the backslash) as \xNN, appended to out.
void appendEscaped(std::string_view bytes, std::string& out)
{
    std::size_t plain = 0;  // start of the run of bytes kept as they are
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Plain bytes are collected into a run and copied in one go when a byte to escape, or the
        // end, is reached. For "a", byte 01, "b" the output is a\x01b.
        if (c >= 0x20 && c < 0x7F && c != '\\') continue;
        out.append(bytes.substr(plain, i - plain));
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
        plain = i + 1;
    }
    out.append(bytes.substr(plain));
}

// Valid UTF-8 is kept (the console shows it); other bytes are escaped.
void appendShownText(std::string_view text, std::string& out)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = 1;
            if ((c & 0xE0) == 0xC0) n = 2;
            else if ((c & 0xF0) == 0xE0) n = 3;
            else if ((c & 0xF8) == 0xF0) n = 4;
            // The length test comes before the loop, which would otherwise read past the end of a
            // text cut inside a character. The lead byte sets the length: E3 asks for three bytes
            // in all.
            bool ok = n > 1 && i + n <= text.size();
            for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        // Escapes a single byte and tries again at the next, so a broken sequence does not swallow
        // the good characters after it.
        appendEscaped(text.substr(i, 1), out);
        ++i;
    }
}

}  // namespace

void appendOscMessageDescription(const OscMessage& message, std::string& out)
{
    appendEscaped(message.address, out);
    for (const OscArgument& a : message.arguments) {
        out += ' ';
        switch (a.type) {
            case LO_INT32:
            case LO_INT64: {
                // The longest 64-bit number takes 20 characters with its sign, so the conversion
                // has room and its error code needs no test.
                char number[24];
                const auto written = std::to_chars(number, number + sizeof number, a.integer);
                out.append(number, written.ptr);
                break;
            }
            case LO_FLOAT:
            case LO_DOUBLE: {
                char number[64];
                std::snprintf(number, sizeof number, "%g", a.real);
                out += number;
                break;
            }
            case LO_STRING:
            case LO_SYMBOL:
                out += '"';
                appendShownText(a.text, out);
                out += '"';
                break;
            case LO_TRUE: out += "true"; break;
            case LO_FALSE: out += "false"; break;
            default:
                out += '(';
                // Other tags appear by their letter, such as (b) or (N), escaped because a message
                // built by hand may carry any byte here.
                appendEscaped(std::string_view(&a.type, 1), out);
                out += ')';
                break;
        }
    }
}

std::string describeOscMessage(const OscMessage& message)
{
    std::string out;
    appendOscMessageDescription(message, out);
    return out;
}

// ---- SLIP ----

namespace {
// The first two bytes are reserved in the stream. The other two have a special meaning only right
// after kEsc and are plain data elsewhere.
constexpr unsigned char kEnd = 0xC0;
constexpr unsigned char kEsc = 0xDB;
constexpr unsigned char kEscEnd = 0xDC;
constexpr unsigned char kEscEsc = 0xDD;
}  // namespace

std::string slipEncode(std::string_view packet)
{
    std::string out;
    out.reserve(packet.size() + 2);
    // The opening END closes whatever stray bytes the receiver has gathered; SlipDecoder ignores
    // the empty packet it makes between two frames.
    out += static_cast<char>(kEnd);
    for (const unsigned char c : packet) {
        // The bytes C0 01 DB travel as DB DC 01 DB DD between the two ENDs, so a raw END is found
        // only at the borders.
        if (c == kEnd) {
            out += static_cast<char>(kEsc);
            out += static_cast<char>(kEscEnd);
        } else if (c == kEsc) {
            out += static_cast<char>(kEsc);
            out += static_cast<char>(kEscEsc);
        } else out += static_cast<char>(c);
    }
    out += static_cast<char>(kEnd);
    return out;
}

void SlipDecoder::feed(const unsigned char* bytes, std::size_t length, const PacketFn& onPacket, const BadFn& onBad)
{
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        // The reason for a refusal is looked at first, then an open escape, then the packet.
        // Callbacks get references to members that are cleared straight afterwards, so a callback
        // that needs the bytes later must copy them.
        if (c == kEnd) {
            if (!bad_.empty()) onBad(bad_);
            else if (escaped_) onBad("a packet ends inside an escape");
            else if (!packet_.empty()) onPacket(packet_);
            packet_.clear();
            bad_.clear();
            escaped_ = false;
            continue;
        }
        if (!bad_.empty()) continue;  // the rest of a refused packet is skipped
        unsigned char value = c;
        // The flag is a member, so an escape whose second byte arrives in the next feed is still
        // resolved.
        if (escaped_) {
            escaped_ = false;
            if (c == kEscEnd) value = kEnd;
            else if (c == kEscEsc) value = kEsc;
            else {
                char text[64];
                std::snprintf(text, sizeof text, "an escape followed by 0x%02X (not 0xDC or 0xDD)", c);
                bad_ = text;
                // The bytes gathered so far are of no more use, and pending() reports 0 while the
                // rest is skipped.
                packet_.clear();
                continue;
            }
        } else if (c == kEsc) {
            escaped_ = true;
            continue;
        }
        // Tested before appending and counted in decoded bytes, so a packet of exactly maxPacket_
        // bytes passes and one more byte refuses it.
        if (packet_.size() >= maxPacket_) {
            bad_ = "a packet longer than " + std::to_string(maxPacket_) + " bytes";
            packet_.clear();
            continue;
        }
        packet_ += static_cast<char>(value);
    }
}

#include <lo/lo.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "osc/osc.h"

namespace {

std::uint32_t bigEndian32(const unsigned char* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

struct LoMessageFree {
    void operator()(lo_message m) const { lo_message_free(m); }
};
using LoMessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageFree>;

template <typename T>
T readValue(const char* at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::string sizeText(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

bool decodeMessage(const unsigned char* bytes, std::size_t length, OscPacket& packet, std::string* why)
{
    // The address: a string that starts with '/', ends with a NUL and is padded to 4 bytes.
    const void* nul = std::memchr(bytes, 0, length);
    if (nul == nullptr) {
        if (why) *why = "the address has no end";
        return false;
    }
    const std::size_t addressLength = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
    if (addressLength < 1 || bytes[0] != '/') {
        if (why) *why = "the address does not start with '/'";
        return false;
    }
    // liblo reads the type tags and arguments; it works on a copy it may convert in place.
    std::string copy(reinterpret_cast<const char*>(bytes), length);
    int result = 0;
    LoMessagePtr message(lo_message_deserialise(copy.data(), copy.size(), &result));
    if (!message) {
        OscMessage shown;
        shown.address.assign(reinterpret_cast<const char*>(bytes), addressLength);
        if (why) {
            const char* what = "malformed";
            switch (result) {
                case LO_ESIZE: what = "its size does not match its contents"; break;
                case LO_EINVALIDPATH: what = "its address is malformed"; break;
                case LO_ENOTYPE: what = "it has no type tags"; break;
                case LO_EBADTYPE: what = "it has an unknown type tag"; break;
                case LO_EINVALIDTYPE: what = "its type tags are malformed"; break;
                case LO_EINVALIDARG: what = "an argument is malformed or cut short"; break;
                default: break;
            }
            *why = "message " + describeOscMessage(shown) + ": " + what;
        }
        return false;
    }

    OscMessage out;
    out.address.assign(reinterpret_cast<const char*>(bytes), addressLength);
    const char* types = lo_message_get_types(message.get());
    const int count = lo_message_get_argc(message.get());
    lo_arg** argv = lo_message_get_argv(message.get());
    for (int i = 0; i < count && types != nullptr && types[i] != '\0'; ++i) {
        OscArgument argument;
        argument.type = types[i];
        // liblo's argument pointers keep the wire's 4-byte alignment, less than lo_arg asks
        // for, so values are copied out byte-wise.
        const char* a = reinterpret_cast<const char*>(argv[i]);
        switch (argument.type) {
            case LO_INT32: argument.integer = readValue<std::int32_t>(a); break;
            case LO_INT64: argument.integer = readValue<std::int64_t>(a); break;
            case LO_FLOAT: argument.real = readValue<float>(a); break;
            case LO_DOUBLE: argument.real = readValue<double>(a); break;
            case LO_STRING:
            case LO_SYMBOL: argument.text = a; break;
            default: break;
        }
        out.arguments.push_back(std::move(argument));
    }
    packet.messages.push_back(std::move(out));
    return true;
}

bool decodeElement(const unsigned char* bytes, std::size_t length, int depth, OscPacket& packet, std::string* why)
{
    if (length == 0 || length % 4 != 0) {
        if (why) *why = "a packet of " + sizeText(length) + " (OSC needs a non-zero multiple of 4)";
        return false;
    }
    if (bytes[0] == '/') return decodeMessage(bytes, length, packet, why);
    if (length < 16 || std::memcmp(bytes, "#bundle", 8) != 0) {
        if (why) *why = "neither a message (starts with '/') nor a bundle (\"#bundle\")";
        return false;
    }
    if (depth >= kOscMaxBundleDepth) {
        if (why) *why = "bundles nested deeper than " + std::to_string(kOscMaxBundleDepth);
        return false;
    }
    packet.bundle = true;
    std::size_t at = 16;  // "#bundle\0" and the 8-byte time tag
    while (at < length) {
        if (length - at < 4) {
            if (why) *why = "a bundle element size is cut short";
            return false;
        }
        const std::uint32_t size = bigEndian32(bytes + at);
        at += 4;
        if (size > length - at) {
            if (why) *why = "a bundle element of " + sizeText(size) + " runs past the end of the packet";
            return false;
        }
        if (!decodeElement(bytes + at, size, depth + 1, packet, why)) return false;
        at += size;
    }
    return true;
}

}  // namespace

bool decodeOscPacket(const unsigned char* bytes, std::size_t length, OscPacket& packet, std::string* why)
{
    packet = OscPacket{};
    if (bytes == nullptr && length != 0) return false;
    return decodeElement(bytes, length, 0, packet, why);
}

std::string encodeOscMessage(const OscMessage& message)
{
    LoMessagePtr m(lo_message_new());
    if (!m) return {};
    for (const OscArgument& a : message.arguments) {
        switch (a.type) {
            case LO_INT32: lo_message_add_int32(m.get(), static_cast<std::int32_t>(a.integer)); break;
            case LO_INT64: lo_message_add_int64(m.get(), a.integer); break;
            case LO_FLOAT: lo_message_add_float(m.get(), static_cast<float>(a.real)); break;
            case LO_DOUBLE: lo_message_add_double(m.get(), a.real); break;
            case LO_STRING: lo_message_add_string(m.get(), a.text.c_str()); break;
            case LO_SYMBOL: lo_message_add_symbol(m.get(), a.text.c_str()); break;
            case LO_TRUE: lo_message_add_true(m.get()); break;
            case LO_FALSE: lo_message_add_false(m.get()); break;
            case LO_INFINITUM: lo_message_add_infinitum(m.get()); break;
            default: lo_message_add_nil(m.get()); break;
        }
    }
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
    a.type = 'i';
    a.integer = value;
    return a;
}

OscArgument oscFloat(double value)
{
    OscArgument a;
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

// Printable ASCII as it is; everything else (and the backslash) as \xNN.
std::string escaped(std::string_view bytes)
{
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

// Valid UTF-8 is kept (the console shows it); other bytes are escaped.
std::string shownText(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            std::size_t n = 1;
            if ((c & 0xE0) == 0xC0) n = 2;
            else if ((c & 0xF0) == 0xE0) n = 3;
            else if ((c & 0xF8) == 0xF0) n = 4;
            bool ok = n > 1 && i + n <= text.size();
            for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            if (ok) {
                out.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        out += escaped(text.substr(i, 1));
        ++i;
    }
    return out;
}

}  // namespace

std::string describeOscMessage(const OscMessage& message)
{
    std::string out = escaped(message.address);
    for (const OscArgument& a : message.arguments) {
        out += ' ';
        switch (a.type) {
            case LO_INT32:
            case LO_INT64: out += std::to_string(a.integer); break;
            case LO_FLOAT:
            case LO_DOUBLE: {
                char number[64];
                std::snprintf(number, sizeof number, "%g", a.real);
                out += number;
                break;
            }
            case LO_STRING:
            case LO_SYMBOL: out += "\"" + shownText(a.text) + "\""; break;
            case LO_TRUE: out += "true"; break;
            case LO_FALSE: out += "false"; break;
            default: out += std::string("(") + escaped(std::string(1, a.type)) + ")"; break;
        }
    }
    return out;
}

// ---- SLIP ----

namespace {
constexpr unsigned char kEnd = 0xC0;
constexpr unsigned char kEsc = 0xDB;
constexpr unsigned char kEscEnd = 0xDC;
constexpr unsigned char kEscEsc = 0xDD;
}  // namespace

std::string slipEncode(std::string_view packet)
{
    std::string out;
    out.reserve(packet.size() + 2);
    out += static_cast<char>(kEnd);
    for (const unsigned char c : packet) {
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
        if (escaped_) {
            escaped_ = false;
            if (c == kEscEnd) value = kEnd;
            else if (c == kEscEsc) value = kEsc;
            else {
                char text[64];
                std::snprintf(text, sizeof text, "an escape followed by 0x%02X (not 0xDC or 0xDD)", c);
                bad_ = text;
                packet_.clear();
                continue;
            }
        } else if (c == kEsc) {
            escaped_ = true;
            continue;
        }
        if (packet_.size() >= maxPacket_) {
            bad_ = "a packet longer than " + std::to_string(maxPacket_) + " bytes";
            packet_.clear();
            continue;
        }
        packet_ += static_cast<char>(value);
    }
}

/*
 * Renders byte buffers as text. parcel_text lays out a parcel's data the way the device tools
 * print it. It hands each run of up to 16 bytes to the line helper, which prints 4-byte words with
 * their bytes reversed (little-endian) and then the bytes as characters. hex_bytes gives a flat
 * lowercase hex string; neither function keeps state.
 */
#include "parcel_text.h"

#include <stdio.h>

namespace orvhost {

namespace {

// One line of at most 16 bytes; `pad` fills a short last line to full width.
std::string line(const uint8_t *p, size_t n, bool pad) {
    std::string hex;
    std::string chars;
    for (size_t w = 0; w < 16; w += 4) {
        if (w > 0 && (w < n || pad)) hex += ' ';
        // Bytes go from the word's highest index down, so {0x69, 0, 0, 0} prints as 00000069.
        for (size_t b = 4; b-- > 0;) {
            const size_t i = w + b;
            char two[3];
            if (i < n) {
                snprintf(two, sizeof(two), "%02x", p[i]);
                hex += two;
            } else if (pad) {
                hex += "  ";
            }
        }
    }
    for (size_t i = 0; i < 16; ++i) {
        if (i < n) {
            chars += (p[i] >= ' ' && p[i] < 127) ? static_cast<char>(p[i]) : '.';
        } else if (pad) {
            chars += ' ';
        }
    }
    // A partial word's missing bytes leave no gap on the one-line form.
    while (!pad && !hex.empty() && hex.back() == ' ') hex.pop_back();
    return hex + " '" + chars + "'";
}

}  // namespace

std::string parcel_text(const uint8_t *data, size_t size) {
    if (data == nullptr || size == 0) return "Parcel(NULL)";
    // Sixteen bytes or fewer stay on one unpadded line, e.g. 5 bytes give "00000001 ff '.....'".
    if (size <= 16) return "Parcel(" + line(data, size, false) + ")";
    std::string out = "Parcel(";
    for (size_t off = 0; off < size; off += 16) {
        char head[24];
        snprintf(head, sizeof(head), "\n  0x%08zx: ", off);
        out += head;
        // The last chunk takes what remains, e.g. 20 bytes give lines of 16 and 4. The short one
        // is padded so its quote lines up with the full line above.
        out += line(data + off, size - off < 16 ? size - off : 16, true);
    }
    return out + ")";
}

std::string hex_bytes(const std::vector<uint8_t> &bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High nibble first, so 0xc0 becomes "c0".
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace orvhost

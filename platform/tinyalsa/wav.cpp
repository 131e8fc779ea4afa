/*
 * Parses 16-bit PCM WAV bytes into interleaved samples, loads a file whole through that parser,
 * and builds the 44-byte header for plain PCM output. parse_wav walks the RIFF chunks from offset
 * 12 and needs a fmt chunk before the data chunk. It returns at the first data chunk, so later
 * chunks are never looked at. load_wav reads the file into memory and puts the path in front of
 * any parse error. Every multi-byte field is little-endian and is read or written by the small
 * helpers.
 */
#include "wav.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vcard_internal {
namespace {

uint32_t le32(const uint8_t *p) {
    // The top byte is widened to uint32_t before its shift, because p[3] would otherwise promote
    // to int and a value of 0x80 or more shifted by 24 would overflow it.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Always returns false, so callers can write return fail(...); a null error pointer only skips the
// message.
bool fail(std::string *error, const char *why) {
    if (error != nullptr) *error = why;
    return false;
}

}  // namespace

bool parse_wav(const uint8_t *data, size_t size, WavData *out, std::string *error) {
    if (size < 12 || memcmp(data, "RIFF", 4) != 0 || memcmp(data + 8, "WAVE", 4) != 0) {
        return fail(error, "not a RIFF/WAVE file");
    }
    bool have_fmt = false;
    unsigned channels = 0, rate = 0;
    size_t pos = 12;
    // Each chunk starts with an 8-byte header, a four-byte id and then a le32 length, and the
    // whole header must lie inside the buffer.
    while (pos + 8 <= size) {
        const uint8_t *chunk = data + pos;
        uint32_t len = le32(chunk + 4);
        size_t body = pos + 8;
        size_t avail = size - body;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            // Checking avail as well as len keeps the reads up to offset 23 inside the buffer even
            // when the declared length is larger than the bytes present.
            if (len < 16 || avail < 16) return fail(error, "short fmt chunk");
            uint16_t tag = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            uint16_t bits = le16(chunk + 22);
            // For tag 0xFFFE the subformat begins 24 bytes into the fmt body, and its first two
            // bytes must be the PCM tag 1.
            if (tag == 0xFFFE) {
                // Extensible: the subformat GUID starts with the PCM tag.
                if (len < 40 || avail < 40 || le16(chunk + 8 + 24) != 1) {
                    return fail(error, "extensible fmt is not PCM");
                }
            } else if (tag != 1) {
                return fail(error, "not PCM");
            }
            if (bits != 16) return fail(error, "not 16-bit");
            // A nonzero channel count keeps the division by 2 * channels in the data branch
            // defined.
            if (channels == 0 || channels > 32 || rate == 0) return fail(error, "bad fmt values");
            have_fmt = true;
        } else if (memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) return fail(error, "data before fmt");
            // A file cut short (or a streaming writer's 0xFFFFFFFF) keeps what is there.
            size_t bytes = len < avail ? len : avail;
            // For example, stereo with 1001 data bytes gives 1001 / 4 = 250 frames and 500
            // samples, and the leftover bytes are dropped.
            size_t frames = bytes / (2u * channels);
            out->channels = channels;
            out->rate = rate;
            out->samples.resize(frames * channels);
            for (size_t i = 0; i < out->samples.size(); ++i) {
                out->samples[i] = static_cast<int16_t>(le16(data + body + 2 * i));
            }
            return true;
        }
        // A chunk that runs past the end stops the walk instead of skipping beyond the buffer, and
        // the result is "no data chunk".
        if (len > avail) break;
        pos = body + len + (len & 1u);  // chunks are padded to even sizes
    }
    return fail(error, "no data chunk");
}

bool load_wav(const std::string &path, WavData *out, std::string *error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error != nullptr) *error = path + ": " + strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    // The file is read in 64 KiB pieces and EINTR is retried. A read error ends the loop just as
    // end of file does, so the parser sees only what arrived before it.
    uint8_t chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    std::string why;
    if (!parse_wav(bytes.data(), bytes.size(), out, &why)) {
        if (error != nullptr) *error = path + ": " + why;
        return false;
    }
    return true;
}

void make_wav_header(uint8_t out[kWavHeaderBytes], unsigned channels, unsigned rate, unsigned bits,
                     uint32_t data_bytes) {
    // For example, 2 channels of 16 bits give a block of 4 bytes, and at 48000 Hz the byte rate is
    // 192000.
    unsigned block = channels * bits / 8;
    memcpy(out, "RIFF", 4);
    // The RIFF size is 36 + data_bytes: 4 bytes for "WAVE", 24 for the fmt chunk and 8 for the
    // data chunk header.
    put32(out + 4, 36 + data_bytes);
    memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, static_cast<uint16_t>(channels));
    put32(out + 24, rate);
    put32(out + 28, rate * block);
    put16(out + 32, static_cast<uint16_t>(block));
    put16(out + 34, static_cast<uint16_t>(bits));
    memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
}

}  // namespace vcard_internal

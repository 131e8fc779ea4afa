// WAV files of the virtual cards: 16-bit sources read whole at open, recordings
// written as they grow.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace vcard_internal {

struct WavData {
    unsigned channels = 0;
    unsigned rate = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

// 16-bit PCM only (format 1, or extensible with the PCM subformat). False with
// `error` set when the bytes are not such a file.
bool parse_wav(const uint8_t *data, size_t size, WavData *out, std::string *error);
bool load_wav(const std::string &path, WavData *out, std::string *error);

// The 44-byte header of a plain PCM file holding `data_bytes` bytes of frames.
constexpr size_t kWavHeaderBytes = 44;
void make_wav_header(uint8_t out[kWavHeaderBytes], unsigned channels, unsigned rate,
                     unsigned bits, uint32_t data_bytes);

}  // namespace vcard_internal

// The simulator's outside inputs: any bytes as audio.conf text and as a WAV
// image must parse without reading out of bounds.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "sim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    orvhost::audio::detail::Settings s;
    orvhost::audio::detail::apply_config_text(std::string(reinterpret_cast<const char *>(data), size), &s);
    orvhost::audio::detail::WavData w;
    orvhost::audio::detail::parse_wav(data, size, &w);
    return 0;
}

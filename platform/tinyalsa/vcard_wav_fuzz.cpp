// WAV sources come from outside the process: any bytes must parse safely.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vcard_internal::WavData wav;
    std::string error;
    if (vcard_internal::parse_wav(data, size, &wav, &error) && wav.channels != 0) {
        volatile int16_t last = wav.samples.empty() ? 0 : wav.samples.back();
        (void)last;
    }
    return 0;
}

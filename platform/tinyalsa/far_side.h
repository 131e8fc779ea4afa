// What the far side of a capture PCM plays, frame by frame, in the PCM's format.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tinyalsa/asoundlib.h>

#include "cards.h"

namespace vcard_internal {

// Bits that carry the sample: 16, 32, 8, 24 (S24_LE in 4 bytes), 24; 0 if invalid.
unsigned format_valid_bits(enum pcm_format format);
unsigned format_bytes(enum pcm_format format);

// Writes `frames` frames of far-side frames first_frame, first_frame + 1, ...
// into dst. Allocates nothing.
void fill_capture(uint8_t *dst, const SourceSnapshot &src, enum pcm_format format,
                  unsigned channels, unsigned rate, int64_t first_frame, size_t frames);

}  // namespace vcard_internal

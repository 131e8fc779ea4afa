/* Host stand-in for the platform's <audio_utils/primitives.h>: the one
 * sample kernel the host needs on its own. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 24-bit packed to 16 bits, `count` samples: keeps bytes 1 and 2 (truncation,
 * as memcpy_by_audio_format does). dst may equal src; no other overlap. */
void memcpy_to_i16_from_p24(int16_t *dst, const uint8_t *src, size_t count);

#ifdef __cplusplus
}
#endif

/* Host stand-in for the platform's <audio_utils/format.h>. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <system/audio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `count` samples (frames x channels) from src to dst, converting
 * between linear PCM formats. Integer narrowing truncates (24-bit packed to
 * 16 bits keeps bytes 1 and 2); float to integer rounds to nearest and
 * clamps. dst may equal src (in place, any direction); other overlaps are
 * only allowed when both formats are the same. An unsupported pair is a
 * programming error and aborts, as on the device. */
void memcpy_by_audio_format(void *dst, audio_format_t dst_format, const void *src,
                            audio_format_t src_format, size_t count);

#ifdef __cplusplus
}
#endif

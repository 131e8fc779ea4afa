// Stream-state FIFO reader: the records other processes write on
// /dev/orv_audio/orvfifo (uacbridge's stream starts and stops, call events, a
// headphone hint, free DSP commands, a dump request), and the track-state
// globals it exports.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "../core/orvdsp_export.h"

#ifdef __cplusplus
extern "C" {
#endif

// Track states and traffic windows of the USB and A2DP tracks. Code outside
// this library, in the same process, fills them; we only show the states and
// the sums in the dump. Zero at load.
ORV_EXPORT extern int32_t uac_playback_state;
ORV_EXPORT extern int32_t uac_capture_state;
ORV_EXPORT extern int32_t a2dp_playback_state;
ORV_EXPORT extern int32_t uac_playback_freeze;
ORV_EXPORT extern int32_t uac_capture_freeze;
ORV_EXPORT extern int32_t uacp_sliding_window[10];
ORV_EXPORT extern int32_t uacc_sliding_window[10];
ORV_EXPORT extern int32_t a2dp_sliding_window[10];
ORV_EXPORT extern double uacp_window_sum;
ORV_EXPORT extern double uacc_window_sum;
ORV_EXPORT extern double a2dp_window_sum;
ORV_EXPORT extern int32_t uacp_sample_num;
ORV_EXPORT extern int32_t uacc_sample_num;
ORV_EXPORT extern int32_t a2dp_sample_num;
ORV_EXPORT extern int64_t uacp_timing;
ORV_EXPORT extern int64_t uacc_timing;
ORV_EXPORT extern int64_t a2dp_timing;

#ifdef __cplusplus
}

// One record is 20 bytes; its text ends at the first NUL or at the 20th byte.
inline constexpr size_t kFifoRecordSize = 20;
// Source and command buffers of a split record: a 20-byte text always fits.
inline constexpr size_t kFifoFieldSize = 24;

// Splits `text` at its first ':' or '_' into the characters before it
// (`source`) and those after it (`command`). Adds no terminator: callers pass
// zero-filled buffers of kFifoFieldSize. False, nothing written, when the text
// has no separator.
bool parse_command(char *source, char *command, const char *text);

// read(2) of up to `length` bytes; logs a failure.
int read_command(int fd, char *buffer, int length);

// Library state to the log.
void debug_show_params();

// Acts on one record as read: `size` bytes (at most 20 are looked at).
void dspfifo_handle_record(const char *record, size_t size);
#endif

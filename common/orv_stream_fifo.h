// The stream-state FIFO between uacbridge (writer) and liborvdsp (reader):
// the only thing the two deliverables share.
#pragma once

// Created by the reader with mode 0666; writers open it O_WRONLY | O_NONBLOCK.
#define ORV_STREAM_FIFO_PATH "/dev/orv_audio/orvfifo"

// One record is exactly this many bytes in one write: a text of at most 18
// characters, its NUL, zero padding. Bytes after the first NUL mean nothing.
#define ORV_STREAM_RECORD_SIZE 20
#define ORV_STREAM_RECORD_MAX_TEXT (ORV_STREAM_RECORD_SIZE - 2)

#define ORV_RECORD_PLAYBACK_START "uac_pstart"
#define ORV_RECORD_PLAYBACK_STOP "uac_pstop"
#define ORV_RECORD_CAPTURE_START "uac_cstart"
#define ORV_RECORD_CAPTURE_STOP "uac_cstop"

#ifdef __cplusplus
static_assert(sizeof(ORV_RECORD_PLAYBACK_START) - 1 <= ORV_STREAM_RECORD_MAX_TEXT, "record text");
#endif

// Stream-state records on the FIFO that liborvdsp reads.
#pragma once

#include <orv_stream_fifo.h>

// Formats `text` into one record: the text, its NUL, zero padding.
void stream_record_format(char (&record)[ORV_STREAM_RECORD_SIZE], const char *text);

// Writes one whole record to an open FIFO descriptor; true when all 20 bytes
// went out in one write.
bool stream_record_write(int fd, const char (&record)[ORV_STREAM_RECORD_SIZE]);

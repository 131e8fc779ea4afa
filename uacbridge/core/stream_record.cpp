/*
 * Builds fixed-size stream-state records and sends each one in a single write call.
 */
#include "stream_record.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

void stream_record_format(char (&record)[ORV_STREAM_RECORD_SIZE], const char *text) {
    memset(record, 0, sizeof(record));
    // The memset beforehand leaves every byte past the copied text zero.
    strncpy(record, text, ORV_STREAM_RECORD_MAX_TEXT);
}

bool stream_record_write(int fd, const char (&record)[ORV_STREAM_RECORD_SIZE]) {
    ssize_t n;
    do {
        n = write(fd, record, sizeof(record));
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof(record));
}

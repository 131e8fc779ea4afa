// Any bytes one read of the command FIFO can return, as the listener hands
// them over: at most 32, the last replaced by the terminator when full.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "uac_daemon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char buf[32];
    size_t n = size < sizeof(buf) ? size : sizeof(buf);
    memcpy(buf, data, n);
    buf[n < sizeof(buf) ? n : sizeof(buf) - 1] = '\0';
    uacfifo_command(buf);
    // Keep every input independent of the previous ones.
    daemon_running.store(true);
    ota_mode.store(false);
    return 0;
}

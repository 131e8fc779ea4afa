// Stream-state FIFO reader thread. We own the FIFO: we create it, open it for
// reading and hand every 20-byte record to dspfifo_handle_record. Writers
// (uacbridge and a few others) open it non-blocking and lose their records
// while we are not there.
#define LOG_TAG "orv_dsp"

#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orv_stream_fifo.h>

#include "../core/dsp_core.h"
#include "../core/timing.h"
#include "dspfifo.h"
#include "monitor.h"

namespace {

constexpr mode_t kFifoMode = 0666;
constexpr unsigned kChmodPauseMs = 1000;  // between a chmod and the next look

static_assert(ORV_STREAM_RECORD_SIZE == kFifoRecordSize, "record size shared with uacbridge");

// Blocks until a writer has the FIFO open. -1 (logged) ends the thread; a
// signal of the host process landing meanwhile is not a failure.
int open_fifo() {
    int fd;
    do {
        fd = open(ORV_STREAM_FIFO_PATH, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ALOGE("dspfifo FIFO open error!");
    return fd;
}

// Writers of every user must get in: make the mode exactly 0666 (mkfifo's is
// cut by the umask). The file type is not looked at.
void make_fifo_writable() {
    struct stat st;
    while (stat(ORV_STREAM_FIFO_PATH, &st) == 0) {
        if ((st.st_mode & 07777) == kFifoMode) return;
        int rc = system("chmod 0666 " ORV_STREAM_FIFO_PATH);
        (void)rc;
        ALOGI("Get file stat mode : %d", static_cast<int>(st.st_mode));
        orvdsp::sleep_ms(kChmodPauseMs);
    }
    ALOGE("dspfifo Get file stat error!");
}

}  // namespace

void *dspfifo_init(void *arg) {
    ALOGI("dsp_fifo has %i processor(s)---ret=%d.\n", static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)),
          dsp_status_from_arg(arg));
    orvdsp::sleep_ms(orvdsp::timing().fifo_start_delay_ms);

    if (access(ORV_STREAM_FIFO_PATH, F_OK) != 0 && mkfifo(ORV_STREAM_FIFO_PATH, kFifoMode) != 0) {
        ALOGE("dspfifo FIFO created error!");
        return nullptr;
    }
    make_fifo_writable();

    int fd = open_fifo();
    if (fd < 0) return nullptr;
    for (;;) {
        char record[kFifoRecordSize] = {};
        int n = read_command(fd, record, static_cast<int>(sizeof(record)));
        if (n <= 0) {
            // -1 is logged by read_command; 0 means every writer has closed
            // (a writer that opens per record does that each time).
            close(fd);
            fd = open_fifo();
            if (fd < 0) return nullptr;
            continue;
        }
        dspfifo_handle_record(record, static_cast<size_t>(n));
    }
}

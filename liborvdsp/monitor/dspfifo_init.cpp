// Stream-state FIFO reader thread. We own the FIFO: we create it, open it for
// reading and hand every 20-byte record to dspfifo_handle_record. Writers
// (uacbridge and a few others) open it non-blocking and lose their records
// while we are not there.
#define LOG_TAG "orv_dsp"

#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <orv_stream_fifo.h>

#include "../core/dsp_core.h"
#include "../core/timing.h"
#include "dspfifo.h"
#include "monitor.h"

namespace {

constexpr mode_t kFifoMode = 0666;
constexpr int kChmodAttempts = 3;   // then the FIFO is used with the mode it has
constexpr int kReplaceRounds = 3;   // of something else at the path, made a FIFO again

static_assert(ORV_STREAM_RECORD_SIZE == kFifoRecordSize, "record size shared with uacbridge");

// Writers of every user must get in: make the mode exactly 0666 (mkfifo's is
// cut by the umask). chmod(2), not the shell: the host process's domain may
// not run one. When the mode cannot be set (another owner, a read-only
// mount), a few tries, then the FIFO as it is: records from writers that can
// open it beat none at all.
void make_fifo_writable() {
    struct stat st;
    int chmods = 0;
    int chmod_errno = 0;
    while (stat(ORV_STREAM_FIFO_PATH, &st) == 0) {
        if ((st.st_mode & 07777) == kFifoMode) return;
        if (chmods == kChmodAttempts) {
            ALOGE("dspfifo mode %o cannot be set to 0666 (%s), opened as it is",
                  static_cast<unsigned>(st.st_mode & 07777),
                  chmod_errno != 0 ? strerror(chmod_errno) : "mode unchanged");
            return;
        }
        ++chmods;
        chmod_errno = chmod(ORV_STREAM_FIFO_PATH, kFifoMode) == 0 ? 0 : errno;
        ALOGI("Get file stat mode : %d", static_cast<int>(st.st_mode));
        orvdsp::sleep_ms(orvdsp::timing().chmod_pause_ms);
    }
    ALOGE("dspfifo Get file stat error!");
}

// Puts a FIFO at the path: made when missing, anything else there (a file a
// writer's O_CREAT left, a folder) removed first, for read as a stream it
// would be replayed without end. False (logged) ends the thread.
bool prepare_fifo() {
    for (int round = 0; round < kReplaceRounds; ++round) {
        if (access(ORV_STREAM_FIFO_PATH, F_OK) != 0 && mkfifo(ORV_STREAM_FIFO_PATH, kFifoMode) != 0) {
            break;
        }
        struct stat st;
        if (stat(ORV_STREAM_FIFO_PATH, &st) == 0 && !S_ISFIFO(st.st_mode)) {
            ALOGE("dspfifo not a fifo type, recreate it");
            if (remove(ORV_STREAM_FIFO_PATH) != 0) break;
            continue;
        }
        make_fifo_writable();
        return true;
    }
    ALOGE("dspfifo FIFO created error!");
    return false;
}

// Blocks until a writer has the FIFO open. -1 (logged) ends the thread; a
// signal of the host process landing meanwhile is not a failure. What is
// opened is looked at: the path may have changed hands since it was made.
int open_fifo() {
    for (int round = 0;; ++round) {
        int fd;
        do {
            fd = open(ORV_STREAM_FIFO_PATH, O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            ALOGE("dspfifo FIFO open error!");
            return -1;
        }
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) return fd;
        close(fd);
        if (round == kReplaceRounds) {
            ALOGE("dspfifo FIFO created error!");
            return -1;
        }
        if (!prepare_fifo()) return -1;
    }
}

}  // namespace

void *dspfifo_init(void *arg) {
    ALOGI("dsp_fifo has %i processor(s)---ret=%d.\n", static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)),
          dsp_status_from_arg(arg));
    orvdsp::sleep_ms(orvdsp::timing().fifo_start_delay_ms);

    if (!prepare_fifo()) return nullptr;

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

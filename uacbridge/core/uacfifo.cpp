#define LOG_TAG "UAC_DEVICE"

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "../pcm/audio_device.h"
#include "../playback/playback.h"
#include "delays.h"
#include "uac_daemon.h"

namespace {

constexpr const char *kUacFifoPath = "/mnt/uac_tmp/uacfifo";
constexpr size_t kReadSize = 32;  // a command is what one read returns, cut to 31 bytes
constexpr int kChmodAttempts = 3;  // then the FIFO is used with the mode it has
constexpr int kReplaceRounds = 3;  // something else found at the path in a row

void system_dormant() {
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "SYSTEM_DORMANT, kill uac process");
    // A device that control has not built yet is skipped; the run flag still drops.
    std::lock_guard<std::mutex> lock(device_handles_mutex);
    for (auto *handle : {&cap_device_handle, &play_device_handle}) {
        if (Audio_Device *dev = handle->load()) dev->alive.store(false);
    }
    for (auto *handle : {&cap_device_handle, &play_device_handle}) {
        if (Audio_Device *dev = handle->load()) dev->notify_state();
    }
    daemon_running.store(false);
}

}  // namespace

void uacfifo_command(const char *text) {
    if (strncmp(text, "debug_show", 10) == 0) {
        debug_show_params();
    } else if (strncmp(text, "ota_start", 9) == 0) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "OTA START, UAC STOP");
        ota_mode.store(true);
    } else if (strncmp(text, "ota_abort", 9) == 0) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "OTA ABORT, UAC RESUME");
        ota_mode.store(false);
    } else if (strncmp(text, "SYSTEM_DORMANT", 14) == 0) {
        system_dormant();
    }
}

namespace {

// Makes sure a FIFO with mode 0666 stands at the path. False when the thread
// has to give up.
bool prepare_fifo() {
    int chmods = 0;
    int chmod_errno = 0;
    for (;;) {
        if (access(kUacFifoPath, F_OK) != 0 && mkfifo(kUacFifoPath, 0666) != 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                "uacfifo /mnt/uac_tmp/uacfifo FIFO created error!");
            return false;
        }
        struct stat st;
        if (stat(kUacFifoPath, &st) != 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "uacfifo Get file stat error!");
            return true;
        }
        if (!S_ISFIFO(st.st_mode)) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "uacfifo not a fifo type, recreate it");
            if (remove(kUacFifoPath) != 0) {
                __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "delete uacfifo failed");
                return false;
            }
            continue;
        }
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "Have confirmed as fifo type");
        if ((st.st_mode & 0777) == 0666) return true;
        if (chmods == kChmodAttempts) {
            // Another owner or a read-only mount: writers that may open it
            // still can; waiting would only keep every command out.
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                                "uacfifo mode %o cannot be set to 0666 (%s), opened as it is",
                                static_cast<unsigned>(st.st_mode & 07777),
                                chmod_errno != 0 ? strerror(chmod_errno) : "mode unchanged");
            return true;
        }
        // mkfifo honours the umask; the writers need 0666. chmod(2), not the
        // shell: the daemon's domain may not run one.
        ++chmods;
        chmod_errno = chmod(kUacFifoPath, 0666) == 0 ? 0 : errno;
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "Get file stat mode : %d",
                            static_cast<int>(st.st_mode));
        std::this_thread::sleep_for(uac_delay(UacDelay::kChmodPause));
    }
}

const char *opened(struct pcm *pcm) { return pcm != nullptr ? "Opened" : "Closed"; }

size_t avail_entries(Audio_Device *dev) { return dev->avail_count(); }

}  // namespace

void *uacfifo_init(void *arg) {
    if (arg == nullptr) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: uacfifo thread entry, with no params",
                            "uacfifo_init");
    }
    pthread_setname_np(pthread_self(), "uacfifo");
    if (!prepare_fifo()) return nullptr;

    char buf[kReadSize];
    int replaced = 0;
    while (daemon_running.load()) {
        int fd = open(kUacFifoPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "uacfifo FIFO open error!");
            break;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            // The path changed hands since it was made (a writer's O_CREAT
            // after the FIFO went): read as a stream, a file would give its
            // commands again at every reopen, a folder fail without end.
            close(fd);
            if (++replaced > kReplaceRounds || !prepare_fifo()) {
                __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "uacfifo FIFO open error!");
                break;
            }
            continue;
        }
        replaced = 0;
        ssize_t n;
        while ((n = read(fd, buf, kReadSize)) >= 1) {
            buf[static_cast<size_t>(n) < kReadSize ? n : kReadSize - 1] = '\0';
            if (buf[0] != '\0') uacfifo_command(buf);
        }
        close(fd);
    }
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "%s exit!", "uacfifo_init");
    return nullptr;
}

void debug_show_params() {
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "-----UAC DEVICE PARAMS DUMP-----");
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "DEVICE TYPE %s",
                        hdmi_device.load() ? "VB310" : "VB320");
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "----------UAC PLAYBACK----------");
    std::lock_guard<std::mutex> lock(device_handles_mutex);
    if (Audio_Device *cap = cap_device_handle.load()) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "UAC PLAYBACK: %s",
                            cap->running.load() ? "Running" : "Paused");
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "PCM %s, tracker %s", opened(cap->pcm.load()),
                            playback_tracker_state(cap));
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "Buffer List: avail %lu, free %lu",
                            static_cast<unsigned long>(avail_entries(cap)),
                            static_cast<unsigned long>(cap->free_count()));
    } else {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "No cap_device handle");
    }
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "----------UAC CAPTURE-----------");
    if (Audio_Device *play = play_device_handle.load()) {
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "UAC CAPTURE: %s",
                            play->running.load() ? "Running" : "Paused");
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "PCM %s, recorder %s",
                            opened(play->pcm.load()),
                            play->recorder_running.load() ? "Running" : "Paused");
        __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "Buffer List: avail %lu, free %lu",
                            static_cast<unsigned long>(avail_entries(play)),
                            static_cast<unsigned long>(play->free_count()));
    } else {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "No play_device handle");
    }
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "----------END OF DUMP-----------");
    // After the dump as it always was: each direction's figures.
    if (Audio_Device *cap = cap_device_handle.load()) cap->counters.log_dump(LOG_TAG, "playback");
    if (Audio_Device *play = play_device_handle.load()) play->counters.log_dump(LOG_TAG, "capture");
}

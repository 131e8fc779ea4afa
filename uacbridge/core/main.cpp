#define LOG_TAG "UAC_DEVICE"

#include <android/log.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "streaming_state.h"
#include "uac_daemon.h"

void stream_close(int signo) {
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "%s", "stream_close");
    signal(signo, SIG_IGN);
    stream_exit.store(1);
    // At once, and without running static destructors under live threads.
    _exit(0);
}

namespace {

// SIGINT and SIGTERM stay blocked in every thread; this one takes them with
// sigwait, so stream_close runs in an ordinary thread context where logging
// is safe, never on top of a thread that holds a lock.
void *stop_signal_waiter(void *arg) {
    const sigset_t *stop_signals = static_cast<const sigset_t *>(arg);
    for (;;) {
        int signo = 0;
        if (sigwait(stop_signals, &signo) == 0) stream_close(signo);
    }
    return nullptr;
}

}  // namespace

int main() {
    signal(SIGINT, stream_close);
    signal(SIGTERM, stream_close);
    // A record written after the FIFO's reader has gone must not end the daemon.
    signal(SIGPIPE, SIG_IGN);

    Streaming_State state(1);

    // Blocked here before any thread exists, so every thread inherits it.
    static sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    pthread_t signal_thread;
    if (pthread_create(&signal_thread, nullptr, stop_signal_waiter, &stop_signals) != 0) {
        // Without the waiter the handlers take the signals directly.
        pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
    }

    pthread_t control_thread;
    if (pthread_create(&control_thread, nullptr, control, &state) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pthread control_1 create failed");
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "welba_log :USB audio error:pthread create error");
        exit(1);
    }
    pthread_t fifo_thread;
    bool fifo_started = pthread_create(&fifo_thread, nullptr, uacfifo_init, nullptr) == 0;
    if (!fifo_started) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "FIFO Listener thread creat ---------- failed\n");
    }

    if (pthread_join(control_thread, nullptr) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pthread control_1 join failed");
        exit(1);
    }
    if (fifo_started && pthread_join(fifo_thread, nullptr) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pthread uacfifo_init join failed");
        exit(1);
    }
    __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "%s: exit!", "main");
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    // The timer threads are never joined and may still wait on their
    // condition variables: static destructors must not run under them.
    _exit(0);
}

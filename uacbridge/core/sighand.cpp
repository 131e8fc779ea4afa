/*
 * Installs SIGUSR1 handlers that log the receiving thread's id and the signal under one side's
 * tag, then end that thread.
 */
#include "sighand.h"

#include <android/log.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>

namespace {

[[noreturn]] void exit_thread(const char *tag, int signo) {
    __android_log_print(ANDROID_LOG_INFO, tag, "tid %lu receive signo %d, exit",
                        static_cast<unsigned long>(pthread_self()), signo);
    // The thread ends here with exit value 1, which a joiner sees, and the handler never returns
    // to the interrupted code.
    pthread_exit(reinterpret_cast<void *>(1));
}

}  // namespace

void sighand_tracker(int signo) { exit_thread("UAC_DEVICE.tracker", signo); }

void sighand_recorder(int signo) { exit_thread("UAC_DEVICE.recorder", signo); }

void install_sighand(void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGUSR1, &sa, nullptr);
}

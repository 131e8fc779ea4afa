// Host stand-in for the platform's <android/log.h>.
#pragma once

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// The values are ordered by severity. The host liblog prints from its chosen minimum up to, but
// not including, SILENT, and it maps each number to a letter.
typedef enum android_LogPriority {
    ANDROID_LOG_UNKNOWN = 0,
    ANDROID_LOG_DEFAULT = 1,
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
    ANDROID_LOG_SILENT = 8,
} android_LogPriority;

// The host liblog returns 1 for every call.
int __android_log_write(int prio, const char *tag, const char *text);
int __android_log_print(int prio, const char *tag, const char *fmt, ...)
        __attribute__((__format__(printf, 3, 4)));
int __android_log_vprint(int prio, const char *tag, const char *fmt, va_list ap)
        __attribute__((__format__(printf, 3, 0)));

#ifdef __cplusplus
}
#endif

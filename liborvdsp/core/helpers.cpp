// Exported property and number helpers, and the command formatter.
#define LOG_TAG "orv_dsp"

#include <cutils/properties.h>
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "dsp_core.h"
#include "qelvo.h"

namespace {

// atoi without its undefined overflow: out-of-range text saturates instead of
// wrapping, so a huge number can never come out as a small valid value.
int text_to_int(const char *text) {
    long long v = strtoll(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// atof narrowed to float; beyond float's range gives an infinity (as the
// hardware conversion would), never an undefined conversion.
float text_to_float(const char *text) {
    double v = strtod(text, nullptr);
    if (isnan(v)) return static_cast<float>(v);
    if (v > static_cast<double>(__FLT_MAX__)) return HUGE_VALF;
    if (v < -static_cast<double>(__FLT_MAX__)) return -HUGE_VALF;
    return static_cast<float>(v);
}

}  // namespace

extern "C" int property_get_int(const char *key, int default_value) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "");
    return value[0] != '\0' ? text_to_int(value) : default_value;
}

extern "C" float property_get_float(const char *key, float default_value) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "");
    return value[0] != '\0' ? text_to_float(value) : default_value;
}

extern "C" int str2int(const char *text, int length, int invalid_length) {
    if (length == invalid_length || text == nullptr) return -1;
    int v = text_to_int(text);
    if (length >= 1 && v == 0) {
        // A zero must be written as zeros. The NUL ends the check: it is not
        // a '0', and nothing past it is ours to read.
        for (int i = 0; i < length; ++i) {
            if (text[i] != '0') return -1;
        }
    }
    return v;
}

extern "C" float str2flt(const char *text, int length, int invalid_length) {
    if (length == invalid_length || text == nullptr) return -1.0f;
    float v = text_to_float(text);
    if (length >= 1 && v == 0.0f) {
        int points = 0;
        for (int i = 0; i < length; ++i) {
            if (text[i] == '.') {
                if (++points > 1) return -1.0f;
            } else if (text[i] != '0') {
                return -1.0f;
            }
        }
    }
    return v;
}

extern "C" int get_time_threshold(const char *hour_key, const char *minute_key) {
    long long hours = property_get_int32(hour_key, 0);
    long long minutes = property_get_int32(minute_key, 0);
    if (hours < 0) hours = 0;
    if (minutes < 0) minutes = 0;
    long long total = hours * 60 + minutes;
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

void dsp_send_command(size_t limit, const char *fmt, ...) {
    char text[64] = {};
    if (limit > sizeof(text)) limit = sizeof(text);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, limit, fmt, ap);
    va_end(ap);
    qelvo_in_biz_command(text);
}

void dsp_thread_park() {
    for (;;) pause();
}

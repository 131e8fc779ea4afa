// The DSP algorithm library libqelvo, as liborvdsp uses it. The library is
// closed; these are the calls we make and the records we hand it.
//
// Calls may come from any of our threads; we take no lock around them.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Frame position: six values in the order the binder request carries them.
typedef struct qelvo_framepos {
    int32_t p[6];
} qelvo_framepos;

// One head position: five ints, then two floats.
typedef struct qelvo_headpos_entry {
    int32_t e[5];
    float g1;
    float g2;
} qelvo_headpos_entry;

#define QELVO_HEADPOS_MAX 64

// Head-position table; entries past `count` are not written.
typedef struct qelvo_headpos_table {
    int32_t h0;
    int32_t count;
    qelvo_headpos_entry entries[QELVO_HEADPOS_MAX];
    float tail;
} qelvo_headpos_table;

// Audio position the library fills in.
typedef struct qelvo_audiopos {
    int32_t r1;
    int32_t r2;
    int32_t r3;
    float r4;
    float r5;
} qelvo_audiopos;

// Model number: 2 for the model with HDMI and analog outputs, else 1.
void qelvo_init_by_model(int model);
void qelvo_start(void);

// A text command: keyword, space, value; at most 31 characters. Result unused.
int qelvo_in_biz_command(const char *command);
// Free text from the host for the library's own debugging, at most 255 characters.
void qelvo_debug_command(const char *text);

// Thresholds in minutes (at least 1). 0 on success.
int qelvo_set_idle_min_th(int minutes);
int qelvo_set_uptime_min_th(int minutes);

// 1 when the library wants the device rebooted.
int qelvo_check_reboot(void);

void qelvo_in_framepos(const qelvo_framepos *pos, int a1, int a2, int a3, int a4, float a5);
void qelvo_in_headpos_v2(const qelvo_headpos_table *table, int a1, int a2, int a3, int a4,
                         float a5);
void qelvo_out_audiopos(qelvo_audiopos *result, int a1, int a2, int a3, int a4, float a5);

#ifdef __cplusplus
}

static_assert(sizeof(qelvo_framepos) == 24, "frame-position record");
static_assert(sizeof(qelvo_headpos_entry) == 28, "head-position entry");
static_assert(offsetof(qelvo_headpos_entry, g1) == 20 && offsetof(qelvo_headpos_entry, g2) == 24,
              "head-position entry layout");
static_assert(offsetof(qelvo_headpos_table, entries) == 8, "head-position table layout");
static_assert(offsetof(qelvo_headpos_table, tail) == 1800, "head-position table layout");
static_assert(sizeof(qelvo_headpos_table) == 1804, "head-position table");
static_assert(sizeof(qelvo_audiopos) == 20 && offsetof(qelvo_audiopos, r4) == 12 &&
                      offsetof(qelvo_audiopos, r5) == 16,
              "audio-position result");
#endif

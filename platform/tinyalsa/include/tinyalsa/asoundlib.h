// Host stand-in for the device's <tinyalsa/asoundlib.h>: the subset of the
// public API the system uses, with tinyalsa's names, types and values, over
// virtual sound cards (see <orvhost/vcard.h>).
#pragma once

#include <stddef.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCM_OUT 0x00000000
#define PCM_IN 0x10000000
#define PCM_MMAP 0x00000001
#define PCM_NOIRQ 0x00000002
#define PCM_NORESTART 0x00000004
#define PCM_MONOTONIC 0x00000008

struct pcm;
struct pcm_params;

/* A mask parameter (access, format, subformat) as the kernel keeps it: 256
 * bits, value n being bit n % 32 of bits[n / 32]. Format bits are the
 * kernel's format numbers (S8 0, S16_LE 2, S24_LE 6, S32_LE 10, S24_3LE 32),
 * access bits its access types (MMAP_INTERLEAVED 0, RW_INTERLEAVED 3). */
struct pcm_mask {
    unsigned int bits[32 / sizeof(unsigned int)];
};

enum pcm_format {
    PCM_FORMAT_INVALID = -1,
    PCM_FORMAT_S16_LE = 0,
    PCM_FORMAT_S32_LE,
    PCM_FORMAT_S8,
    PCM_FORMAT_S24_LE,
    PCM_FORMAT_S24_3LE,
    PCM_FORMAT_MAX,
};

struct pcm_config {
    unsigned int channels;
    unsigned int rate;
    unsigned int period_size;
    unsigned int period_count;
    enum pcm_format format;
    unsigned int start_threshold;
    unsigned int stop_threshold;
    unsigned int silence_threshold;
    unsigned int silence_size;
    int avail_min;
};

enum pcm_param {
    PCM_PARAM_ACCESS,
    PCM_PARAM_FORMAT,
    PCM_PARAM_SUBFORMAT,
    PCM_PARAM_SAMPLE_BITS,
    PCM_PARAM_FRAME_BITS,
    PCM_PARAM_CHANNELS,
    PCM_PARAM_RATE,
    PCM_PARAM_PERIOD_TIME,
    PCM_PARAM_PERIOD_SIZE,
    PCM_PARAM_PERIOD_BYTES,
    PCM_PARAM_PERIODS,
    PCM_PARAM_BUFFER_TIME,
    PCM_PARAM_BUFFER_SIZE,
    PCM_PARAM_BUFFER_BYTES,
    PCM_PARAM_TICK_TIME,
};

struct pcm *pcm_open(unsigned int card, unsigned int device, unsigned int flags,
                     struct pcm_config *config);
int pcm_close(struct pcm *pcm);
int pcm_is_ready(struct pcm *pcm);
const char *pcm_get_error(struct pcm *pcm);

int pcm_read(struct pcm *pcm, void *data, unsigned int count);
int pcm_write(struct pcm *pcm, const void *data, unsigned int count);
int pcm_wait(struct pcm *pcm, int timeout);
int pcm_get_htimestamp(struct pcm *pcm, unsigned int *avail, struct timespec *tstamp);

unsigned int pcm_get_buffer_size(struct pcm *pcm);
unsigned int pcm_frames_to_bytes(struct pcm *pcm, unsigned int frames);
unsigned int pcm_bytes_to_frames(struct pcm *pcm, unsigned int bytes);
unsigned int pcm_format_to_bits(enum pcm_format format);

struct pcm_params *pcm_params_get(unsigned int card, unsigned int device, unsigned int flags);
void pcm_params_free(struct pcm_params *pcm_params);
unsigned int pcm_params_get_min(struct pcm_params *pcm_params, enum pcm_param param);
unsigned int pcm_params_get_max(struct pcm_params *pcm_params, enum pcm_param param);
/* Null for a null handle or a parameter that is not a mask; valid until
 * pcm_params_free. */
struct pcm_mask *pcm_params_get_mask(struct pcm_params *pcm_params, enum pcm_param param);

#ifdef __cplusplus
}
#endif

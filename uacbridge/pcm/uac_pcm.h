// Opening and validating the bridge's ALSA PCMs.
#pragma once

#include <string>

#include <tinyalsa/asoundlib.h>

// Opens a PCM with up to `retries` attempts, pausing 1 s after each failed
// one. Returns 0 with a ready handle in *pcm_out, or -1 with *pcm_out null
// (a handle that never became ready is closed, not left to the caller).
int uac_pcm_open(unsigned int card, unsigned int device, unsigned int flags, struct pcm_config config,
                 struct pcm **pcm_out, int retries);

// 1 when rate, channels, bits, period size and period count all lie within
// what the playback PCM of card/device supports; 0 otherwise, also when the
// parameters cannot be read.
int sample_is_playable(unsigned int card, unsigned int device, unsigned int channels,
                       unsigned int rate, unsigned int bits, unsigned int period_size,
                       unsigned int period_count);

// 1 when `value` lies within the parameter's range, else 0; logs each bound
// that is broken.
int check_param(struct pcm_params *params, enum pcm_param param, unsigned int value,
                std::string param_name, std::string param_unit);

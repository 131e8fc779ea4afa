// Opens a tinyalsa PCM with a bounded number of attempts, and checks whether a playback
// configuration fits what a card's PCM supports. uac_pcm_open counts each failed attempt into the
// counters bound to the calling thread and closes any handle that did not become ready.
// sample_is_playable reads the parameter ranges, with retries, and runs check_param once per
// parameter.
#define LOG_TAG "UAC_DEVICE"

#include "uac_pcm.h"

#include <android/log.h>

#include <thread>

#include "../core/delays.h"
#include "stream_counters.h"

int uac_pcm_open(unsigned int card, unsigned int device, unsigned int flags, struct pcm_config config,
                 struct pcm **pcm_out, int retries) {
    // Only flags equal to PCM_IN are treated as capture in the log lines; any other flags read as
    // playback.
    const bool capture = flags == PCM_IN;
    // With retries at zero or below no attempt is made, and *pcm_out keeps whatever the caller put
    // there.
    for (int left = retries; left > 0;) {
        *pcm_out = pcm_open(card, device, flags, &config);
        if (*pcm_out != nullptr && pcm_is_ready(*pcm_out)) {
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s:open pcm_%s device ok",
                                "uac_pcm_open", capture ? "in" : "out");
            return 0;
        }
        --left;
        stream_counters_note_open_retry();
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "%s:Unable to open pcm_in device (%s), delay 1s try again",
                            "uac_pcm_open",
                            *pcm_out != nullptr ? pcm_get_error(*pcm_out) : "no handle");
        // A handle that is not ready holds resources of its own: release it
        // now, so neither the next attempt nor the caller inherits it.
        if (*pcm_out != nullptr) {
            pcm_close(*pcm_out);
            *pcm_out = nullptr;
        }
        // The pause follows every failed attempt, the last one too, before the loop ends.
        std::this_thread::sleep_for(uac_delay(UacDelay::kPcmOpenRetry));
    }
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "welba_log :%s error:PCM open failed\n",
                        capture ? "Mic" : "Speaker");
    return -1;
}

int check_param(struct pcm_params *params, enum pcm_param param, unsigned int value,
                std::string param_name, std::string param_unit) {
    // A value below the minimum is logged here but decides the result only at the end, after the
    // maximum is checked too; e.g. 48000 against 96000..192000 logs the '>=' line and returns 0.
    unsigned int min = pcm_params_get_min(params, param);
    if (value < min) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s is %u%s, device only supports >= %u%s",
                            param_name.c_str(), value, param_unit.c_str(), min, param_unit.c_str());
    }
    unsigned int max = pcm_params_get_max(params, param);
    if (value > max) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "%s is %u%s, device only supports <= %u%s",
                            param_name.c_str(), value, param_unit.c_str(), max, param_unit.c_str());
        return 0;
    }
    return value >= min ? 1 : 0;
}

int sample_is_playable(unsigned int card, unsigned int device, unsigned int channels,
                       unsigned int rate, unsigned int bits, unsigned int period_size,
                       unsigned int period_count) {
    struct pcm_params *params = pcm_params_get(card, device, PCM_OUT);
    // Up to 10 retries after the first read, with a pause before each: 11 reads at most.
    for (int retry = 0; params == nullptr && retry < 10; ++retry) {
        __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "get PCM params failed, try again later");
        std::this_thread::sleep_for(uac_delay(UacDelay::kParamsRetry));
        params = pcm_params_get(card, device, PCM_OUT);
    }
    if (params == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "Unable to get PCM params %u", device);
        return 0;
    }
    // Every check runs, so the log names every parameter that does not fit.
    int can_play = check_param(params, PCM_PARAM_RATE, rate, "Sample rate", "Hz");
    // &= keeps 0 once any check has failed while the remaining checks still run.
    can_play &= check_param(params, PCM_PARAM_CHANNELS, channels, "Sample", " channels");
    can_play &= check_param(params, PCM_PARAM_SAMPLE_BITS, bits, "Bitrate", " bits");
    can_play &= check_param(params, PCM_PARAM_PERIOD_SIZE, period_size, "Period size", " frames");
    can_play &= check_param(params, PCM_PARAM_PERIODS, period_count, "Period count", " periods");
    pcm_params_free(params);
    return can_play;
}

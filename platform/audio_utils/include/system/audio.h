/* Host stand-in for the platform's <system/audio.h>: the audio types and
 * constants the system passes to the audio client, with the device's values.
 * C and C++. */
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// PUBLIC_CNT is one past the last public stream value; DEFAULT sits below zero at -1.
typedef enum {
    AUDIO_STREAM_DEFAULT = -1,
    AUDIO_STREAM_VOICE_CALL = 0,
    AUDIO_STREAM_SYSTEM = 1,
    AUDIO_STREAM_RING = 2,
    AUDIO_STREAM_MUSIC = 3,
    AUDIO_STREAM_ALARM = 4,
    AUDIO_STREAM_NOTIFICATION = 5,
    AUDIO_STREAM_BLUETOOTH_SCO = 6,
    AUDIO_STREAM_ENFORCED_AUDIBLE = 7,
    AUDIO_STREAM_DTMF = 8,
    AUDIO_STREAM_TTS = 9,
    AUDIO_STREAM_ACCESSIBILITY = 10,
    AUDIO_STREAM_PUBLIC_CNT = 11,
} audio_stream_type_t;

// The linear PCM formats take the contiguous values 1 to 6, and INVALID has every bit set.
typedef enum {
    AUDIO_FORMAT_INVALID = 0xFFFFFFFFu,
    AUDIO_FORMAT_DEFAULT = 0,
    AUDIO_FORMAT_PCM_16_BIT = 0x1u,
    AUDIO_FORMAT_PCM_8_BIT = 0x2u, /* unsigned, offset 0x80 */
    AUDIO_FORMAT_PCM_32_BIT = 0x3u,
    AUDIO_FORMAT_PCM_8_24_BIT = 0x4u, /* Q8.23 in 32 bits */
    AUDIO_FORMAT_PCM_FLOAT = 0x5u,
    AUDIO_FORMAT_PCM_24_BIT_PACKED = 0x6u, /* 3 bytes, little-endian */
} audio_format_t;

/* Channel masks: positional bits (representation 0); index masks carry
 * AUDIO_CHANNEL_INDEX_HDR in the top two bits. */
typedef uint32_t audio_channel_mask_t;
// In every mask the top two bits hold the representation and the low AUDIO_CHANNEL_COUNT_MAX (30)
// bits hold the channels. AUDIO_CHANNEL_INVALID sets both top bits, which is representation 3, and
// the count functions map that to 0.
enum {
    AUDIO_CHANNEL_NONE = 0x0u,
    AUDIO_CHANNEL_INVALID = 0xC0000000u,
    AUDIO_CHANNEL_REPRESENTATION_POSITION = 0x0u,
    AUDIO_CHANNEL_REPRESENTATION_INDEX = 0x2u,
    AUDIO_CHANNEL_INDEX_HDR = 0x80000000u,
    AUDIO_CHANNEL_COUNT_MAX = 30u,

    AUDIO_CHANNEL_OUT_FRONT_LEFT = 0x1u,
    AUDIO_CHANNEL_OUT_FRONT_RIGHT = 0x2u,
    AUDIO_CHANNEL_OUT_FRONT_CENTER = 0x4u,
    AUDIO_CHANNEL_OUT_LOW_FREQUENCY = 0x8u,
    AUDIO_CHANNEL_OUT_BACK_LEFT = 0x10u,
    AUDIO_CHANNEL_OUT_BACK_RIGHT = 0x20u,
    // MONO reuses the FRONT_LEFT bit and STEREO is FRONT_LEFT | FRONT_RIGHT; 5POINT1 is the six
    // bits 0x1 to 0x20.
    AUDIO_CHANNEL_OUT_MONO = 0x1u,
    AUDIO_CHANNEL_OUT_STEREO = 0x3u,
    AUDIO_CHANNEL_OUT_QUAD = 0x33u,
    AUDIO_CHANNEL_OUT_5POINT1 = 0x3Fu,
    AUDIO_CHANNEL_OUT_ALL = 0x300FFFFFu,  // every positional bit, the haptic ones included

    AUDIO_CHANNEL_IN_LEFT = 0x4u,
    AUDIO_CHANNEL_IN_RIGHT = 0x8u,
    AUDIO_CHANNEL_IN_FRONT = 0x10u,
    AUDIO_CHANNEL_IN_BACK = 0x20u,
    // MONO is the FRONT bit, and STEREO is LEFT | RIGHT, 0x4 | 0x8.
    AUDIO_CHANNEL_IN_MONO = 0x10u,
    AUDIO_CHANNEL_IN_STEREO = 0xCu,
    AUDIO_CHANNEL_IN_FRONT_BACK = 0x30u,
    // audio_channel_count_from_in_mask does not count positional input bits outside this mask.
    AUDIO_CHANNEL_IN_ALL = 0x77FFFCu,
};

typedef enum {
    AUDIO_OUTPUT_FLAG_NONE = 0x0,
    AUDIO_OUTPUT_FLAG_DIRECT = 0x1,
    AUDIO_OUTPUT_FLAG_PRIMARY = 0x2,
    AUDIO_OUTPUT_FLAG_FAST = 0x4,
    AUDIO_OUTPUT_FLAG_DEEP_BUFFER = 0x8,
    AUDIO_OUTPUT_FLAG_COMPRESS_OFFLOAD = 0x10,
    AUDIO_OUTPUT_FLAG_NON_BLOCKING = 0x20,
    AUDIO_OUTPUT_FLAG_HW_AV_SYNC = 0x40,
    AUDIO_OUTPUT_FLAG_RAW = 0x100,
    AUDIO_OUTPUT_FLAG_SYNC = 0x200,
} audio_output_flags_t;

typedef enum {
    AUDIO_INPUT_FLAG_NONE = 0x0,
    AUDIO_INPUT_FLAG_FAST = 0x1,
    AUDIO_INPUT_FLAG_HW_HOTWORD = 0x2,
    AUDIO_INPUT_FLAG_RAW = 0x4,
    AUDIO_INPUT_FLAG_SYNC = 0x8,
} audio_input_flags_t;

typedef enum {
    AUDIO_SOURCE_DEFAULT = 0,
    AUDIO_SOURCE_MIC = 1,
    AUDIO_SOURCE_VOICE_UPLINK = 2,
    AUDIO_SOURCE_VOICE_DOWNLINK = 3,
    AUDIO_SOURCE_VOICE_CALL = 4,
    AUDIO_SOURCE_CAMCORDER = 5,
    AUDIO_SOURCE_VOICE_RECOGNITION = 6,
    AUDIO_SOURCE_VOICE_COMMUNICATION = 7,
    AUDIO_SOURCE_REMOTE_SUBMIX = 8,
    AUDIO_SOURCE_UNPROCESSED = 9,
    AUDIO_SOURCE_VOICE_PERFORMANCE = 10,
    AUDIO_SOURCE_CNT,
} audio_source_t;

// NONE, ALLOCATE and OUTPUT_MIX share the value 0.
typedef enum {
    AUDIO_SESSION_NONE = 0,
    AUDIO_SESSION_ALLOCATE = 0,
    AUDIO_SESSION_OUTPUT_STAGE = -1,
    AUDIO_SESSION_OUTPUT_MIX = 0,
} audio_session_t;

typedef int32_t audio_port_handle_t;
#define AUDIO_PORT_HANDLE_NONE 0
// (uid_t)-1 sets every bit of uid_t.
#define AUDIO_UID_INVALID ((uid_t)-1)

typedef enum {
    MIC_DIRECTION_UNSPECIFIED = 0,
    MIC_DIRECTION_FRONT = 1,
    MIC_DIRECTION_BACK = 2,
    MIC_DIRECTION_EXTERNAL = 3,
} audio_microphone_direction_t;

// Field dimension values run from -1.0 for wide through 0.0 to 1.0 for narrow; DEFAULT is the
// normal 0.0.
#define MIC_FIELD_DIMENSION_WIDE (-1.0f)
#define MIC_FIELD_DIMENSION_NORMAL (0.0f)
#define MIC_FIELD_DIMENSION_NARROW (1.0f)
#define MIC_FIELD_DIMENSION_DEFAULT MIC_FIELD_DIMENSION_NORMAL

typedef enum {
    AUDIO_CONTENT_TYPE_UNKNOWN = 0,
    AUDIO_CONTENT_TYPE_SPEECH = 1,
    AUDIO_CONTENT_TYPE_MUSIC = 2,
    AUDIO_CONTENT_TYPE_MOVIE = 3,
    AUDIO_CONTENT_TYPE_SONIFICATION = 4,
} audio_content_type_t;

typedef enum {
    AUDIO_USAGE_UNKNOWN = 0,
    AUDIO_USAGE_MEDIA = 1,
    AUDIO_USAGE_VOICE_COMMUNICATION = 2,
} audio_usage_t;

typedef uint32_t audio_flags_mask_t;

#define AUDIO_ATTRIBUTES_TAGS_MAX_SIZE 256
// tags is a fixed array of AUDIO_ATTRIBUTES_TAGS_MAX_SIZE chars inside the struct.
typedef struct {
    audio_content_type_t content_type;
    audio_usage_t usage;
    audio_source_t source;
    audio_flags_mask_t flags;
    char tags[AUDIO_ATTRIBUTES_TAGS_MAX_SIZE];
} audio_attributes_t;

typedef struct {
    uint16_t version;
    uint16_t size;
    uint32_t sample_rate;
    audio_channel_mask_t channel_mask;
    audio_format_t format;
    audio_stream_type_t stream_type;
    uint32_t bit_rate;
    int64_t duration_us;
    bool has_video;
    bool is_streaming;
    uint32_t bit_width;
    uint32_t offload_buffer_size;
    audio_usage_t usage;
} audio_offload_info_t;

// True only for values 1 through 6, so DEFAULT (0) and INVALID are excluded. This depends on the
// PCM formats being numbered contiguously.
static inline bool audio_is_linear_pcm(audio_format_t format) {
    return format >= AUDIO_FORMAT_PCM_16_BIT && format <= AUDIO_FORMAT_PCM_24_BIT_PACKED;
}

/* Bytes of one sample; 0 for what is not linear PCM. */
static inline size_t audio_bytes_per_sample(audio_format_t format) {
    switch (format) {
        case AUDIO_FORMAT_PCM_8_BIT: return 1;
        case AUDIO_FORMAT_PCM_16_BIT: return 2;
        case AUDIO_FORMAT_PCM_24_BIT_PACKED: return 3;
        case AUDIO_FORMAT_PCM_32_BIT:
        case AUDIO_FORMAT_PCM_8_24_BIT:
        case AUDIO_FORMAT_PCM_FLOAT: return 4;
        default: return 0;
    }
}

// Shifts the top two bits down: AUDIO_CHANNEL_INDEX_HDR, 0x80000000, gives 2, and a positional
// mask gives 0.
static inline uint32_t audio_channel_mask_get_representation(audio_channel_mask_t mask) {
    return (mask >> AUDIO_CHANNEL_COUNT_MAX) & 0x3u;
}

// Keeps the low 30 bits: (1u << 30) - 1 is 0x3FFFFFFF.
static inline uint32_t audio_channel_mask_get_bits(audio_channel_mask_t mask) {
    return mask & ((1u << AUDIO_CHANNEL_COUNT_MAX) - 1);
}

// Positional masks are first limited to AUDIO_CHANNEL_IN_ALL, then fall through to the index case,
// which counts set bits; STEREO, 0xC, gives 2. Representations 1 and 3 give 0. __builtin_popcount
// is a GCC and Clang builtin.
static inline uint32_t audio_channel_count_from_in_mask(audio_channel_mask_t mask) {
    uint32_t bits = audio_channel_mask_get_bits(mask);
    switch (audio_channel_mask_get_representation(mask)) {
        case AUDIO_CHANNEL_REPRESENTATION_POSITION: bits &= AUDIO_CHANNEL_IN_ALL; /* fall through */
        case AUDIO_CHANNEL_REPRESENTATION_INDEX: return (uint32_t)__builtin_popcount(bits);
        default: return 0;
    }
}

// Same scheme against AUDIO_CHANNEL_OUT_ALL: 5POINT1, 0x3F, gives 6, and index masks count all 30
// low bits.
static inline uint32_t audio_channel_count_from_out_mask(audio_channel_mask_t mask) {
    uint32_t bits = audio_channel_mask_get_bits(mask);
    switch (audio_channel_mask_get_representation(mask)) {
        case AUDIO_CHANNEL_REPRESENTATION_POSITION: bits &= AUDIO_CHANNEL_OUT_ALL; /* fall through */
        case AUDIO_CHANNEL_REPRESENTATION_INDEX: return (uint32_t)__builtin_popcount(bits);
        default: return 0;
    }
}

// Only counts 1 and 2 map to a mask. Any other count, 0 included, gives AUDIO_CHANNEL_INVALID,
// whose channel count is 0.
static inline audio_channel_mask_t audio_channel_out_mask_from_count(uint32_t count) {
    switch (count) {
        case 1: return AUDIO_CHANNEL_OUT_MONO;
        case 2: return AUDIO_CHANNEL_OUT_STEREO;
        default: return AUDIO_CHANNEL_INVALID;
    }
}

// Mirrors the output version with the input mono and stereo masks.
static inline audio_channel_mask_t audio_channel_in_mask_from_count(uint32_t count) {
    switch (count) {
        case 1: return AUDIO_CHANNEL_IN_MONO;
        case 2: return AUDIO_CHANNEL_IN_STEREO;
        default: return AUDIO_CHANNEL_INVALID;
    }
}

#ifdef __cplusplus
}
#endif

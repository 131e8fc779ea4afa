// The host-link library libvorthclient, as liborvdsp uses it: the record, the
// addresses and the calls. The library is closed; its transport and threads
// are its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Four-character addresses, stored little-endian: the bytes in memory spell
// the name backwards; print from the highest byte down to read it.
enum {
    UACD = 0x55414344,  // liborvdsp itself
    UVCD = 0x55564344,  // camera side
    FRWK = 0x4652574b,  // Android framework
    SYSC = 0x53595343,  // requests from the computer side
};

// Directions of a record.
enum {
    NOTIFY_DIR_SET = 1,        // received: set; sent: to the camera side
    NOTIFY_DIR_GET = 2,        // received: get
    NOTIFY_DIR_FRAMEWORK = 4,  // sent: to the framework
    NOTIFY_DIR_DEBUG_ACK = 8,  // received: debug text that wants an acknowledgement
};

// Typed payloads of the v2 calls.
enum {
    NOTIFY_KIND_INT = 1,     // int32 array
    NOTIFY_KIND_FLOAT = 2,   // float array
    NOTIFY_KIND_STRING = 3,  // array of NUL-terminated strings
};

// 29 bytes, packed, the same on every architecture: the payload pointer always
// takes 8 bytes (a 32-bit pointer sits in the low half).
#pragma pack(push, 1)
typedef struct Notification {
    uint32_t type;    // addressee
    uint32_t source;  // sender
    uint32_t event;
    uint8_t direction;
    uint8_t reserved[3];
    uint32_t length;  // bytes at data
    union {
        void *data;
        uint64_t data_slot;
    };
    uint8_t tag;  // request tag, echoed in the reply; 0 in what we send
} Notification;
#pragma pack(pop)

typedef void (*notification_callback)(Notification *n, void *userdata);

// The handler is called for every record addressed to `code`; the record and
// its data are valid only during the call.
int register_notification_callback(uint32_t code, notification_callback handler, void *userdata);

int send_notification(Notification *n);

// Exactly the pointer that matches `kind` is non-null (all null with count 0).
int send_notification_v2(Notification *n, int kind, int32_t *ints, float *floats, char **strings,
                         int count);

// A parameter's new value for the computer side; kind 1 or 2, count 1.
int notify_host_v2(uint32_t event, int kind, int32_t *ints, float *floats, char **strings,
                   int count);

// Answer to a SYSC request. status 0 accepted, 8 invalid value. fixed0 and
// fixed1 are always 0 and 1 from us. count 0 is a bare acknowledgement.
int reply_host_v2_ext(uint32_t event, int status, int fixed0, int fixed1, int32_t *ints,
                      float *floats, char **strings, int count, uint8_t tag);

#ifdef __cplusplus
}

static_assert(sizeof(Notification) == 29, "Notification is 29 bytes");
static_assert(offsetof(Notification, type) == 0, "type");
static_assert(offsetof(Notification, source) == 4, "source");
static_assert(offsetof(Notification, event) == 8, "event");
static_assert(offsetof(Notification, direction) == 12, "direction");
static_assert(offsetof(Notification, reserved) == 13, "reserved");
static_assert(offsetof(Notification, length) == 16, "length");
static_assert(offsetof(Notification, data) == 20, "data");
static_assert(offsetof(Notification, tag) == 28, "tag");
#endif

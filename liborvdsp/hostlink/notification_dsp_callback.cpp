// Handler of host-link records addressed to us. Until the dispatcher lands it
// logs what arrives and acts on nothing.
#define LOG_TAG "orv_dsp"

#include <log/log.h>
#include <string.h>

#include "notification.h"

namespace {

constexpr size_t kRequestText = 256;

char byte_of(uint32_t code, int shift) { return static_cast<char>((code >> shift) & 0xff); }

}  // namespace

void notification_dsp_callback(Notification *n, void *userdata) {
    const uint32_t type = n->type;
    const uint32_t source = n->source;
    const int event = static_cast<int>(n->event);
    ALOGI("%s received msg: T:%c%c%c%c, S:%c%c%c%c, E:%d\n", "notification_dsp_callback",
          byte_of(type, 24), byte_of(type, 16), byte_of(type, 8), byte_of(type, 0),
          byte_of(source, 24), byte_of(source, 16), byte_of(source, 8), byte_of(source, 0), event);
    if (n->data == nullptr) return;
    // Copied out at entry: the record is only ours during the call.
    char text[kRequestText] = {};
    size_t len = n->length < kRequestText - 1 ? n->length : kRequestText - 1;
    memcpy(text, n->data, len);
    ALOGI("%s received msg: T:%c%c%c%c, S:%c%c%c%c, E:%d--data--%c, userdata:0x%p\n",
          "notification_dsp_callback", byte_of(type, 24), byte_of(type, 16), byte_of(type, 8),
          byte_of(type, 0), byte_of(source, 24), byte_of(source, 16), byte_of(source, 8),
          byte_of(source, 0), event, text[0], userdata);
}

// Records to the Android framework and to the camera side.
#define LOG_TAG "orv_dsp"

#include <log/log.h>

#include "status.h"
#include "vorthclient.h"

// Sends one FRWK record from UACD and returns the result of send_notification_v2. With count 0 no
// payload is sent, whatever data_type says. Otherwise data is passed as an int32_t array, a float
// array or an array of char pointers, according to data_type. An unknown data_type with a nonzero
// count sends nothing and returns 0.
extern "C" int send_msg_to_framework(int event, void *data, int data_type, int count) {
    Notification n = {};
    n.type = FRWK;
    n.source = UACD;
    n.event = static_cast<uint32_t>(event);
    n.direction = NOTIFY_DIR_FRAMEWORK;
    n.tag = 0;
    ALOGI("%s reply data to framework, event %d", "send_msg_to_framework", event);
    if (count == 0) return send_notification_v2(&n, data_type, nullptr, nullptr, nullptr, 0);
    switch (data_type) {
        case NOTIFY_KIND_INT:
            return send_notification_v2(&n, data_type, static_cast<int32_t *>(data), nullptr,
                                        nullptr, count);
        case NOTIFY_KIND_FLOAT:
            return send_notification_v2(&n, data_type, nullptr, static_cast<float *>(data),
                                        nullptr, count);
        case NOTIFY_KIND_STRING:
            return send_notification_v2(&n, data_type, nullptr, nullptr,
                                        static_cast<char **>(data), count);
        default:
            return 0;
    }
}

// Sends a set record from UACD to the camera side, carrying length bytes at data. The result of
// send_notification is not passed back to the caller.
void uac_send_to_uvc_event(unsigned event, char *data, unsigned length) {
    Notification n = {};
    n.type = UVCD;
    n.source = UACD;
    n.event = event;
    n.direction = NOTIFY_DIR_SET;
    n.length = length;
    n.data = data;
    n.tag = 0;
    send_notification(&n);
}

// What the stream FIFO reader does with one record.
#define LOG_TAG "orv_dsp"

#include <errno.h>
#include <fcntl.h>
#include <log/log.h>
#include <string.h>
#include <unistd.h>

#include "../core/dsp_core.h"
#include "../core/qelvo.h"
#include "../hostlink/status.h"
#include "dspfifo.h"

namespace {

constexpr const char *kHpJackFile = "/sys/devices/platform/soc/c051000.sound-9335/hp_plugged";
constexpr size_t kJackTextMax = 10;

// Sources and commands are matched as prefixes over their own length.
bool starts_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void on_uac(const char *command) {
    if (starts_with(command, "pstart")) {
        notify_actual_uacstatus_dsp(1);
    } else if (starts_with(command, "pstop")) {
        notify_actual_uacstatus_dsp(-1);
    } else if (starts_with(command, "cstart")) {
        notify_actual_uacstatus_dsp(2);
        update_led_status();
    } else if (starts_with(command, "cstop")) {
        // A refused stop still re-derives the LED.
        notify_actual_uacstatus_dsp(-2);
        update_led_status();
    }
}

void on_call(const char *command) {
    int32_t ringing = 0;
    if (starts_with(command, "incoming")) {
        orv_store(bt_incoming_call, true);
        update_led_status();
        ringing = 1;
        send_msg_to_framework(kEventBtState, &ringing, 1, 1);
    } else if (starts_with(command, "accept")) {
        orv_store(bt_incoming_call, false);
        update_led_status();
    } else if (starts_with(command, "reject")) {
        orv_store(bt_incoming_call, false);
        update_led_status();
        send_msg_to_framework(kEventBtState, &ringing, 1, 1);
    }
}

// A hint that the headphone jack moved: read it again and re-derive both
// outputs. An unreadable file leaves hp_jack as it was.
void on_headphone() {
    int fd = open(kHpJackFile, O_RDONLY);
    if (fd < 0) {
        ALOGE("HP_JACK read failed");
    } else {
        char text[kJackTextMax + 1] = {};
        ssize_t n = read(fd, text, kJackTextMax);
        if (n <= 0 || text[0] == '\0') {
            ALOGE("HP_JACK read NULL");
        } else {
            orv_store(hp_jack, text[0] == '0' ? 0 : 1);
        }
        close(fd);
    }
    update_analogstatus();
    update_hdmistatus();
}

}  // namespace

bool parse_command(char *source, char *command, const char *text) {
    const char *sep = strpbrk(text, ":_");
    if (sep == nullptr) return false;
    memcpy(source, text, static_cast<size_t>(sep - text));
    const char *rest = sep + 1;
    memcpy(command, rest, strlen(rest));
    return true;
}

int read_command(int fd, char *buffer, int length) {
    ssize_t n = read(fd, buffer, length < 0 ? 0 : static_cast<size_t>(length));
    if (n == -1) ALOGE("%s: Read fifo error!", "read_command");
    return static_cast<int>(n);
}

void dspfifo_handle_record(const char *record, size_t size) {
    // The text ends at the first NUL or with the record.
    char text[kFifoRecordSize + 1] = {};
    memcpy(text, record, size < kFifoRecordSize ? size : kFifoRecordSize);
    if (text[0] == '\0') return;
    ALOGI("orvfifo recv mesg %s", text);

    char source[kFifoFieldSize] = {};
    char command[kFifoFieldSize] = {};
    if (!parse_command(source, command, text)) {
        ALOGE("%s: Command parse failed", "dspfifo_init");
        return;
    }
    if (starts_with(source, "uac")) {
        on_uac(command);
    } else if (starts_with(source, "call")) {
        on_call(command);
    } else if (starts_with(source, "hp")) {
        // Only the model with analog and HDMI outputs has the jack.
        if (orv_load(device_type) == 1) on_headphone();
    } else if (starts_with(source, "cmd")) {
        ALOGI("%s: recv command %s", "dspfifo_init", command);
        qelvo_in_biz_command(command);
    } else if (starts_with(source, "debug")) {
        if (starts_with(command, "show")) debug_show_params();
    }
}

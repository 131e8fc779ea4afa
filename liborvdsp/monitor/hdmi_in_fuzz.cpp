// Any datagram the HDMI bridge driver can deliver, as the listener hands it
// on: at most 144 bytes, exactly those (no terminator behind them), so a read
// past them shows. The header is not looked at, so its first bit chooses
// whether the headphone is in.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "hostlink/status.h"
#include "monitor/hdmi_in.h"
#include "orvhost/qelvo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t n = size < kHdmiMsgSize ? size : kHdmiMsgSize;
    std::unique_ptr<char[]> msg(new char[n]);
    if (n > 0) memcpy(msg.get(), data, n);
    hp_jack = n > 0 ? (data[0] & 1) : 0;
    const int jack_before = hdmi_jack;

    hdmi_handle_message(msg.get(), n);

    if (hdmi_jack != 0 && hdmi_jack != 1) __builtin_trap();
    if (hdmistatus != ((hp_jack == 0 && hdmi_jack == 1) ? 1 : 0)) __builtin_trap();
    // Only "on" and "off" move the jack.
    const char *payload = msg.get() + kHdmiPayloadOffset;
    const bool on = n >= kHdmiPayloadOffset + 2 && memcmp(payload, "on", 2) == 0;
    const bool off = n >= kHdmiPayloadOffset + 3 && memcmp(payload, "off", 3) == 0;
    if (!on && !off && hdmi_jack != jack_before) __builtin_trap();
    // The stand-in keeps every command; forget them so long runs stay small.
    orvhost::qelvo::reset();
    return 0;
}

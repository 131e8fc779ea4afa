// Any datagram the gadget driver's socket can deliver, as control hands it to
// the parser: at most 144 bytes with the header, terminated by the spare byte.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "streaming_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kMsg = 144;
    constexpr size_t kHeader = 16;
    uint8_t rx[kMsg + 1] = {};
    memcpy(rx, data, size < kMsg ? size : kMsg);
    Streaming_State state(1);
    parse_data(reinterpret_cast<const char *>(rx + kHeader), &state);
    int action = state.get_action();
    if (action < 1 || action > 5) __builtin_trap();
    return 0;
}

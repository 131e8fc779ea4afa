// Any bytes on the stream FIFO: the input is cut into 20-byte records (the
// last one may be short) and handed to the reader's record handler in turn,
// on either model. Every record must be handled within its bytes.
#include <stddef.h>
#include <stdint.h>

#include "core/dsp_core.h"
#include "hostlink/status.h"
#include "monitor/dspfifo.h"
#include "orvhost/hostroot.h"
#include "orvhost/qelvo.h"
#include "orvhost/vorthclient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        orvhost::prepare_device_tree();
        orvhost::write_device_file("/sys/devices/platform/soc/c051000.sound-9335/hp_plugged", "1");
        return true;
    }();
    (void)ready;
    if (size == 0) return 0;
    device_type = data[0] & 1;
    ++data;
    --size;
    while (size > 0) {
        const size_t n = size < kFifoRecordSize ? size : kFifoRecordSize;
        dspfifo_handle_record(reinterpret_cast<const char *>(data), n);
        data += n;
        size -= n;
    }
    // The stand-ins keep every call; forget them so long runs stay small.
    orvhost::qelvo::reset();
    orvhost::vorthclient::reset();
    return 0;
}

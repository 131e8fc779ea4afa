// Random host-link records for the handler: every field, with or without
// data, and any length. The data block holds exactly the bytes the record
// promises (up to the 255 the handler may take), so any read beyond them is
// caught.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/dsp_core.h"
#include "hostlink/notification.h"
#include "hostlink/status.h"
#include "orvhost/hostroot.h"
#include "orvhost/qelvo.h"
#include "orvhost/vorthclient.h"

namespace {

const uint32_t kCodes[] = {UACD, UVCD, FRWK, SYSC};
const uint32_t kEvents[] = {15, 22, 23, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 110, 111, 112, 132, 40};

uint32_t pick_code(FuzzedDataProvider &in) {
    const uint8_t which = in.ConsumeIntegralInRange<uint8_t>(0, 4);
    return which < 4 ? kCodes[which] : in.ConsumeIntegral<uint32_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    static const bool ready = [] {
        orvhost::prepare_device_tree();
        return true;
    }();
    (void)ready;
    FuzzedDataProvider in(bytes, size);

    // The state the handler reads.
    device_type = in.ConsumeIntegralInRange<int>(0, 1);
    uac_enb = in.ConsumeIntegralInRange<int>(-1, 2);
    miceq_enb = in.ConsumeIntegralInRange<int>(0, 1);
    spkeq_enb = in.ConsumeIntegralInRange<int>(0, 1);
    mic_mute = in.ConsumeIntegralInRange<int>(0, 2);
    hp_jack = in.ConsumeIntegralInRange<int>(0, 1);
    analog_enb = in.ConsumeIntegralInRange<int>(0, 1);

    Notification n = {};
    n.type = pick_code(in);
    n.source = pick_code(in);
    n.event = in.ConsumeBool() ? kEvents[in.ConsumeIntegralInRange<size_t>(0, sizeof(kEvents) / sizeof(kEvents[0]) - 1)]
                               : in.ConsumeIntegral<uint32_t>();
    n.direction = in.ConsumeIntegral<uint8_t>();
    n.tag = in.ConsumeIntegral<uint8_t>();
    const bool with_data = in.ConsumeBool();
    const bool any_length = in.ConsumeBool();
    const uint32_t wild_length = in.ConsumeIntegral<uint32_t>();
    std::vector<uint8_t> payload = in.ConsumeRemainingBytes<uint8_t>();
    n.length = any_length ? wild_length : static_cast<uint32_t>(payload.size());

    // Only min(length, 256) bytes are there to read.
    const size_t readable = n.length < 256 ? n.length : 256;
    std::vector<uint8_t> block(payload);
    block.resize(readable);
    uint8_t *data = block.empty() ? nullptr : new uint8_t[block.size()];
    if (data != nullptr) memcpy(data, block.data(), block.size());
    // A record with data but nothing to read still has a valid pointer.
    uint8_t spare = 0;
    n.data = with_data ? (data != nullptr ? data : &spare) : nullptr;

    notification_dsp_callback(&n, nullptr);

    delete[] data;
    orvhost::qelvo::reset();
    orvhost::vorthclient::reset();
    return 0;
}

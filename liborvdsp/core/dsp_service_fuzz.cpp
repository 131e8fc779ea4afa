// Random parcels for every transaction code of the binder service, as a
// client in another process could send them, with and without a reply.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "core/dsp_service.h"
#include "orvhost/qelvo.h"

using android::DspService;
using android::IBinder;
using android::Parcel;
using android::sp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    // Built once per process. The extra strong reference keeps the count above zero, so the object
    // is never deleted between inputs.
    static DspService *const service = [] {
        DspService *s = new DspService();
        s->incStrong(nullptr);  // lives for the process
        return s;
    }();
    FuzzedDataProvider in(bytes, size);
    static const uint32_t kCodes[] = {0,
                                      1,
                                      2,
                                      3,
                                      4,
                                      5,
                                      IBinder::PING_TRANSACTION,
                                      IBinder::DUMP_TRANSACTION,
                                      IBinder::INTERFACE_TRANSACTION,
                                      IBinder::SHELL_COMMAND_TRANSACTION};
    // The range is inclusive: 0 to 9 index kCodes, and 10 (one past the end) takes any 32-bit code
    // from the input.
    const uint8_t which = in.ConsumeIntegralInRange<uint8_t>(0, sizeof(kCodes) / sizeof(kCodes[0]));
    const uint32_t code = which < sizeof(kCodes) / sizeof(kCodes[0]) ? kCodes[which] : in.ConsumeIntegral<uint32_t>();
    // Without a reply, the nullptr-reply paths of codes 0, 1 and 4 get exercised.
    const bool with_reply = in.ConsumeBool();
    const std::vector<uint8_t> body = in.ConsumeRemainingBytes<uint8_t>();

    Parcel data, reply;
    // The remaining bytes become the raw parcel, so reads can run past the end or hit bytes that
    // are not NUL-terminated.
    data.setData(body.data(), body.size());
    service->transact(code, data, with_reply ? &reply : nullptr);
    // Resets orvhost::qelvo after each input so its state does not carry over to the next one.
    orvhost::qelvo::reset();
    return 0;
}

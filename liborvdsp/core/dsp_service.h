// The binder service through which other vendor processes hand the DSP head
// and frame positions and read an audio position back. Registered on the
// vendor binder as kDspServiceName.
#pragma once

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <pthread.h>
#include <stdint.h>

#include "orvdsp_export.h"

namespace android {

// The name clients look the service up by.
inline constexpr const char *kDspServiceName = "vendor.orvdsp";

class ORV_EXPORT DspService : public BBinder {
public:
    // Transaction codes.
    enum {
        ECHO_INT = 0,       // skip, v -> v + 100
        ECHO_STRING = 1,    // C string -> the same text ("" when none came)
        IN_HEADPOS = 2,     // head-position table to the DSP
        IN_FRAMEPOS = 3,    // frame position to the DSP
        OUT_AUDIOPOS = 4,   // audio position from the DSP
    };

    // Makes the service and registers it; the status of the registration.
    static status_t instantiate();

    DspService();
    ~DspService() override;

    // Codes 0 to 4 always answer NO_ERROR, whatever the request holds; other
    // codes go to BBinder.
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override;

private:
    // Neither is used by a transaction; the object keeps the device's layout.
    pthread_mutex_t mLock;
    [[maybe_unused]] int32_t mReady;
};

}  // namespace android

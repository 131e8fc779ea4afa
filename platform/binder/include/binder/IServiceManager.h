// Host stand-in for the platform's <binder/IServiceManager.h>. The host's
// service manager keeps the process's registered objects and gives out
// BpBinder handles for them, so a caller's transactions travel through the
// binder pool as they would from another process; it also publishes them
// under the host root and finds other processes' services there.
#pragma once

#include <vector>

#include <utils/Vector.h>

#include <binder/IInterface.h>

namespace android {

class IServiceManager : public IInterface {
public:
    static const int DUMP_FLAG_PRIORITY_CRITICAL = 1 << 0;
    static const int DUMP_FLAG_PRIORITY_HIGH = 1 << 1;
    static const int DUMP_FLAG_PRIORITY_NORMAL = 1 << 2;
    static const int DUMP_FLAG_PRIORITY_DEFAULT = 1 << 3;
    static const int DUMP_FLAG_PRIORITY_ALL = DUMP_FLAG_PRIORITY_CRITICAL | DUMP_FLAG_PRIORITY_HIGH |
                                              DUMP_FLAG_PRIORITY_NORMAL | DUMP_FLAG_PRIORITY_DEFAULT;
    static const int DUMP_FLAG_PROTO = 1 << 4;

    // Waits for the service to appear (5 s, as on the device), then null.
    virtual sp<IBinder> getService(const String16 &name) const = 0;
    // Does not wait.
    virtual sp<IBinder> checkService(const String16 &name) const = 0;
    // A later registration under the same name replaces the earlier one.
    // An empty name, one longer than 127 units or a null service is refused
    // with PERMISSION_DENIED, as the device's service manager answers.
    virtual status_t addService(const String16 &name, const sp<IBinder> &service, bool allowIsolated = false,
                                int dumpsysFlags = DUMP_FLAG_PRIORITY_DEFAULT) = 0;
    // Names whose dump flags meet `dumpsysFlags`, in name order.
    virtual Vector<String16> listServices(int dumpsysFlags = DUMP_FLAG_PRIORITY_ALL) = 0;

protected:
    ~IServiceManager() override;
};

// The process's service manager. Opens the process's binder state
// (ProcessState::self()) as on the device: call initWithDriver first.
sp<IServiceManager> defaultServiceManager();

}  // namespace android

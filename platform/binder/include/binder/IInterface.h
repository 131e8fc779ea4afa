// Host stand-in for the platform's <binder/IInterface.h>: the base of binder
// interfaces. The host carries no generated proxies (BpInterface); a service
// is reached through IBinder::transact.
#pragma once

#include <binder/IBinder.h>

namespace android {

class IInterface : public virtual RefBase {
public:
    IInterface();
    static sp<IBinder> asBinder(const IInterface *iface);
    static sp<IBinder> asBinder(const sp<IInterface> &iface);

protected:
    ~IInterface() override;
    virtual IBinder *onAsBinder() = 0;
};

template <typename INTERFACE>
inline sp<INTERFACE> interface_cast(const sp<IBinder> &obj) {
    return INTERFACE::asInterface(obj);
}

}  // namespace android

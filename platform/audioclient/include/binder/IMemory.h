// Host stand-in for the platform's <binder/IMemory.h>, reduced to what the
// audio client's signatures need: a shared memory block held in sp<>.
// The host audio client takes no shared buffers (set() refuses one).
#pragma once

#include <stddef.h>

#include <utils/RefBase.h>

namespace android {

class IMemory : public virtual RefBase {
public:
    virtual void *pointer() const = 0;
    virtual size_t size() const = 0;
    virtual ssize_t offset() const = 0;

protected:
    ~IMemory() override = default;
};

}  // namespace android

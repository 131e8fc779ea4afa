// Objects attached to a binder (attachObject), cleaned up with it.
#pragma once

#include <map>
#include <mutex>

#include <binder/IBinder.h>

namespace android {
namespace binder_host {

class ObjectTable {
public:
    ObjectTable() = default;
    // Runs the cleanup of every object still attached.
    ~ObjectTable();

    // An object already attached under `id` stays; the new one is dropped
    // without cleanup, as on the device.
    void attach(const void *id, void *object, void *cleanupCookie, IBinder::object_cleanup_func func);
    void *find(const void *id) const;
    void detach(const void *id);

private:
    struct Entry {
        void *object;
        void *cleanupCookie;
        IBinder::object_cleanup_func func;
    };
    mutable std::mutex mLock;  // a leaf lock
    std::map<const void *, Entry> mObjects;
};

}  // namespace binder_host
}  // namespace android

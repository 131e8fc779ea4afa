// The receiving side of binder between processes: whatever bytes another
// process sends on a connection are refused or served, never a crash. The
// input goes through a socket pair into the same loop the listener runs.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include "remote.h"

namespace {

using namespace android;

// Reads what a service typically reads, and echoes some of it.
class Target : public BBinder {
protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        if (code > 8) return BBinder::onTransact(code, data, reply, flags);
        const int32_t n = data.readInt32();
        const char *s = data.readCString();
        String16 s16 = data.readString16();
        const float f = data.readFloat();
        if (reply != nullptr) {
            reply->writeInt32(n);
            reply->writeCString(s != nullptr ? s : "");
            reply->writeString16(s16);
            reply->writeFloat(f);
        }
        return NO_ERROR;
    }
};

uint32_t gObject = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    ProcessState::initWithDriver("/dev/vndbinder");
    gObject = binder_host::exportObject(new Target());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    // Large enough for any input libFuzzer makes and the replies it causes.
    const int buf = 4 * 1024 * 1024;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
    // Object ids in the input are taken modulo a few, so most frames reach
    // the object and some do not.
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= 12) bytes[8] = static_cast<uint8_t>(gObject + (bytes[8] & 1));
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t w = send(fds[0], bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
    shutdown(fds[0], SHUT_WR);
    binder_host::serveConnection(fds[1], getpid(), getuid());
    close(fds[0]);
    close(fds[1]);
    return 0;
}

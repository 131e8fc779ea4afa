// A serving process for the cross-process tests: registers "peer.<NAME>" on
// the vendor binder under the host root in force, prints "ready" and serves.
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

namespace {

using namespace android;

class PeerService : public BBinder {
public:
    enum {
        WHO = 1,      // -> calling pid, calling uid, own pid
        ECHO = 2,     // -> the request's bytes
        SLEEP = 3,    // int32 ms -> int32 1, after the sleep
        RECORD = 4,   // int32 v, oneway: kept in order
        RECORDED = 5, // -> count, then the kept values
        CRASH = 6,    // the process dies in the call
    };

protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        switch (code) {
            case WHO:
                reply->writeInt32(IPCThreadState::self()->getCallingPid());
                reply->writeInt32(static_cast<int32_t>(IPCThreadState::self()->getCallingUid()));
                reply->writeInt32(getpid());
                return NO_ERROR;
            case ECHO:
                return data.dataSize() == 0 ? NO_ERROR : reply->write(data.data(), data.dataSize());
            case SLEEP:
                usleep(static_cast<useconds_t>(data.readInt32()) * 1000);
                reply->writeInt32(1);
                return NO_ERROR;
            case RECORD: {
                std::lock_guard<std::mutex> lk(mLock);
                mRecorded.push_back(data.readInt32());
                return NO_ERROR;
            }
            case RECORDED: {
                std::lock_guard<std::mutex> lk(mLock);
                reply->writeInt32(static_cast<int32_t>(mRecorded.size()));
                for (int32_t v : mRecorded) reply->writeInt32(v);
                return NO_ERROR;
            }
            case CRASH:
                _exit(3);
            default:
                return BBinder::onTransact(code, data, reply, flags);
        }
    }

private:
    std::mutex mLock;
    std::vector<int32_t> mRecorded;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: binder_peer NAME\n");
        return 2;
    }
    // Goes with the test that started it, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 1;
    ProcessState::initWithDriver("/dev/vndbinder");
    ProcessState::self()->startThreadPool();
    const std::string name = std::string("peer.") + argv[1];
    if (defaultServiceManager()->addService(String16(name.c_str()), new PeerService()) != NO_ERROR) return 1;
    printf("ready\n");
    fflush(stdout);
    IPCThreadState::self()->joinThreadPool(true);
    return 0;
}

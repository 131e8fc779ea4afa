// Binder service thread and the service: values from the parcel go straight to
// the DSP library, and for code 4 its answer goes back.
#define LOG_TAG "orv_dsp"

#include "dsp_service.h"

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <log/log.h>
#include <string.h>
#include <unistd.h>
#include <utils/String16.h>

#include "dsp_core.h"
#include "qelvo.h"

namespace android {
namespace {

// A thread key every service object holds. Objects may come and go (tests
// make several); the key is made by the first and deleted with the last, so
// no object ever deletes a key that another one, or someone else, now owns.
pthread_mutex_t g_key_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_key_t g_key;
int g_key_users = 0;  // under g_key_lock

void hold_key() {
    pthread_mutex_lock(&g_key_lock);
    if (g_key_users == 0) pthread_key_create(&g_key, nullptr);
    ++g_key_users;
    pthread_mutex_unlock(&g_key_lock);
}

void release_key() {
    pthread_mutex_lock(&g_key_lock);
    if (--g_key_users == 0) pthread_key_delete(g_key);
    pthread_mutex_unlock(&g_key_lock);
}

// The four ints and the float that follow each record.
struct Scalars {
    int32_t a1, a2, a3, a4;
    float a5;
};

void read_four(const Parcel &data, Scalars *s) {
    s->a1 = data.readInt32();
    s->a2 = data.readInt32();
    s->a3 = data.readInt32();
    s->a4 = data.readInt32();
}

// skip, h0, count, tail, a1..a4, then per entry e5, g1, g2 and the next four
// ints: the four ints before an entry's e5 are its e1..e4, the four after the
// last entry are the call's. Returns false, the DSP not called, when count
// does not fit the table.
bool head_positions(const Parcel &data) {
    qelvo_headpos_table table;
    memset(&table, 0, sizeof(table));  // entries past count: zero, not stack garbage
    data.readInt32();
    table.h0 = data.readInt32();
    table.count = data.readInt32();
    table.tail = data.readFloat();
    if (table.count > QELVO_HEADPOS_MAX) return false;
    Scalars s;
    read_four(data, &s);
    for (int32_t k = 0; k < table.count; ++k) {
        qelvo_headpos_entry &e = table.entries[k];
        e.e[4] = data.readInt32();
        e.g1 = data.readFloat();
        e.g2 = data.readFloat();
        e.e[0] = s.a1;
        e.e[1] = s.a2;
        e.e[2] = s.a3;
        e.e[3] = s.a4;
        read_four(data, &s);
    }
    s.a5 = data.readFloat();
    // The library gets its own copy of the table.
    const qelvo_headpos_table copy = table;
    qelvo_in_headpos_v2(&copy, s.a1, s.a2, s.a3, s.a4, s.a5);
    return true;
}

void frame_position(const Parcel &data) {
    qelvo_framepos pos;
    data.readInt32();
    for (int32_t &p : pos.p) p = data.readInt32();
    Scalars s;
    read_four(data, &s);
    s.a5 = data.readFloat();
    qelvo_in_framepos(&pos, s.a1, s.a2, s.a3, s.a4, s.a5);
}

void audio_position(const Parcel &data, Parcel *reply) {
    qelvo_audiopos result = {};
    data.readInt32();
    Scalars s;
    read_four(data, &s);
    s.a5 = data.readFloat();
    qelvo_out_audiopos(&result, s.a1, s.a2, s.a3, s.a4, s.a5);
    if (reply == nullptr) return;
    reply->writeInt32(result.r1);
    reply->writeInt32(result.r2);
    reply->writeInt32(result.r3);
    reply->writeFloat(result.r4);
    reply->writeFloat(result.r5);
}

}  // namespace

DspService::DspService() : mReady(1) {
    pthread_mutex_init(&mLock, nullptr);
    hold_key();
}

DspService::~DspService() {
    release_key();
    pthread_mutex_destroy(&mLock);
}

status_t DspService::instantiate() {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<DspService> service = new DspService();
    // The service manager keeps the service alive from here.
    return sm->addService(String16(kDspServiceName), service, false,
                          IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT);
}

status_t DspService::onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) {
    switch (code) {
        case ECHO_INT: {
            data.readInt32();
            // Wraps as the device's add does; never undefined.
            const uint32_t v = static_cast<uint32_t>(data.readInt32());
            if (reply != nullptr) reply->writeInt32(static_cast<int32_t>(v + 100u));
            return NO_ERROR;
        }
        case ECHO_STRING: {
            const char *s = data.readCString();
            if (reply != nullptr) reply->writeCString(s != nullptr ? s : "");
            return NO_ERROR;
        }
        case IN_HEADPOS:
            head_positions(data);
            return NO_ERROR;
        case IN_FRAMEPOS:
            frame_position(data);
            return NO_ERROR;
        case OUT_AUDIOPOS:
            audio_position(data, reply);
            return NO_ERROR;
        default:
            return BBinder::onTransact(code, data, reply, flags);
    }
}

void *createAudio(void *arg) {
    ALOGI("system has %i processor(s)---ret=%d.\n", static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)),
          dsp_status_from_arg(arg));
    ProcessState::initWithDriver("/dev/vndbinder");
    ProcessState::self()->startThreadPool();
    ALOGI("qti_audio_server service is added\n");
    DspService::instantiate();
    IPCThreadState::self()->joinThreadPool(true);
    ALOGI("qti_audio_server service thread joined\n");
    return nullptr;
}

}  // namespace android

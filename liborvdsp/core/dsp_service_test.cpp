// The binder service: its transactions with the records handed to the DSP
// library, and the service thread that registers it on the vendor binder.
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/dsp_core.h"
#include "core/dsp_service.h"
#include "core/qelvo.h"
#include "orvhost/binder.h"
#include "testing/dsp_state.h"

namespace android {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using orvhost::qelvo::PositionCall;

// Every test starts from reset library state. TearDown ends any log capture a test began.
class DspServiceTest : public ::testing::Test {
protected:
    void SetUp() override { orvdsp_test::reset_library_state(); }
    void TearDown() override { orvhost::logcapture::end(); }

    // Calls the local object as a binder thread does.
    status_t call(uint32_t code, const Parcel &data, Parcel *reply) {
        // transact on the local object reaches onTransact in this process, with no binder driver
        // involved.
        return service_->transact(code, data, reply);
    }

    // Each test gets its own object, which holds the shared thread key alongside any other live
    // service objects.
    sp<DspService> service_ = new DspService();
};

template <typename T>
std::vector<uint8_t> bytes_of(const T &v) {
    std::vector<uint8_t> out(sizeof(T));
    memcpy(out.data(), &v, sizeof(T));
    return out;
}

void expect_scalars(const PositionCall &c, int a1, int a2, int a3, int a4, float a5) {
    EXPECT_EQ(c.a1, a1);
    EXPECT_EQ(c.a2, a2);
    EXPECT_EQ(c.a3, a3);
    EXPECT_EQ(c.a4, a4);
    EXPECT_EQ(c.a5, a5);
}

TEST_F(DspServiceTest, EchoCodes) {
    struct IntCase {
        std::vector<int32_t> request;
        int32_t reply;
    } ints[] = {
            {{9, 5}, 105},
            {{9, -100}, 0},
            {{9, INT_MAX}, INT_MIN + 99},  // wraps, as the device's add
            {{9}, 100},                    // missing v reads as 0
            {{}, 100},
    };
    for (const IntCase &c : ints) {
        Parcel data, reply;
        for (int32_t v : c.request) data.writeInt32(v);
        EXPECT_EQ(call(0, data, &reply), NO_ERROR);
        // The reply is exactly one int of 4 bytes.
        EXPECT_EQ(reply.dataSize(), 4u);
        EXPECT_EQ(reply.readInt32(), c.reply);
    }

    struct StringCase {
        std::vector<uint8_t> request;
        const char *reply;
    } strings[] = {
            {{'a', 'b', 'c', 0}, "abc"},
            {{0, 0, 0, 0}, ""},
            {{}, ""},                  // no string at all
            {{'a', 'b', 'c', 'd'}, ""},  // no NUL: not a string
    };
    // setData puts the bytes in unframed. Without a NUL, readCString finds no string and the
    // service echoes "".
    for (const StringCase &c : strings) {
        Parcel data, reply;
        data.setData(c.request.data(), c.request.size());
        EXPECT_EQ(call(1, data, &reply), NO_ERROR);
        EXPECT_STREQ(reply.readCString(), c.reply);
        // writeCString stores the text and its NUL padded to 4 bytes: "abc" takes (3 + 4) / 4 * 4
        // = 4 bytes, and "" also takes 4.
        EXPECT_EQ(reply.dataSize(), (strlen(c.reply) + 4) / 4 * 4);
    }
    // The echo codes never reach the DSP library.
    EXPECT_TRUE(orvhost::qelvo::journal().empty());
}

// Mirrors one table entry as the test builds it: five ints, then two floats.
struct Entry {
    int32_t e[5];
    float g1, g2;
};

// The request of code 2 as a client writes it: each entry's e1..e4 come
// before its e5, g1, g2; the call's a1..a4 after the last entry.
void write_headpos(Parcel *p, int32_t h0, int32_t count, float tail, const std::vector<Entry> &entries,
                   const int32_t a[4], float a5) {
    p->writeInt32(0x7777);  // skipped
    p->writeInt32(h0);
    p->writeInt32(count);
    p->writeFloat(tail);
    // The service reads four ints before the loop and again after each entry. So the four written
    // here before an entry become its e[0..3], and the four after the last entry become a1..a4.
    for (const Entry &e : entries) {
        for (int i = 0; i < 4; ++i) p->writeInt32(e.e[i]);
        p->writeInt32(e.e[4]);
        p->writeFloat(e.g1);
        p->writeFloat(e.g2);
    }
    for (int i = 0; i < 4; ++i) p->writeInt32(a[i]);
    p->writeFloat(a5);
}

// Entry k gets e = 100k+1 to 100k+5, g1 = 0.5k and g2 = -k - 0.25. For k = 2 that is 201 to 205,
// 1.0 and -2.25, so a field read into the wrong place shows up.
std::vector<Entry> make_entries(int n) {
    std::vector<Entry> out;
    for (int k = 0; k < n; ++k) {
        Entry e;
        for (int i = 0; i < 5; ++i) e.e[i] = 100 * k + i + 1;
        e.g1 = 0.5f * static_cast<float>(k);
        e.g2 = -static_cast<float>(k) - 0.25f;
        out.push_back(e);
    }
    return out;
}

TEST_F(DspServiceTest, HeadPositionTableAsTheDspSeesIt) {
    const int32_t a[4] = {-1, 2, -3, 4};
    struct Case {
        int32_t count;
        int entries;  // written to the request
        bool called;
    } cases[] = {{0, 0, true}, {1, 1, true}, {64, 64, true}, {-3, 0, true}, {65, 65, false}, {INT_MAX, 0, false}};
    for (const Case &c : cases) {
        orvhost::qelvo::reset();
        const std::vector<Entry> entries = make_entries(c.entries);
        Parcel data, reply;
        write_headpos(&data, 42, c.count, 7.5f, entries, a, 0.125f);
        EXPECT_EQ(call(2, data, &reply), NO_ERROR) << c.count;
        // Code 2 writes nothing back.
        EXPECT_EQ(reply.dataSize(), 0u);
        auto calls = orvhost::qelvo::headpos_calls();
        if (!c.called) {
            // Refused: nothing stored beyond the table, the DSP not called.
            EXPECT_TRUE(calls.empty()) << c.count;
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << c.count;
        // The call's a1..a4 are the last four ints read. With no entries, these are the four that
        // follow tail.
        expect_scalars(calls[0], a[0], a[1], a[2], a[3], 0.125f);

        // Zeroed like the service's table, so entries past count and any padding compare equal.
        qelvo_headpos_table expected;
        memset(&expected, 0, sizeof(expected));
        expected.h0 = 42;
        expected.count = c.count;
        expected.tail = 7.5f;
        for (int k = 0; k < c.entries; ++k) {
            for (int i = 0; i < 5; ++i) expected.entries[k].e[i] = entries[k].e[i];
            expected.entries[k].g1 = entries[k].g1;
            expected.entries[k].g2 = entries[k].g2;
        }
        EXPECT_EQ(calls[0].record, bytes_of(expected)) << c.count;
    }
}

// The count of 2 passes the limit, but there is nothing to read: both entries, the scalars and a5
// all come out as zeros.
TEST_F(DspServiceTest, ShortHeadPositionRequestReadsZeros) {
    Parcel data, reply;
    data.writeInt32(0);
    data.writeInt32(5);  // h0
    data.writeInt32(2);  // count, and nothing more
    EXPECT_EQ(call(2, data, &reply), NO_ERROR);
    auto calls = orvhost::qelvo::headpos_calls();
    ASSERT_EQ(calls.size(), 1u);
    qelvo_headpos_table expected;
    memset(&expected, 0, sizeof(expected));
    expected.h0 = 5;
    expected.count = 2;
    EXPECT_EQ(calls[0].record, bytes_of(expected));
    expect_scalars(calls[0], 0, 0, 0, 0, 0.0f);
}

// Only -999 is skipped. The next six ints fill p, then come four ints and one float.
TEST_F(DspServiceTest, FramePositionSkipsOnlyTheFirstValue) {
    Parcel data, reply;
    data.writeInt32(-999);
    for (int32_t p : {11, -12, 13, -14, 15, -16}) data.writeInt32(p);
    for (int32_t v : {21, 22, 23, 24}) data.writeInt32(v);
    data.writeFloat(2.5f);
    EXPECT_EQ(call(3, data, &reply), NO_ERROR);
    EXPECT_EQ(reply.dataSize(), 0u);
    auto calls = orvhost::qelvo::framepos_calls();
    ASSERT_EQ(calls.size(), 1u);
    qelvo_framepos expected = {{11, -12, 13, -14, 15, -16}};
    EXPECT_EQ(calls[0].record, bytes_of(expected));
    expect_scalars(calls[0], 21, 22, 23, 24, 2.5f);
}

TEST_F(DspServiceTest, AudioPositionComesBackAsThreeIntsAndTwoFloats) {
    // Sets the five values qelvo_out_audiopos hands back on the next call.
    orvhost::qelvo::set_audiopos(1, -2, 3, 4.5f, -6.25f);
    Parcel data, reply;
    data.writeInt32(0);
    for (int32_t v : {31, 32, 33, 34}) data.writeInt32(v);
    data.writeFloat(-1.0f);
    EXPECT_EQ(call(4, data, &reply), NO_ERROR);
    // 20 bytes: three ints and two floats of 4 bytes each.
    EXPECT_EQ(reply.dataSize(), 20u);
    EXPECT_EQ(reply.readInt32(), 1);
    EXPECT_EQ(reply.readInt32(), -2);
    EXPECT_EQ(reply.readInt32(), 3);
    EXPECT_EQ(reply.readFloat(), 4.5f);
    EXPECT_EQ(reply.readFloat(), -6.25f);
    auto calls = orvhost::qelvo::audiopos_calls();
    ASSERT_EQ(calls.size(), 1u);
    expect_scalars(calls[0], 31, 32, 33, 34, -1.0f);
    // An empty request still gets the five values.
    Parcel empty, reply2;
    // With nothing to read, the scalars come out as zeros, yet the reply still holds five values.
    EXPECT_EQ(call(4, empty, &reply2), NO_ERROR);
    EXPECT_EQ(reply2.dataSize(), 20u);
}

// Codes 5, 1000 and LAST_CALL_TRANSACTION fall through to BBinder and come back
// UNKNOWN_TRANSACTION. Ping, dump and interface succeed.
TEST_F(DspServiceTest, OtherCodesAreBBindersBusiness) {
    struct Case {
        uint32_t code;
        status_t status;
    } cases[] = {
            {5, UNKNOWN_TRANSACTION},
            {1000, UNKNOWN_TRANSACTION},
            {IBinder::LAST_CALL_TRANSACTION, UNKNOWN_TRANSACTION},
            {IBinder::PING_TRANSACTION, NO_ERROR},
            {IBinder::DUMP_TRANSACTION, NO_ERROR},
            {IBinder::INTERFACE_TRANSACTION, NO_ERROR},
    };
    for (const Case &c : cases) {
        Parcel data, reply;
        data.writeInt32(1);
        data.writeInt32(2);
        EXPECT_EQ(call(c.code, data, &reply), c.status) << c.code;
        if (c.code == IBinder::INTERFACE_TRANSACTION) {
            // No descriptor of its own.
            EXPECT_EQ(reply.readString16().size(), 0u);
        }
    }
    EXPECT_EQ(service_->getInterfaceDescriptor().size(), 0u);
    EXPECT_TRUE(orvhost::qelvo::journal().empty());
}

// Each extra object takes the key and releases it while the fixture's object still holds it, so
// the key outlives every one of them.
TEST_F(DspServiceTest, ObjectsComeAndGoFreely) {
    for (int i = 0; i < 3; ++i) {
        sp<DspService> extra = new DspService();
        Parcel data, reply;
        data.writeInt32(0);
        data.writeInt32(i);
        EXPECT_EQ(extra->transact(0, data, &reply), NO_ERROR);
        EXPECT_EQ(reply.readInt32(), 100 + i);
    }
}

// The service thread as dspstub_init starts it, and a client that finds the
// service by name and calls it through the binder pool.
TEST_F(DspServiceTest, ServiceThreadRegistersOnTheVendorBinder) {
    pthread_t thread;
    // The status 3 passed here must appear in the first log line as ret=3.
    ASSERT_EQ(pthread_create(&thread, nullptr, createAudio, dsp_status_arg(3)), 0);
    // Waits up to 10 s for the thread to reach the log line printed just before it registers.
    ASSERT_TRUE(orvhost::logcapture::wait_for("orv_dsp", "qti_audio_server service is added\n", 1, 10000ms));

    sp<IBinder> binder = defaultServiceManager()->getService(String16(kDspServiceName));
    ASSERT_NE(binder, nullptr);
    EXPECT_EQ(ProcessState::self()->getDriverName(), String8("/dev/vndbinder"));
    auto names = defaultServiceManager()->listServices(IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT);
    EXPECT_NE(std::find(names.begin(), names.end(), String16(kDspServiceName)), names.end());

    Parcel data, reply;
    data.writeInt32(0);
    data.writeInt32(5);
    EXPECT_EQ(binder->transact(0, data, &reply), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), 105);
    orvhost::qelvo::set_audiopos(7, 8, 9, 1.0f, 2.0f);
    Parcel position, answer;
    EXPECT_EQ(binder->transact(4, position, &answer), NO_ERROR);
    EXPECT_EQ(answer.readInt32(), 7);
    // An unknown code gets UNKNOWN_TRANSACTION through the binder as well.
    EXPECT_EQ(binder->transact(77, data, &reply), UNKNOWN_TRANSACTION);
    binder.clear();

    // Leaving the pool is the thread's only way out.
    ASSERT_TRUE(orvhost::binder_leave_thread_pool());
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 10;
    // Starts as a non-null value, so the nullptr check below shows the thread itself returned
    // nullptr.
    void *result = &result;
    // The absolute deadline is 10 s ahead on CLOCK_REALTIME, the clock pthread_timedjoin_np
    // measures against.
    ASSERT_EQ(pthread_timedjoin_np(thread, &result, &until), 0);
    EXPECT_EQ(result, nullptr);

    std::vector<std::string> lines;
    for (const auto &l : orvhost::logcapture::lines()) {
        if (l.tag == "orv_dsp") lines.push_back(l.msg);
    }
    // Exactly three lines, in order: the processor count with ret=3, the registration and the
    // join.
    EXPECT_THAT(lines, ElementsAre("system has " + std::to_string(sysconf(_SC_NPROCESSORS_CONF)) +
                                           " processor(s)---ret=3.\n",
                                   "qti_audio_server service is added\n",
                                   "qti_audio_server service thread joined\n"));
}

}  // namespace
}  // namespace android

// BBinder on its own: the standard codes, attached objects, what a local
// object answers. Calls go straight to the object (no service manager).
#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>

#include <atomic>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace android {
namespace {

using Bytes = std::vector<uint8_t>;

// Counts how often transact reaches onTransact, which shows which codes BBinder answers before
// dispatching.
class CountingBinder : public BBinder {
public:
    std::atomic<int> onTransactCalls{0};

protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        ++onTransactCalls;
        return BBinder::onTransact(code, data, reply, flags);
    }
};

// Overrides only the descriptor, so the reply to INTERFACE_TRANSACTION can be checked against a
// known string.
class DescribedBinder : public BBinder {
public:
    const String16 &getInterfaceDescriptor() const override { return mDescriptor; }

private:
    const String16 mDescriptor{"orv.test.IDescribed"};
};

// One table row: the code to send, the expected status, whether onTransact runs, and the exact
// reply bytes.
struct CodeCase {
    const char *name;
    uint32_t code;
    status_t status;
    bool reachesOnTransact;
    Bytes reply;
};

// Lets gtest show a failing case by its name instead of by raw bytes.
void PrintTo(const CodeCase &c, std::ostream *os) { *os << c.name; }

// Only ping skips onTransact. Code 0 and codes above LAST_CALL_TRANSACTION fail with
// UNKNOWN_TRANSACTION, the same as user codes in range.
const CodeCase kCodes[] = {
    {"ping", IBinder::PING_TRANSACTION, NO_ERROR, false, {}},
    // An empty String16: length 0, a 16-bit NUL, padding.
    {"interface", IBinder::INTERFACE_TRANSACTION, NO_ERROR, true, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"dump", IBinder::DUMP_TRANSACTION, NO_ERROR, true, {}},
    {"shell_command", IBinder::SHELL_COMMAND_TRANSACTION, NO_ERROR, true, {}},
    {"sysprops", IBinder::SYSPROPS_TRANSACTION, NO_ERROR, true, {}},
    {"zero", 0, UNKNOWN_TRANSACTION, true, {}},
    {"first_call", IBinder::FIRST_CALL_TRANSACTION, UNKNOWN_TRANSACTION, true, {}},
    {"five", 5, UNKNOWN_TRANSACTION, true, {}},
    {"last_call", IBinder::LAST_CALL_TRANSACTION, UNKNOWN_TRANSACTION, true, {}},
    {"above_last_call", IBinder::LAST_CALL_TRANSACTION + 1, UNKNOWN_TRANSACTION, true, {}},
};

class BBinderCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(BBinderCodes, PlainBinderAnswers) {
    const CodeCase &c = GetParam();
    sp<CountingBinder> b = new CountingBinder();
    Parcel data;
    Parcel reply;
    EXPECT_EQ(c.status, b->transact(c.code, data, &reply));
    EXPECT_EQ(c.reachesOnTransact ? 1 : 0, b->onTransactCalls.load());
    EXPECT_EQ(c.reply, Bytes(reply.data(), reply.data() + reply.dataSize()));
    // The reply is rewound to position 0 after every code, even an empty reply, so a caller can
    // read it at once.
    EXPECT_EQ(0u, reply.dataPosition());

    // The same without a reply parcel (a oneway call) must not crash.
    EXPECT_EQ(c.status, b->transact(c.code, data, nullptr, IBinder::FLAG_ONEWAY));
}

// Each case's name becomes its test suffix, so the names in kCodes must be unique and valid as
// identifiers.
INSTANTIATE_TEST_SUITE_P(Codes, BBinderCodes, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<CodeCase> &info) { return std::string(info.param.name); });

TEST(BBinder, CodesArePackedCharacters) {
    auto pack = [](const char *s) {
        // For example, "_PNG" packs as 0x5F, 0x50, 0x4E, 0x47 from high byte to low, which gives
        // 0x5F504E47.
        return static_cast<uint32_t>((s[0] << 24) | (s[1] << 16) | (s[2] << 8) | s[3]);
    };
    EXPECT_EQ(pack("_PNG"), static_cast<uint32_t>(IBinder::PING_TRANSACTION));
    EXPECT_EQ(pack("_DMP"), static_cast<uint32_t>(IBinder::DUMP_TRANSACTION));
    EXPECT_EQ(pack("_CMD"), static_cast<uint32_t>(IBinder::SHELL_COMMAND_TRANSACTION));
    EXPECT_EQ(pack("_NTF"), static_cast<uint32_t>(IBinder::INTERFACE_TRANSACTION));
    EXPECT_EQ(pack("_SPR"), static_cast<uint32_t>(IBinder::SYSPROPS_TRANSACTION));
}

TEST(BBinder, InterfaceQueryWritesTheDescriptor) {
    sp<DescribedBinder> b = new DescribedBinder();
    Parcel data;
    Parcel reply;
    ASSERT_EQ(NO_ERROR, b->transact(IBinder::INTERFACE_TRANSACTION, data, &reply));
    EXPECT_EQ(String16("orv.test.IDescribed"), reply.readString16());
}

TEST(BBinder, ReadsFromTheStartWhateverThePosition) {
    class Echo : public BBinder {
    protected:
        status_t onTransact(uint32_t, const Parcel &data, Parcel *reply, uint32_t) override {
            return reply->writeInt32(data.readInt32());
        }
    };
    sp<Echo> b = new Echo();
    Parcel data;
    // Passes only if transact rewinds the data before onTransact reads it. Without that, readInt32
    // would read past the end and not return 77.
    data.writeInt32(77);  // position now at the end
    Parcel reply;
    ASSERT_EQ(NO_ERROR, b->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    EXPECT_EQ(0u, reply.dataPosition());
    EXPECT_EQ(77, reply.readInt32());
}

TEST(BBinder, DumpWithLyingArgumentCountEnds) {
    sp<BBinder> b = new BBinder();
    Parcel data;
    data.writeInt32(-1);         // fd
    // The count claims far more strings than follow. The test passes only if the dump returns
    // NO_ERROR and does not hang or crash.
    data.writeInt32(INT32_MAX);  // argc
    data.writeString16(String16("-a"));
    data.write("\x01\x02", 2);
    EXPECT_EQ(NO_ERROR, b->transact(IBinder::DUMP_TRANSACTION, data, nullptr));
}

TEST(BBinder, LocalObjectFacts) {
    sp<BBinder> b = new BBinder();
    EXPECT_EQ(b.get(), b->localBinder());
    EXPECT_EQ(nullptr, b->remoteBinder());
    EXPECT_TRUE(b->isBinderAlive());
    EXPECT_EQ(NO_ERROR, b->pingBinder());
    // A plain BBinder has an empty descriptor. queryLocalInterface comes from the IBinder base,
    // which returns null.
    EXPECT_EQ(0u, b->getInterfaceDescriptor().size());
    EXPECT_TRUE(b->queryLocalInterface(String16("x")) == nullptr);

    class Recipient : public IBinder::DeathRecipient {
        void binderDied(const wp<IBinder> &) override {}
    };
    sp<Recipient> r = new Recipient();
    // A local object has no process death to report, so linking and unlinking are both refused.
    EXPECT_EQ(INVALID_OPERATION, b->linkToDeath(r));
    EXPECT_EQ(INVALID_OPERATION, b->unlinkToDeath(r));
}

TEST(BBinder, AttachedObjectsAreCleanedUpOnce) {
    static int cleanups;
    static void *lastObject;
    cleanups = 0;
    lastObject = nullptr;
    // A lambda with no captures converts to object_cleanup_func, which is why the results go
    // through statics.
    auto cleanup = [](const void *, void *obj, void *) {
        ++cleanups;
        lastObject = obj;
    };
    int first = 1;
    int second = 2;
    int kept = 3;
    const void *id = &first;
    {
        sp<BBinder> b = new BBinder();
        b->attachObject(id, &first, nullptr, cleanup);
        // A second attach under an existing id is ignored, so &second is never handed to the
        // cleanup.
        b->attachObject(id, &second, nullptr, cleanup);  // already there: ignored
        EXPECT_EQ(&first, b->findObject(id));
        b->attachObject(&kept, &kept, nullptr, nullptr);
        // After detachObject the entry is gone. No cleanup function was given for it, so the count
        // stays at 0.
        b->detachObject(&kept);
        EXPECT_EQ(nullptr, b->findObject(&kept));
        EXPECT_EQ(0, cleanups);
    }
    // The cleanup runs exactly once, when b is destroyed at the end of the block, and only for the
    // first object.
    EXPECT_EQ(1, cleanups);
    EXPECT_EQ(&first, lastObject);
}

}  // namespace
}  // namespace android

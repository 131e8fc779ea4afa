// The process's binder state, the service manager and calls carried through
// the binder pool.
#include <binder/Binder.h>
#include <binder/BpBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <orvhost/binder.h>
#include <orvhost/logcapture.h>

namespace android {
namespace {

using namespace std::chrono_literals;

// Every ProcessState init in these tests names this device; later inits with the same name return
// the state the suite opened.
constexpr const char *kDriver = "/dev/vndbinder";

// A one-shot signal with bounded waits.
class Gate {
public:
    // The flag is set under the lock before notifying, so a waiter that arrives after open still
    // sees it; opening twice does nothing more.
    void open() {
        std::lock_guard<std::mutex> lk(mLock);
        mOpen = true;
        mCond.notify_all();
    }
    // Gives false if the gate stays shut for the whole timeout, so a stuck handler fails the test
    // instead of hanging it; the predicate also covers an open that came before the wait.
    bool wait(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock<std::mutex> lk(mLock);
        return mCond.wait_for(lk, timeout, [this] { return mOpen; });
    }
    bool isOpen() {
        std::lock_guard<std::mutex> lk(mLock);
        return mOpen;
    }

private:
    std::mutex mLock;
    std::condition_variable mCond;
    bool mOpen = false;
};

// Where and how a call was served.
struct Served {
    std::thread::id thread;
    bool onPool = false;
    // The pid IPCThreadState reports as the caller while the handler runs.
    pid_t callingPid = 0;
};

class FnService : public BBinder {
public:
    using Fn = std::function<status_t(uint32_t, const Parcel &, Parcel *, uint32_t)>;
    explicit FnService(Fn fn) : mFn(std::move(fn)) {}

    // Called inside a handler, so it records the thread that serves the call and that call's
    // caller.
    static Served here() {
        return Served{std::this_thread::get_id(), orvhost::binder_is_pool_thread(),
                      IPCThreadState::self()->getCallingPid()};
    }

protected:
    status_t onTransact(uint32_t code, const Parcel &data, Parcel *reply, uint32_t flags) override {
        // Codes above LAST_CALL_TRANSACTION (ping, interface and dump queries) get BBinder's own
        // handling; only user codes reach mFn.
        if (code > LAST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        return mFn(code, data, reply, flags);
    }

private:
    Fn mFn;
};

class BinderProcess : public ::testing::Test {
protected:
    // Runs once per test process, before any test, so each test finds the process already on
    // kDriver.
    static void SetUpTestSuite() { ProcessState::initWithDriver(kDriver); }

    void SetUp() override {
        // A short getService wait keeps lookups of absent names fast; TearDown puts back 5000ms.
        orvhost::binder_set_get_service_wait(200ms);
        // Holds only if the previous test's TearDown made its pool leave.
        ASSERT_EQ(0u, orvhost::binder_pool_threads());
    }

    void TearDown() override {
        // Makes the pool leave and restores the thread count and wait, so the next test's SetUp
        // check holds even after a test lowered the count.
        EXPECT_TRUE(orvhost::binder_leave_thread_pool());
        ProcessState::self()->setThreadPoolMaxThreadCount(15);
        orvhost::binder_set_get_service_wait(5000ms);
    }

    // A name of this test's own, so tests in one process do not meet.
    static String16 name(const char *suffix = "") {
        // For example "orv.test.LookupGivesAHandleAndListsByPriority.critical".
        std::string n = std::string("orv.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                        suffix;
        return String16(n.c_str());
    }

    // Returns what the lookup gives back, a remote handle rather than service itself; a failed add
    // is reported but the lookup still runs.
    static sp<IBinder> publish(const sp<IBinder> &service, const String16 &n = name()) {
        EXPECT_EQ(NO_ERROR, defaultServiceManager()->addService(n, service));
        return defaultServiceManager()->checkService(n);
    }
};

TEST_F(BinderProcess, DriverIsRecordedAndInitIsRepeatable) {
    sp<ProcessState> ps = ProcessState::self();
    EXPECT_STREQ(kDriver, ps->getDriverName().string());
    // Repeating the init with the same driver returns the existing state instead of failing.
    EXPECT_EQ(ps.get(), ProcessState::initWithDriver(kDriver).get());
    EXPECT_EQ(ps.get(), IPCThreadState::self()->process().get());
}

TEST_F(BinderProcess, SecondInitWithAnotherDriverIsFatal) {
    // The threadsafe style reruns this test in a child process, where the suite setup has already
    // opened kDriver, so the second driver is refused there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ProcessState::initWithDriver("/dev/binder"), "ProcessState was already initialized");
}

// A plain TEST outside the fixture, so no suite setup has opened a driver before the misspelt path
// is tried.
TEST(ProcessStateDeath, UnknownDriverIsFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style runs this test alone in a fresh child process.
    EXPECT_DEATH(ProcessState::initWithDriver("/dev/vndbindr"), "could not be opened");
}

TEST_F(BinderProcess, RegistrationRefusesWhatTheDeviceRefuses) {
    sp<IServiceManager> sm = defaultServiceManager();
    // 127 characters is the longest name accepted; 128 is refused.
    const std::string longest(127, 'n');
    const std::string tooLong(128, 'n');
    struct Case {
        String16 n;
        sp<IBinder> svc;
        status_t status;
    } cases[] = {
        {String16(), new BBinder(), PERMISSION_DENIED},
        {String16(tooLong.c_str()), new BBinder(), PERMISSION_DENIED},
        {name(".null"), nullptr, PERMISSION_DENIED},
        {String16(longest.c_str()), new BBinder(), NO_ERROR},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.status, sm->addService(c.n, c.svc));
        // A refused registration must also leave nothing to find under that name.
        EXPECT_EQ(c.status == NO_ERROR, sm->checkService(c.n) != nullptr);
    }
}

TEST_F(BinderProcess, LookupGivesAHandleAndListsByPriority) {
    sp<IServiceManager> sm = defaultServiceManager();
    sp<BBinder> svc = new BBinder();
    // The extra arguments are allowIsolated and the dump priority used by listServices.
    ASSERT_EQ(NO_ERROR, sm->addService(name(), svc, false, IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT));
    ASSERT_EQ(NO_ERROR, sm->addService(name(".critical"), new BBinder(), false,
                                       IServiceManager::DUMP_FLAG_PRIORITY_CRITICAL));

    sp<IBinder> handle = sm->checkService(name());
    ASSERT_TRUE(handle != nullptr);
    EXPECT_NE(nullptr, handle->remoteBinder());
    EXPECT_EQ(nullptr, handle->localBinder());
    EXPECT_EQ(handle.get(), sm->getService(name()).get());  // one handle per object

    // True when n is among the names listServices gives for that priority mask.
    auto listed = [&](int flags, const String16 &n) {
        for (const String16 &s : sm->listServices(flags))
            if (s == n) return true;
        return false;
    };
    EXPECT_TRUE(listed(IServiceManager::DUMP_FLAG_PRIORITY_ALL, name()));
    EXPECT_TRUE(listed(IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT, name()));
    // The critical service appears only under its own priority, not under DEFAULT.
    EXPECT_FALSE(listed(IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT, name(".critical")));
    EXPECT_TRUE(listed(IServiceManager::DUMP_FLAG_PRIORITY_CRITICAL, name(".critical")));

    // The service manager keeps the object alive.
    const int32_t before = svc->getStrongCount();
    // Above 1 because svc itself holds one reference and the service manager another.
    EXPECT_GT(before, 1);
}

TEST_F(BinderProcess, MissingServiceWaitsThenGivesNull) {
    sp<IServiceManager> sm = defaultServiceManager();
    // checkService answers at once without waiting; getService below waits the 200ms from SetUp.
    EXPECT_TRUE(sm->checkService(name()) == nullptr);
    orvhost::logcapture::begin();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sm->getService(name()) == nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_EQ(1u, orvhost::logcapture::count("ServiceManager", "Waiting for service 'orv.test."));
    EXPECT_EQ(1u, orvhost::logcapture::count("ServiceManager", "didn't start. Returning NULL"));
    orvhost::logcapture::end();
}

TEST_F(BinderProcess, GetServiceReturnsOnceTheServiceIsAdded) {
    // The long wait keeps the waiter blocked until the add below.
    orvhost::binder_set_get_service_wait(5000ms);
    orvhost::logcapture::begin();
    sp<IBinder> found;
    std::thread waiter([&] { found = defaultServiceManager()->getService(name()); });
    // Seeing the log line means the waiter is already inside getService's wait, so the add must
    // wake it rather than be found by a later lookup.
    ASSERT_TRUE(orvhost::logcapture::wait_for("ServiceManager", "Waiting for service", 1, 5s));
    const auto start = std::chrono::steady_clock::now();
    defaultServiceManager()->addService(name(), new BBinder());
    waiter.join();
    // Well under the 5s wait, so the add woke the waiter before its time ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_TRUE(found != nullptr);
    orvhost::logcapture::end();
}

TEST_F(BinderProcess, ReplacedServiceAnswersFromTheNewObject) {
    auto answering = [](int32_t v) {
        return new FnService([v](uint32_t, const Parcel &, Parcel *reply, uint32_t) { return reply->writeInt32(v); });
    };
    // Both registrations use the same name; the second replaces the first, so the handle reaches
    // the object answering 2.
    publish(answering(1));
    sp<IBinder> handle = publish(answering(2));
    Parcel data;
    Parcel reply;
    ASSERT_EQ(NO_ERROR, handle->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    EXPECT_EQ(2, reply.readInt32());
}

// No pool is started and SetUp checked there are no pool threads, so the call runs inline: 9 in,
// 10 out.
TEST_F(BinderProcess, WithoutPoolTheCallRunsOnTheCallersThread) {
    Served served;
    sp<IBinder> handle = publish(new FnService([&](uint32_t, const Parcel &data, Parcel *reply, uint32_t) {
        served = FnService::here();
        return reply->writeInt32(data.readInt32() + 1);
    }));
    Parcel data;
    data.writeInt32(9);
    Parcel reply;
    ASSERT_EQ(NO_ERROR, handle->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    EXPECT_EQ(10, reply.readInt32());
    EXPECT_EQ(std::this_thread::get_id(), served.thread);
    EXPECT_FALSE(served.onPool);
}

TEST_F(BinderProcess, PoolThreadServesWhileTheCallerWaits) {
    Gate entered;
    Gate release;
    Served served;
    sp<IBinder> handle = publish(new FnService([&](uint32_t, const Parcel &data, Parcel *reply, uint32_t) {
        served = FnService::here();
        entered.open();
        // Holds the only call on its pool thread until the main thread opens release.
        release.wait();
        return reply->writeInt32(data.readInt32() + 1);
    }));
    ProcessState::self()->startThreadPool();

    std::atomic<bool> returned{false};
    status_t status = UNKNOWN_ERROR;
    Parcel reply;
    // After the call the reply holds only the handler's 42: size 4, position 0.
    reply.writeInt32(-99);  // a reply replaces what was there
    Parcel data;
    data.writeInt32(41);
    std::thread::id callerId;
    std::thread caller([&] {
        callerId = std::this_thread::get_id();
        status = handle->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply);
        returned = true;
    });
    // The handler has started, so the caller's transact must still be blocked.
    ASSERT_TRUE(entered.wait());
    EXPECT_FALSE(returned.load());  // the handler holds the call: the caller must still wait
    release.open();
    caller.join();

    EXPECT_EQ(NO_ERROR, status);
    EXPECT_EQ(4u, reply.dataSize());
    EXPECT_EQ(0u, reply.dataPosition());
    EXPECT_EQ(42, reply.readInt32());
    EXPECT_EQ(4u, data.dataPosition());  // the caller's data is not read in place
    EXPECT_TRUE(served.onPool);
    EXPECT_NE(callerId, served.thread);
    // submit passes this process's own pid as the caller.
    EXPECT_EQ(getpid(), served.callingPid);
}

TEST_F(BinderProcess, OnewayReturnsAtOnceAndArrivesInOrder) {
    constexpr int kCalls = 200;
    Gate release;
    Gate allIn;
    std::mutex lock;
    std::vector<int32_t> seen;
    bool allOnPool = true;
    sp<IBinder> handle = publish(new FnService([&](uint32_t, const Parcel &data, Parcel *reply, uint32_t flags) {
        EXPECT_TRUE(flags & IBinder::FLAG_ONEWAY);
        const int32_t seq = data.readInt32();
        // The call with seq 0 blocks, so all 199 later calls must wait behind it: oneway calls to
        // one object run one at a time.
        if (seq == 0) release.wait();
        std::lock_guard<std::mutex> lk(lock);
        allOnPool = allOnPool && orvhost::binder_is_pool_thread();
        seen.push_back(seq);
        // The 200th call opens allIn.
        if (seen.size() == kCalls) allIn.open();
        return reply->writeInt32(seq);
    }));
    ProcessState::self()->startThreadPool();

    Parcel reply;
    reply.writeInt32(-1);
    for (int32_t i = 0; i < kCalls; ++i) {
        Parcel data;
        data.writeInt32(i);
        // Each call returns NO_ERROR at once even though seq 0 is still blocked.
        ASSERT_EQ(NO_ERROR, handle->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply, IBinder::FLAG_ONEWAY));
    }
    // Every call returned while the first one is still held.
    EXPECT_FALSE(allIn.isOpen());
    release.open();
    ASSERT_TRUE(allIn.wait());

    std::lock_guard<std::mutex> lk(lock);
    for (int32_t i = 0; i < kCalls; ++i) ASSERT_EQ(i, seen[i]) << "oneway calls overtook each other";
    EXPECT_TRUE(allOnPool);
    // A oneway call leaves the reply alone.
    EXPECT_EQ(4u, reply.dataSize());
    // The -1 written before the loop is still there: no oneway call touched the reply.
    reply.setDataPosition(0);
    EXPECT_EQ(-1, reply.readInt32());
}

TEST_F(BinderProcess, BusyPoolGrowsSoCallsRunAtOnce) {
    std::mutex lock;
    std::condition_variable cond;
    int inside = 0;
    sp<IBinder> handle = publish(new FnService([&](uint32_t, const Parcel &, Parcel *reply, uint32_t) {
        std::unique_lock<std::mutex> lk(lock);
        ++inside;
        cond.notify_all();
        // Both calls must be inside together: one pool thread alone would time out.
        const bool together = cond.wait_for(lk, 5s, [&] { return inside >= 2; });
        return reply->writeInt32(together ? 1 : 0);
    }));
    ProcessState::self()->startThreadPool();

    int32_t results[2] = {};
    std::thread callers[2];
    for (int i = 0; i < 2; ++i) {
        callers[i] = std::thread([&, i] {
            Parcel data;
            Parcel reply;
            EXPECT_EQ(NO_ERROR, handle->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
            results[i] = reply.readInt32();
        });
    }
    for (auto &t : callers) t.join();
    EXPECT_EQ(1, results[0]);
    EXPECT_EQ(1, results[1]);
}

TEST_F(BinderProcess, NestedCallFromAFullPoolDoesNotDeadlock) {
    // Only the first pool thread may run, so the inner call has no free thread to be queued to.
    ProcessState::self()->setThreadPoolMaxThreadCount(0);  // the first pool thread only
    Served inner;
    sp<IBinder> innerHandle = publish(new FnService([&](uint32_t, const Parcel &, Parcel *reply, uint32_t) {
        inner = FnService::here();
        return reply->writeInt32(5);
    }), name(".inner"));
    Served outer;
    sp<IBinder> outerHandle = publish(new FnService([&](uint32_t, const Parcel &, Parcel *reply, uint32_t) {
        outer = FnService::here();
        Parcel d;
        Parcel r;
        // Made from the pool thread, this two-way call runs inline on that same thread instead of
        // waiting for a pool thread that is busy with it.
        status_t err = innerHandle->transact(IBinder::FIRST_CALL_TRANSACTION, d, &r);
        if (err != NO_ERROR) return err;
        return reply->writeInt32(r.readInt32() + 1);
    }));
    ProcessState::self()->startThreadPool();

    Parcel data;
    Parcel reply;
    ASSERT_EQ(NO_ERROR, outerHandle->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    // The inner handler gives 5 and the outer adds 1.
    EXPECT_EQ(6, reply.readInt32());
    EXPECT_TRUE(outer.onPool);
    EXPECT_TRUE(inner.onPool);
    EXPECT_EQ(outer.thread, inner.thread);
}

TEST_F(BinderProcess, ServiceThreadJoinsThePoolAndServesUntilItLeaves) {
    // The shape of a service's own thread: init, pool, register, join.
    std::atomic<bool> left{false};
    const String16 serviceName = name();
    std::thread serviceThread([&] {
        // Mirrors a service's main: the second init with the same driver returns the existing
        // state.
        ProcessState::initWithDriver(kDriver);
        ProcessState::self()->startThreadPool();
        sp<FnService> svc = new FnService([](uint32_t code, const Parcel &data, Parcel *reply, uint32_t) {
            data.readInt32();  // skip
            // The code is added to the value: transact(100) with 5 gives 105, with -100 gives 0.
            return reply->writeInt32(data.readInt32() + static_cast<int32_t>(code));
        });
        defaultServiceManager()->addService(serviceName, svc, false, IServiceManager::DUMP_FLAG_PRIORITY_DEFAULT);
        // Only the service manager's reference keeps the object alive after this.
        svc.clear();  // the service manager keeps it
        // This thread serves as a main pool thread until binder_leave_thread_pool makes it return.
        IPCThreadState::self()->joinThreadPool(true);
        left = true;
    });

    // The service thread may register only after this lookup has started waiting.
    orvhost::binder_set_get_service_wait(5000ms);
    sp<IBinder> handle = defaultServiceManager()->getService(serviceName);
    ASSERT_TRUE(handle != nullptr);
    for (int32_t v : {5, -100, 0}) {
        Parcel data;
        data.writeInt32(0);
        data.writeInt32(v);
        Parcel reply;
        ASSERT_EQ(NO_ERROR, handle->transact(100, data, &reply));
        EXPECT_EQ(v + 100, reply.readInt32());
    }
    EXPECT_FALSE(left.load());
    // Makes the pool leave, which lets joinThreadPool return and sets left.
    EXPECT_TRUE(orvhost::binder_leave_thread_pool());
    serviceThread.join();
    EXPECT_TRUE(left.load());
}

TEST_F(BinderProcess, StandardCodesThroughTheHandle) {
    // Overrides only the descriptor: ping, dump and the descriptor query are system codes that
    // BBinder answers itself, while a user code reaches no handler.
    class Described : public BBinder {
    public:
        const String16 &getInterfaceDescriptor() const override { return mDescriptor; }

    private:
        const String16 mDescriptor{"orv.test.IHandle"};
    };
    sp<IBinder> handle = publish(new Described());
    ProcessState::self()->startThreadPool();
    EXPECT_EQ(String16("orv.test.IHandle"), handle->getInterfaceDescriptor());
    EXPECT_EQ(NO_ERROR, handle->pingBinder());
    Vector<String16> args;
    args.add(String16("-a"));
    EXPECT_EQ(NO_ERROR, handle->dump(-1, args));
    Parcel data;
    Parcel reply;
    // With no onTransact override, a user code goes unanswered.
    EXPECT_EQ(UNKNOWN_TRANSACTION, handle->transact(IBinder::FIRST_CALL_TRANSACTION, data, &reply));
    EXPECT_TRUE(handle->isBinderAlive());
}

}  // namespace
}  // namespace android

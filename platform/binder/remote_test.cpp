// Binder between processes: a serving process (binder_peer) under the test's
// host root, called from this one through the service manager's folder.
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <orvhost/binder.h>
#include <orvhost/hostroot.h>
#include <orvhost/scoped_root.h>

// Passed to posix_spawn, so the peer runs with this process's environment.
extern char **environ;

namespace {

using namespace android;
using namespace std::chrono_literals;

// Codes the peer serves, as the tests use them: WHO answers caller pid, caller uid, then the
// peer's pid; ECHO returns the bytes; SLEEP takes a duration; RECORD stores an int from a oneway
// call; RECORDED returns the count, then the stored ints; CRASH ends the peer during the call.
enum { WHO = 1, ECHO = 2, SLEEP = 3, RECORD = 4, RECORDED = 5, CRASH = 6 };

// One binder_peer child, killed and reaped at the end.
class Peer {
public:
    // Spawns binder_peer with the name as its argument and its stdout on a pipe, then blocks until
    // the peer writes "ready". A failed spawn, or a peer that exits first, gives EOF, so ready()
    // stays false. mName is the name the tests look up.
    explicit Peer(const std::string &name) : mName("peer." + name) {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        std::string bin = BINDER_PEER_PATH;
        char *argv[] = {&bin[0], const_cast<char *>(name.c_str()), nullptr};
        if (posix_spawn(&mPid, bin.c_str(), &fa, nullptr, argv, environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // The parent's write end must be closed, or the read below would never see EOF from a peer
        // that died without writing.
        close(out[1]);
        char buf[16] = {};
        const ssize_t n = read(out[0], buf, sizeof(buf) - 1);  // "ready" once registered
        close(out[0]);
        mReady = n > 0 && strncmp(buf, "ready", 5) == 0;
    }
    ~Peer() { kill(); }

    bool ready() const { return mReady; }
    pid_t pid() const { return mPid; }
    const std::string &name() const { return mName; }
    // SIGKILL gives the peer no chance to remove its service entry, which lets the tests check
    // that a stale entry is ignored; waitpid reaps the child.
    void kill() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }

private:
    std::string mName;
    pid_t mPid = -1;
    bool mReady = false;
};

class BinderRemote : public ::testing::Test {
protected:
    // Every test uses /dev/vndbinder, whose service folder, sim/binder/vndbinder under the host
    // root, RawClient and the last test read directly.
    static void SetUpTestSuite() { ProcessState::initWithDriver("/dev/vndbinder"); }

    // A short service wait keeps the missing-service test quick; the reply timeout is reset for
    // each test because ReplyTimeout lowers it.
    void SetUp() override {
        orvhost::binder_set_get_service_wait(200ms);
        orvhost::binder_set_reply_timeout(10s);
    }

    sp<IBinder> lookup(const std::string &name) {
        return defaultServiceManager()->checkService(String16(name.c_str()));
    }

    orvhost::ScopedHostRoot mRoot;
};

TEST_F(BinderRemote, CallsCarryBytesAndTheCallersIdentity) {
    Peer peer("calls");
    ASSERT_TRUE(peer.ready());
    sp<IBinder> svc = lookup(peer.name());
    ASSERT_NE(svc, nullptr);
    EXPECT_NE(svc->remoteBinder(), nullptr);
    EXPECT_TRUE(svc->isBinderAlive());
    EXPECT_EQ(svc->pingBinder(), NO_ERROR);
    EXPECT_EQ(svc->getInterfaceDescriptor().size(), 0u);

    Parcel data, reply;
    ASSERT_EQ(svc->transact(WHO, data, &reply), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), getpid());
    EXPECT_EQ(static_cast<uid_t>(reply.readInt32()), getuid());
    EXPECT_EQ(reply.readInt32(), peer.pid());

    // Bytes as they are, an odd size and a large parcel included.
    for (size_t size : {size_t(0), size_t(5), size_t(1804), size_t(512 * 1024)}) {
        Parcel in, out;
        std::vector<uint8_t> bytes(size);
        // The pattern differs from byte to byte, so a shifted or reordered echo fails the memcmp.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        in.setData(bytes.data(), bytes.size());
        ASSERT_EQ(svc->transact(ECHO, in, &out), NO_ERROR) << size;
        // For example 5 bytes come back as 8, and 1804 as 1804.
        ASSERT_EQ(out.dataSize(), (size + 3) & ~size_t(3));  // the echo's write pads
        if (size > 0) {
            EXPECT_EQ(memcmp(out.data(), bytes.data(), size), 0) << size;
        }
    }
    // The device's transaction buffer limit holds across processes too.
    Parcel huge, none;
    // 1 MiB is above kMaxTransactionData (1 MiB less 8192 bytes), so the calling side refuses it
    // before sending.
    std::vector<uint8_t> big(1024 * 1024);
    huge.setData(big.data(), big.size());
    EXPECT_EQ(svc->transact(ECHO, huge, &none), FAILED_TRANSACTION);

    Parcel unknown, r2;
    // The unknown code reaches the peer, and its status comes back in the reply frame.
    EXPECT_EQ(svc->transact(0x1234, unknown, &r2), UNKNOWN_TRANSACTION);

    Vector<String16> names = defaultServiceManager()->listServices();
    bool listed = false;
    // The list must include the other process's service, read from the folder.
    for (size_t i = 0; i < names.size(); ++i) listed = listed || names[i] == String16(peer.name().c_str());
    EXPECT_TRUE(listed);
}

TEST_F(BinderRemote, MissingServiceIsNull) {
    EXPECT_EQ(lookup("peer.nobody"), nullptr);
    EXPECT_EQ(defaultServiceManager()->getService(String16("peer.nobody")), nullptr);
}

TEST_F(BinderRemote, OnewayCallsArriveInOrder) {
    Peer peer("oneway");
    ASSERT_TRUE(peer.ready());
    sp<IBinder> svc = lookup(peer.name());
    ASSERT_NE(svc, nullptr);
    // 200 calls in a row on the one kept connection; only their order is checked.
    for (int32_t i = 0; i < 200; ++i) {
        Parcel d;
        d.writeInt32(i);
        ASSERT_EQ(svc->transact(RECORD, d, nullptr, IBinder::FLAG_ONEWAY), NO_ERROR);
    }
    // Oneway calls are queued on the serving side: wait until all ran.
    std::vector<int32_t> seen;
    // Polls with two-way calls until the peer has run all 200 or 5 s have passed.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        Parcel d, r;
        ASSERT_EQ(svc->transact(RECORDED, d, &r), NO_ERROR);
        seen.assign(static_cast<size_t>(r.readInt32()), 0);
        for (int32_t &v : seen) v = r.readInt32();
        if (seen.size() == 200) break;
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(seen.size(), 200u);
    for (int32_t i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

TEST_F(BinderRemote, ReplyTimeout) {
    Peer peer("slow");
    ASSERT_TRUE(peer.ready());
    sp<IBinder> svc = lookup(peer.name());
    ASSERT_NE(svc, nullptr);
    // Set after the lookup, so only the call below is cut short; the next test's SetUp restores 10
    // s.
    orvhost::binder_set_reply_timeout(100ms);
    Parcel d, r;
    d.writeInt32(3000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(svc->transact(SLEEP, d, &r), TIMED_OUT);
    // Fails if the call waited for the peer instead of giving up after the 100 ms timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
    // The process is alive: a slow call is not a death.
    EXPECT_TRUE(svc->isBinderAlive());
}

// Records each binderDied call's handle pointer and wakes waitFor. binderDied runs on the handle's
// watcher thread; the test reads died only after waitFor returns.
struct Obituaries : IBinder::DeathRecipient {
    void binderDied(const wp<IBinder> &who) override {
        std::lock_guard<std::mutex> lk(lock);
        died.push_back(who.unsafe_get());
        cond.notify_all();
    }
    bool waitFor(size_t n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lk(lock);
        return cond.wait_for(lk, timeout, [&] { return died.size() >= n; });
    }
    std::mutex lock;
    std::condition_variable cond;
    std::vector<IBinder *> died;
};

TEST_F(BinderRemote, KilledProcessGivesDeadObjectAndObituaries) {
    Peer peer("dies");
    ASSERT_TRUE(peer.ready());
    sp<IBinder> svc = lookup(peer.name());
    ASSERT_NE(svc, nullptr);
    sp<Obituaries> obit = new Obituaries();
    sp<Obituaries> unlinked = new Obituaries();
    ASSERT_EQ(svc->linkToDeath(obit), NO_ERROR);
    ASSERT_EQ(svc->linkToDeath(unlinked), NO_ERROR);
    // Linked, then unlinked, so its list must stay empty after the death.
    EXPECT_EQ(svc->unlinkToDeath(unlinked), NO_ERROR);

    // The handle's watch connection is open at this point; its close is the death notice.
    peer.kill();
    ASSERT_TRUE(obit->waitFor(1, 5s));
    EXPECT_EQ(obit->died[0], svc.get());
    EXPECT_TRUE(unlinked->died.empty());
    Parcel d, r;
    // Both call kinds now fail at once, because the handle is marked dead.
    EXPECT_EQ(svc->transact(WHO, d, &r), DEAD_OBJECT);
    EXPECT_EQ(svc->transact(RECORD, d, nullptr, IBinder::FLAG_ONEWAY), DEAD_OBJECT);
    EXPECT_FALSE(svc->isBinderAlive());
    EXPECT_EQ(svc->linkToDeath(obit), DEAD_OBJECT);
    // The stale entry is still on disk but its socket is gone, so the lookup gives nullptr.
    EXPECT_EQ(lookup(peer.name()), nullptr);
}

TEST_F(BinderRemote, ProcessDyingInTheCallGivesDeadObject) {
    Peer peer("crash");
    ASSERT_TRUE(peer.ready());
    sp<IBinder> svc = lookup(peer.name());
    ASSERT_NE(svc, nullptr);
    Parcel d, r;
    // The connection ends without a reply and the probe then fails, so the handle is marked dead
    // and the next call fails at once.
    EXPECT_EQ(svc->transact(CRASH, d, &r), DEAD_OBJECT);
    EXPECT_EQ(svc->transact(WHO, d, &r), DEAD_OBJECT);
}

// Raw frames straight to the serving process's socket, as a faulty or
// hostile client would send them.
class RawClient {
public:
    // Reads socket and object straight from the peer's service file, without lookupService and its
    // probe.
    explicit RawClient(const std::string &service) {
        std::ifstream in(orvhost::host_root() + "/sim/binder/vndbinder/" + service);
        std::string key, value;
        while (in >> key >> value) {
            if (key == "socket") mSocket = value;
            if (key == "object") mObject = static_cast<uint32_t>(std::stoul(value));
        }
    }
    // Builds the abstract address by hand, as abstractAddr does: a leading NUL, the name, and a
    // length with no trailing NUL.
    int connect() const {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path + 1, mSocket.data(), mSocket.size());
        const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + mSocket.size());
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), len) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    uint32_t object() const { return mObject; }

private:
    std::string mSocket;
    uint32_t mObject = 0;
};

// Builds a request header with the little-endian layout, then bodyBytes filler bytes, which may
// differ from the size the header claims.
std::vector<uint8_t> frame(uint32_t magic, uint32_t kind, uint32_t object, uint32_t code, uint32_t flags,
                           uint32_t size, size_t bodyBytes) {
    std::vector<uint8_t> f;
    for (uint32_t v : {magic, kind, object, code, flags, size}) {
        for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    f.resize(f.size() + bodyBytes, 0xab);
    return f;
}

TEST_F(BinderRemote, BadBytesAreRefusedAndTheServiceLivesOn) {
    Peer peer("raw");
    ASSERT_TRUE(peer.ready());
    RawClient raw(peer.name());
    // Same value as kRequestMagic in remote.h.
    const uint32_t kMagic = 0x4f525642;
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        status_t reply;  // 1: no reply, the connection just ends
    };
    // Each case uses a new connection, because every refused or short frame ends the connection it
    // came on.
    const Case cases[] = {
            {"empty", {}, 1},
            {"short header", {0x42, 0x56, 0x52}, 1},
            {"wrong magic", frame(0xdeadbeef, 1, raw.object(), WHO, 0, 0, 0), BAD_VALUE},
            {"unknown kind", frame(kMagic, 9, raw.object(), WHO, 0, 0, 0), BAD_VALUE},
            {"oversized", frame(kMagic, 1, raw.object(), ECHO, 0, 0x7fffffff, 0), FAILED_TRANSACTION},
            {"truncated body", frame(kMagic, 1, raw.object(), ECHO, 0, 100, 10), 1},
            {"unknown object", frame(kMagic, 1, 999, WHO, 0, 0, 0), DEAD_OBJECT},
    };
    for (const Case &c : cases) {
        const int fd = raw.connect();
        ASSERT_GE(fd, 0) << c.what;
        if (!c.bytes.empty()) {
            ASSERT_EQ(send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
        }
        // Closing the write side lets the peer see end of stream at once, so the short cases end
        // without waiting out the frame timeout, and the unknown-object case ends after its reply.
        shutdown(fd, SHUT_WR);
        uint8_t reply[12];
        size_t got = 0;
        while (got < sizeof(reply)) {
            const ssize_t n = recv(fd, reply + got, sizeof(reply) - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(fd);
        if (c.reply == 1) {
            EXPECT_EQ(got, 0u) << c.what;
        } else {
            ASSERT_EQ(got, sizeof(reply)) << c.what;
            int32_t status;
            // The status is the second u32 of the reply header.
            memcpy(&status, reply + 4, 4);
            EXPECT_EQ(status, c.reply) << c.what;
        }
    }
    // Parcel contents that lie about their own lengths are the service's
    // reads to survive; the process is still there and answers.
    sp<IBinder> svc = lookup(peer.name());
    ASSERT_NE(svc, nullptr);
    Parcel d, r;
    d.writeInt32(0x7fffffff);  // a String16 length far beyond the data
    // The call still succeeds despite the bogus data, and the peer still reports the caller's pid.
    ASSERT_EQ(svc->transact(WHO, d, &r), NO_ERROR);
    EXPECT_EQ(r.readInt32(), getpid());
}

// A service of this process is found in process as before, and published
// for the others.
TEST_F(BinderRemote, LocalServicesStayInProcess) {
    sp<BBinder> local = new BBinder();
    // Adding a local BBinder also publishes it for other processes; the lookup itself comes from
    // this process's table, since lookupService skips entries with its own pid.
    ASSERT_EQ(defaultServiceManager()->addService(String16("peer.local"), local), NO_ERROR);
    sp<IBinder> h = lookup("peer.local");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->pingBinder(), NO_ERROR);
    // Published for other processes.
    std::ifstream in(orvhost::host_root() + "/sim/binder/vndbinder/peer.local");
    std::string key;
    int pid = 0;
    in >> key >> pid;
    EXPECT_EQ(key, "pid");
    EXPECT_EQ(pid, getpid());
}

}  // namespace

// The DSP library's binder service from a second process: this test calls the
// service that liborvdsp registers inside orv_hostproc, directly and through
// vndservice, and reads back what the DSP library stand-in received.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <orvhost/binder.h>
#include <orvhost/scoped_root.h>

#include "parcel_text.h"

// The environment handed to posix_spawn, so orv_hostproc inherits this process's variables.
extern char **environ;

namespace {

using namespace android;
using namespace std::chrono_literals;

// The cases trace the little-endian words. 'a','b','c',0 reads as 00636261, and five bytes give
// one whole word and a lone ff. Twenty bytes switch to the offset form, with the 4-byte last line
// padded so its quote lines up.
TEST(ParcelText, AsTheDeviceToolPrintsIt) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char *text;
    };
    const Case cases[] = {
            {{}, "Parcel(NULL)"},
            {{0x69, 0, 0, 0}, "Parcel(00000069 'i...')"},
            {{'a', 'b', 'c', 0}, "Parcel(00636261 'abc.')"},
            {{1, 0, 0, 0, 0xff}, "Parcel(00000001 ff '.....')"},
            {{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0xc0, 0x3f, 0, 0, 0x20, 0x40},
             "Parcel(\n"
             "  0x00000000: 00000001 00000002 00000003 3fc00000 '...............?'\n"
             "  0x00000010: 40200000                            '.. @            ')"},
    };
    for (const Case &c : cases) EXPECT_EQ(orvhost::parcel_text(c.bytes.data(), c.bytes.size()), c.text);
}

// orv_hostproc under the test's root, fed commands on its standard input.
class HostProc {
public:
    // Spawns the binary with --fast --root <root>, its stdin a pipe from this object, stdout to
    // hostproc.out and stderr to hostproc.log, both truncated. If the pipe or the spawn fails,
    // pid() stays -1, which SetUp asserts against.
    explicit HostProc(const std::string &root) : mOut(root + "/hostproc.out") {
        int in[2];
        // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto descriptor 0 gives the
        // child its own copy of the read end without that flag.
        if (pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, mOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, (root + "/hostproc.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string bin = ORV_HOSTPROC_PATH;
        std::string fast = "--fast", rootOpt = "--root";
        std::string rootArg = root;
        char *argv[] = {&bin[0], &fast[0], &rootOpt[0], &rootArg[0], nullptr};
        if (posix_spawn(&mPid, bin.c_str(), &fa, nullptr, argv, environ) != 0) mPid = -1;
        posix_spawn_file_actions_destroy(&fa);
        // With the parent's read end closed, the child sees end of input once mIn is closed.
        close(in[0]);
        mIn = in[1];
    }
    ~HostProc() {
        // Closes the child's input first; kill then ends and reaps it.
        if (mIn >= 0) close(mIn);
        kill();
    }
    pid_t pid() const { return mPid; }
    void command(const std::string &line) {
        const std::string l = line + "\n";
        // ASSERT_EQ here returns only from command, not from the calling test.
        ASSERT_EQ(write(mIn, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    // The output from the first line containing `needle` on, once it shows.
    std::string waitOutput(const std::string &needle, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Rereads the whole file every 20 ms. rfind returns the text from the last occurrence,
            // so an older line with the same text is passed over. An empty result means the
            // timeout ran out.
            std::ifstream f(mOut);
            std::stringstream ss;
            ss << f.rdbuf();
            const std::string text = ss.str();
            const size_t at = text.rfind(needle);
            if (at != std::string::npos) return text.substr(at);
            if (std::chrono::steady_clock::now() > deadline) return "";
            std::this_thread::sleep_for(20ms);
        }
    }
    // SIGKILL then waitpid, so the process is reaped. Resetting mPid makes a second call, such as
    // the one from the destructor, do nothing.
    void kill() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
    }

private:
    std::string mOut;
    pid_t mPid = -1;
    int mIn = -1;
};

struct ToolRun {
    // -1 when popen fails or the tool did not exit normally.
    int status = -1;
    std::string out, err;
};

ToolRun vndservice(const std::string &args, const std::string &root) {
    const std::string errPath = root + "/vndservice.err";
    // Runs through the shell, so args are split on spaces. Standard error goes to a file under the
    // root, overwritten each run, while standard output comes through the pipe.
    const std::string cmd = std::string(VNDSERVICE_PATH) + " " + args + " 2>" + errPath;
    ToolRun r;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errPath);
    std::stringstream ss;
    ss << e.rdbuf();
    r.err = ss.str();
    return r;
}

// The head-position request of code 2, and the table the library should get.
struct HeadPositions {
    Parcel request;
    // Layout filled below: h0 at byte 0, count at 4, 28-byte entries from byte 8, and the tail
    // float at 1800. Since 8 + 28 * 64 = 1800, exactly 64 entries fit.
    std::vector<uint8_t> table = std::vector<uint8_t>(1804, 0);

    // Writes the request and fills the expected table in step, so both carry the same values.
    explicit HeadPositions(int32_t count) {
        auto put = [this](size_t off, uint32_t v) { memcpy(&table[off], &v, 4); };
        const float tail = 0.25f;
        uint32_t tailBits;
        memcpy(&tailBits, &tail, 4);
        request.writeInt32(0);  // skip
        request.writeInt32(7);  // h0
        request.writeInt32(count);
        request.writeFloat(tail);
        put(0, 7);
        put(4, static_cast<uint32_t>(count));
        put(1800, tailBits);
        for (int32_t k = 0; k < count; ++k) {
            // Entry k starts at byte 8 + 28k, e.g. 36 for k = 1. It holds four ints, e5 and the
            // two floats g1 and g2.
            const size_t e = 8 + 28 * static_cast<size_t>(k);
            for (int32_t i = 0; i < 4; ++i) {
                request.writeInt32(k * 10 + i);  // e1..e4 of entry k
                // Entries past the 64th go into the request but not into the table.
                if (k < 64) put(e + 4 * i, static_cast<uint32_t>(k * 10 + i));
            }
            const float g1 = static_cast<float>(k) + 0.5f, g2 = -static_cast<float>(k);
            request.writeInt32(1000 + k);  // e5
            request.writeFloat(g1);
            request.writeFloat(g2);
            if (k < 64) {
                put(e + 16, static_cast<uint32_t>(1000 + k));
                memcpy(&table[e + 20], &g1, 4);
                memcpy(&table[e + 24], &g2, 4);
            }
        }
        // These words after the entries are not in the table; the host process reports them on the
        // headpos line as 11 12 13 14 1.5.
        for (int32_t a : {11, 12, 13, 14}) request.writeInt32(a);
        request.writeFloat(1.5f);
    }
};

class DspServiceRemote : public ::testing::Test {
protected:
    // Opens the vendor binder driver once for the test process, before any test calls
    // defaultServiceManager.
    static void SetUpTestSuite() { ProcessState::initWithDriver("/dev/vndbinder"); }

    // Each test gets a fresh root (mRoot is a member) and a fresh host process. It waits up to 20
    // s for the service to be registered and requires a remote proxy, not a local binder.
    void SetUp() override {
        mProc.reset(new HostProc(mRoot.path()));
        ASSERT_GT(mProc->pid(), 0);
        // The library registers its service once its binder thread runs.
        orvhost::binder_set_get_service_wait(20s);
        mService = defaultServiceManager()->getService(String16("vendor.orvdsp"));
        ASSERT_NE(mService, nullptr);
        ASSERT_NE(mService->remoteBinder(), nullptr);
    }

    // Declared before mProc, so it is destroyed after it: the host process is killed before the
    // root goes away.
    orvhost::ScopedHostRoot mRoot;
    std::unique_ptr<HostProc> mProc;
    sp<IBinder> mService;
};

TEST_F(DspServiceRemote, EchoCodesAndAudioPosition) {
    Parcel d0, r0;
    // Code 0 reads a first word and then 5; the 4-byte reply holds 105.
    d0.writeInt32(0);
    d0.writeInt32(5);
    ASSERT_EQ(mService->transact(0, d0, &r0), NO_ERROR);
    EXPECT_EQ(r0.dataSize(), 4u);
    EXPECT_EQ(r0.readInt32(), 105);

    Parcel d1, r1;
    d1.writeCString("abc");
    ASSERT_EQ(mService->transact(1, d1, &r1), NO_ERROR);
    const char *echoed = r1.readCString();
    ASSERT_NE(echoed, nullptr);
    EXPECT_STREQ(echoed, "abc");

    // An empty parcel to code 1 still echoes a string, the empty one.
    Parcel none, r1b;
    ASSERT_EQ(mService->transact(1, none, &r1b), NO_ERROR);
    const char *empty = r1b.readCString();
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");

    mProc->command("answer audiopos 1 2 3 1.5 2.5");
    // The echo's line shows the host process has read the answer command before code 4 is called.
    mProc->command("echo answer set");
    ASSERT_FALSE(mProc->waitOutput("answer set").empty());
    Parcel d4, r4;
    d4.writeInt32(0);
    for (int32_t a : {4, 3, 2, 1}) d4.writeInt32(a);
    d4.writeFloat(0.5f);
    ASSERT_EQ(mService->transact(4, d4, &r4), NO_ERROR);
    // 20 bytes: the three ints and two floats set by the answer command.
    ASSERT_EQ(r4.dataSize(), 20u);
    EXPECT_EQ(r4.readInt32(), 1);
    EXPECT_EQ(r4.readInt32(), 2);
    EXPECT_EQ(r4.readInt32(), 3);
    EXPECT_EQ(r4.readFloat(), 1.5f);
    EXPECT_EQ(r4.readFloat(), 2.5f);
}

TEST_F(DspServiceRemote, PositionsArriveByteForByte) {
    // Counts 0 and 64 reach the library whole; 65 does not fit the table.
    std::vector<std::string> expected;
    // Tables are numbered by arrival, so counts 3, 0 and 64 become headpos 1 to 3. Count 65 is
    // still answered with NO_ERROR but leaves no table.
    for (int32_t count : {3, 0, 64, 65}) {
        HeadPositions h(count);
        Parcel reply;
        ASSERT_EQ(mService->transact(2, h.request, &reply), NO_ERROR) << count;
        if (count <= 64) expected.push_back(orvhost::hex_bytes(h.table));
    }
    Parcel d3, r3;
    d3.writeInt32(0);
    for (int32_t p = 1; p <= 6; ++p) d3.writeInt32(p * 100);
    for (int32_t a : {1, 2, 3, 4}) d3.writeInt32(a);
    d3.writeFloat(0.75f);
    // Code 3 takes a zero word, six frame positions, four ints and a float, and replies with no
    // data.
    ASSERT_EQ(mService->transact(3, d3, &r3), NO_ERROR);
    EXPECT_EQ(r3.dataSize(), 0u);

    mProc->command("positions");
    mProc->command("echo positions done");
    // The echo's line comes after the whole listing.
    ASSERT_FALSE(mProc->waitOutput("positions done").empty());
    // From the last occurrence of "> positions" on, which includes the listing that command
    // produced.
    const std::string out = mProc->waitOutput("> positions");
    for (size_t i = 0; i < expected.size(); ++i) {
        const std::string line = "headpos " + std::to_string(i + 1) + ": 11 12 13 14 1.5 1804 bytes " + expected[i];
        EXPECT_NE(out.find(line), std::string::npos) << "table " << i + 1;
    }
    EXPECT_EQ(out.find("headpos 4:"), std::string::npos) << "count 65 must not reach the library";
    // The expected 24-byte frame holds the six positions, 100 to 600, as 32-bit ints in host byte
    // order.
    std::vector<uint8_t> frame(24);
    for (int32_t p = 1; p <= 6; ++p) {
        const int32_t v = p * 100;
        memcpy(&frame[4 * (p - 1)], &v, 4);
    }
    EXPECT_NE(out.find("framepos 1: 1 2 3 4 0.75 24 bytes " + orvhost::hex_bytes(frame)), std::string::npos) << out;
}

TEST_F(DspServiceRemote, VndserviceListChecksAndCalls) {
    const std::string &root = mRoot.path();
    ToolRun list = vndservice("list", root);
    EXPECT_EQ(list.status, 0);
    // The service has no interface name, so its brackets are empty; the output must also start
    // with "Found ".
    EXPECT_NE(list.out.find("\tvendor.orvdsp: []\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.rfind("Found ", 0), 0u) << list.out;

    struct Case {
        std::string args;
        int status;
        std::string out;  // a line of standard output
        std::string err;  // a line of standard error
    };
    // An empty expected string matches any output, since find("") returns 0.
    const Case cases[] = {
            {"check vendor.orvdsp", 0, "Service vendor.orvdsp: found\n", ""},
            {"check vendor.nothing", 0, "Service vendor.nothing: not found\n", ""},
            {"call vendor.orvdsp 0 i32 5", 0, "Result: Parcel(00000069 'i...')\n", ""},
            {"call vendor.orvdsp 0 i32 -100", 0, "Result: Parcel(00000000 '....')\n", ""},
            {"call vendor.orvdsp 1", 0, "Result: Parcel(00000000 '....')\n", ""},
            {"call vendor.orvdsp 99", 1, "Result: Parcel(NULL)\n", "UNKNOWN_TRANSACTION"},
            {"call vendor.nothing 0 i32 5", 10, "", "service: Service vendor.nothing does not exist\n"},
            {"call vendor.orvdsp 0 i32", 10, "Usage: service", "service: no integer supplied for 'i32'\n"},
            {"call vendor.orvdsp 0 x 1", 10, "Usage: service", "service: unknown option x\n"},
            {"call vendor.orvdsp", 10, "Usage: service", "service: No code specified for call\n"},
            {"frobnicate", 10, "Usage: service", "service: Unknown command frobnicate\n"},
    };
    for (const Case &c : cases) {
        ToolRun r = vndservice(c.args, root);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
    }
}

TEST_F(DspServiceRemote, KilledHostProcessGivesDeadObject) {
    Parcel d, r;
    d.writeInt32(0);
    d.writeInt32(5);
    // A first call shows the proxy works before the process is killed.
    ASSERT_EQ(mService->transact(0, d, &r), NO_ERROR);
    mProc->kill();
    const auto start = std::chrono::steady_clock::now();
    Parcel r2;
    // Once the process is gone, the call must fail with DEAD_OBJECT within 2 s.
    EXPECT_EQ(mService->transact(0, d, &r2), DEAD_OBJECT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(mService->isBinderAlive());
    // The registration goes with the process, so the tool's lookup fails and it exits 10.
    EXPECT_EQ(defaultServiceManager()->checkService(String16("vendor.orvdsp")), nullptr);
    ToolRun call = vndservice("call vendor.orvdsp 0 i32 5", mRoot.path());
    EXPECT_EQ(call.status, 10);
    EXPECT_NE(call.err.find("does not exist"), std::string::npos);
}

}  // namespace

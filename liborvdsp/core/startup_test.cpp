// Start-up as the host process does it: one dspstub_init per process (each
// test runs in a process of its own under ctest; run alone, they share one).
#include <cutils/properties.h>
#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "core/dsp_core.h"
#include "hostlink/vorthclient.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using namespace std::chrono_literals;
using orvhost::logcapture::Line;

constexpr auto kWait = 10s;

class Startup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = new orvdsp_test::HostRoot();
        // The device waits 5 s, 20 s and 3 s; here the waits are short, and the
        // start delay long enough to see what goes out before the DSP starts.
        setenv("ORV_DSP_START_DELAY_MS", "300", 1);
        setenv("ORV_DSP_MONITOR_PERIOD_MS", "30", 1);
        setenv("ORV_DSP_REBOOT_POLL_MS", "10", 1);
        setenv("ORV_DSP_FIFO_DELAY_MS", "0", 1);
        orvdsp_test::reset_library_state();
        dspstub_init();
        returned_ = true;
    }
    // The library's threads outlive the suite, as they outlive nothing on the
    // device; the root stays for them.

    static bool wait_loaded() {
        return orvhost::logcapture::wait_for("orv_dsp", "welbadsp parameters loaded.", 1, kWait);
    }

    static orvdsp_test::HostRoot *root_;
    static bool returned_;
};

orvdsp_test::HostRoot *Startup::root_ = nullptr;
bool Startup::returned_ = false;

size_t index_of(const std::vector<Line> &lines, const std::string &needle) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].tag == "orv_dsp" && lines[i].msg.find(needle) != std::string::npos) return i;
    }
    return lines.size();
}

TEST_F(Startup, InitReturnsAfterStartingEverythingAndAnnouncingReadiness) {
    ASSERT_TRUE(returned_);
    auto lines = orvhost::logcapture::lines();
    const char *in_order[] = {"the child's getpriority is:", "after nice(-20), the child's getpriority is:",
                              "vndbinder_thread creat su\n", "thread creat su\n"};
    size_t last = 0;
    for (const char *needle : in_order) {
        size_t i = index_of(lines, needle);
        ASSERT_LT(i, lines.size()) << needle;
        EXPECT_GE(i, last) << needle;
        last = i;
    }
    // Announced before dsp_main has started the DSP.
    auto sent = orvhost::vorthclient::sent();
    ASSERT_GE(sent.size(), 1u);
    const auto &ready = sent[0];
    EXPECT_EQ(ready.call, "send_notification");
    EXPECT_EQ(ready.type, static_cast<uint32_t>(UVCD));
    EXPECT_EQ(ready.source, static_cast<uint32_t>(UACD));
    EXPECT_EQ(ready.event, 140u);
    EXPECT_EQ(ready.direction, 1);
    EXPECT_EQ(ready.length, 10u);
    EXPECT_EQ(ready.data, std::string("dsp_ready\0", 10));
    EXPECT_EQ(ready.tag, 0);
    EXPECT_EQ(orvhost::qelvo::start_count(), 0);
}

TEST_F(Startup, ThreadsGetTheCreationStatusByValue) {
    ASSERT_TRUE(orvhost::logcapture::wait_for("orv_dsp", "Entry hdmi netlink thread ret 0", 1, kWait));
    ASSERT_TRUE(orvhost::logcapture::wait_for("orv_dsp", "dsp_fifo has ", 1, kWait));
    // The binder thread and dsp_main both report the processor count.
    ASSERT_TRUE(orvhost::logcapture::wait_for("orv_dsp", "processor(s)---ret=0.\n", 3, kWait));
}

TEST_F(Startup, DspMainBringsUpTheDsp) {
    ASSERT_TRUE(wait_loaded());
    EXPECT_EQ(device_type, 0);
    EXPECT_THAT(orvhost::qelvo::models(), ::testing::ElementsAre(1));
    EXPECT_EQ(orvhost::qelvo::start_count(), 1);
    EXPECT_TRUE(orvhost::vorthclient::has_handler(UACD));
    auto journal = orvhost::qelvo::journal();
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "qelvo_init_by_model(1)");
    EXPECT_EQ(journal[1], "qelvo_start()");
    EXPECT_EQ(journal[2], "qelvo_in_biz_command(\"spkvoldb -30\")");
    auto lines = orvhost::logcapture::lines();
    EXPECT_LT(index_of(lines, "dsp_main:welba_netlink_thread creat su\n"),
              index_of(lines, "welbadsp parameters loaded."));
    // The netlink thread runs on its own from there (its lines carry no tag).
    EXPECT_TRUE(orvhost::logcapture::wait_for("", "dsp_process_netlink:welba_dsp:pthread:200 ",
                                              1, kWait));
}

TEST_F(Startup, DspMainReportsItsPlacementEveryPeriod) {
    ASSERT_TRUE(wait_loaded());
    // Policy lines of two passes: the first comes at once, the next a period later.
    ASSERT_TRUE(orvhost::logcapture::wait_for("orv_dsp", "SCHED_", 2, kWait));
    bool fifo = orvhost::logcapture::count("orv_dsp", "SCHED_FIFO\n") > 0;
    bool other = orvhost::logcapture::count("orv_dsp", "SCHED_OTHER\n") > 0;
    EXPECT_NE(fifo, other);
    if (other) {
        // Only a host without the privilege may fall back, and it says so.
        EXPECT_EQ(orvhost::logcapture::count("orv_dsp", "SCHED_FIFO 50 refused"), 1u);
    }
    EXPECT_GE(orvhost::logcapture::count("orv_dsp", "send_poll thread is running processor : "), 1u);
}

TEST_F(Startup, HandlerReceivesRecordsAddressedToTheLibrary) {
    ASSERT_TRUE(orvhost::vorthclient::wait_for_handler(UACD, kWait));
    ASSERT_TRUE(orvhost::vorthclient::deliver(UACD, SYSC, 27, 1, 5, "2"));
    EXPECT_EQ(orvhost::logcapture::count(
                      "orv_dsp", "notification_dsp_callback received msg: T:UACD, S:SYSC, E:27\n"),
              1u);
    EXPECT_EQ(orvhost::logcapture::count("orv_dsp", "E:27--data--2, userdata:0x"), 1u);
}

std::string want_reboot() {
    char value[PROPERTY_VALUE_MAX];
    property_get("vendor.wa.dsp_want_reboot", value, "");
    return value;
}

bool wait_want_reboot(const std::string &expected) {
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (want_reboot() == expected) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(Startup, RebootWishIsPublishedOnEveryPoll) {
    ASSERT_TRUE(wait_want_reboot("false"));
    orvhost::qelvo::set_check_reboot(1);
    ASSERT_TRUE(wait_want_reboot("true"));
    EXPECT_GE(orvhost::logcapture::count("orv_dsp", "dsp lib indicates that we should reboot\n"), 1u);
    orvhost::qelvo::set_check_reboot(2);
    ASSERT_TRUE(wait_want_reboot("false"));
    // Rewritten on every pass, also when unchanged.
    property_set("vendor.wa.dsp_want_reboot", "");
    ASSERT_TRUE(wait_want_reboot("false"));
}

bool has_thread_named(const std::string &wanted) {
    bool found = false;
    DIR *tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found |= name == wanted;
    }
    closedir(tasks);
    return found;
}

TEST_F(Startup, RebootThreadIsNamed) {
    // It names itself once it runs.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!has_thread_named("query_reboot") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(has_thread_named("query_reboot"));
}

}  // namespace

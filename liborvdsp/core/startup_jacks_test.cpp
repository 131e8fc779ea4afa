// Start-up with the HDMI bridge speaking before the DSP library runs: the
// listener starts at once, the DSP library seconds later. A process of its
// own, as one dspstub_init is all a process gets.
#include <cutils/properties.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/dsp_core.h"
#include "monitor/hdmi_in.h"
#include "orvhost/netlink.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using namespace std::chrono_literals;
namespace netlink = orvhost::netlink;

constexpr auto kWait = 10s;

size_t last_index_of(const std::vector<std::string> &journal, const std::string &line) {
    for (size_t i = journal.size(); i > 0; --i) {
        if (journal[i - 1] == line) return i - 1;
    }
    return journal.size();
}

TEST(StartupJacks, HdmiStateToldBeforeTheDspStartsIsToldAgainOnceItRuns) {
    static orvdsp_test::HostRoot *root = new orvdsp_test::HostRoot();  // outlives the threads
    (void)root;
    setenv("ORV_DSP_START_DELAY_MS", "1000", 1);
    setenv("ORV_DSP_FIFO_DELAY_MS", "0", 1);
    // The HDMI model: its load re-derives the jack states, yet tells only
    // what changed.
    ASSERT_EQ(property_set("persist.vendor.audio.hdmi", "1"), 0);
    orvdsp_test::reset_library_state();
    dspstub_init();

    int bridge = netlink::open_endpoint(kHdmiNetlinkProtocol, 0);
    ASSERT_GE(bridge, 0);
    const std::string on = std::string(16, '\0') + "on";
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Refused until the listener has bound its port.
    while (netlink::send_to(bridge, kHdmiNetlinkProtocol, kHdmiPortId, on.data(), on.size()) < 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(2ms);
    }
    const std::string told = "qelvo_in_biz_command(\"hdmistatus 1\")";
    ASSERT_TRUE(orvhost::qelvo::wait_for(told, 1, kWait));
    if (orvhost::qelvo::start_count() != 0) {
        GTEST_SKIP() << "the HDMI message came after the DSP start: too slow a machine to show the case";
    }
    ASSERT_TRUE(orvhost::logcapture::wait_for("orv_dsp", "welbadsp parameters loaded.", 1, kWait));
    const auto journal = orvhost::qelvo::journal();
    const size_t started = last_index_of(journal, "qelvo_start()");
    ASSERT_LT(started, journal.size());
    const size_t last_told = last_index_of(journal, told);
    ASSERT_LT(last_told, journal.size());
    EXPECT_GT(last_told, started);
    EXPECT_EQ(orvhost::qelvo::count(told), 2u);
    close(bridge);
}

}  // namespace

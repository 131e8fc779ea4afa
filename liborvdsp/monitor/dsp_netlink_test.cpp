// The DSP driver channel without its receiver thread: the link stays down in
// this program, so what a report does is seen apart from the echo.
#include <cutils/properties.h>
#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <optional>

#include "hostlink/vorthclient.h"
#include "monitor/dsp_netlink.h"
#include "orvhost/netlink.h"
#include "testing/dsp_netlink_messages.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using orvdsp_test::channel_lines;
using orvdsp_test::dsp_message;
using orvhost::qelvo::commands;

// Fixture for tests that run with the receiver link down. SetUp clears library and netlink state
// before each test, and TearDown clears netlink state again and stops the log capture that
// channel_lines reads. root_ lives for the whole test, so a test that loops over cases and needs
// per-case properties makes its own HostRoot.
class DspChannelOffline : public ::testing::Test {
protected:
    void SetUp() override {
        orvdsp_test::reset_library_state();
        orvdsp_test::reset_dsp_netlink();
    }
    void TearDown() override {
        orvdsp_test::reset_dsp_netlink();
        orvhost::logcapture::end();
    }
    orvdsp_test::HostRoot root_;
};

// Reads a system property into a PROPERTY_VALUE_MAX buffer with an empty default, so an unset key
// and an empty value both compare equal to "".
std::string property(const char *key) {
    char value[PROPERTY_VALUE_MAX] = {};
    property_get(key, value, "");
    return value;
}

// Exactly `bytes`, on the heap, so that a read past them shows under ASan.
void handle(const std::string &bytes) {
    // For an empty string this allocates a zero-length array, so the handler gets a valid pointer
    // with no readable bytes and size 0.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    memcpy(copy.get(), bytes.data(), bytes.size());
    dsp_netlink_handle_message(copy.get(), bytes.size());
}

// Collects the integers of every send_notification_v2 record for event 123, which is the framework
// mic-mute announcement. Each such record is also checked for its fixed type, source, direction,
// kind and count of one. A case expecting {1} therefore means exactly one announcement carrying 1.
std::vector<int32_t> mic_mute_records() {
    std::vector<int32_t> out;
    for (const auto &r : orvhost::vorthclient::sent()) {
        if (r.call != "send_notification_v2" || r.event != 123) continue;
        EXPECT_EQ(r.type, static_cast<uint32_t>(FRWK));
        EXPECT_EQ(r.source, static_cast<uint32_t>(UACD));
        EXPECT_EQ(r.direction, 4);
        EXPECT_EQ(r.kind, 1);
        EXPECT_EQ(r.count, 1);
        out.insert(out.end(), r.ints.begin(), r.ints.end());
    }
    return out;
}

// The table fixes dsp_volume_db. Negative values truncate toward zero after dividing by 256: -511
// gives -1 and -12801 gives -50. Values of 256 and above lose one more decibel after truncation:
// 768/256=3 gives 2, and 2560 gives 9. Values from 1 to 255 give 0. The extremes give
// INT_MAX/256=8388607 less one, and INT_MIN/256 exactly.
TEST(DspVolumeDb, WholeDecibelsFromSixteenthsOfAByte) {
    const struct {
        int value;
        int db;
    } cases[] = {
            {256, 0},   {768, 2},    {-768, -3},  {0, 0},       {1, 0},       {255, 0},
            {257, 0},   {511, 0},    {512, 1},    {2560, 9},    {-1, 0},      {-255, 0},
            {-256, -1}, {-511, -1},  {-512, -2},  {-12800, -50}, {-12801, -50}, {-13056, -51},
            {INT_MAX, 8388606},      {INT_MIN, -8388608},
    };
    for (const auto &c : cases) EXPECT_EQ(dsp_volume_db(c.value), c.db) << c.value;
}

// Drives the default callback directly, without a datagram. The table expects "spkmute 0" after a
// speaker volume only when that volume is higher than the one before, and the first volume in a
// fresh state counts as higher. A volume at or below -50 dB is sent as -255. A reserved type still
// sends one command, an empty one.
TEST_F(DspChannelOffline, DefaultCallbackTurnsControlsIntoCommands) {
    struct Step {
        int type;
        int value;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<std::string> sent;
        std::vector<int32_t> framework;  // event 123
        const char *micvoldb;            // property afterwards
        const char *spkvoldb;
    } cases[] = {
            {"mic mute", {{DSP_MIC_MUTE, 1}}, {"micmute 1"}, {1}, "", ""},
            {"mic unmute", {{DSP_MIC_MUTE, 0}}, {"micmute 0"}, {0}, "", ""},
            {"mic volume down", {{DSP_MIC_VOLUME, -768}}, {"micvoldb -3"}, {}, "-3", ""},
            {"mic volume up", {{DSP_MIC_VOLUME, 768}}, {"micvoldb 2"}, {}, "2", ""},
            {"speaker mute", {{DSP_SPK_MUTE, 1}}, {"spkmute 1"}, {}, "", ""},
            {"speaker at -50 dB is silence, still no louder",
             {{DSP_SPK_VOLUME, -50 * 256}}, {"spkvoldb -255"}, {}, "", "-255"},
            {"speaker below -50 dB", {{DSP_SPK_VOLUME, -51 * 256}}, {"spkvoldb -255"}, {}, "",
             "-255"},
            {"speaker just above -50 dB", {{DSP_SPK_VOLUME, -50 * 256 + 1}},
             {"spkvoldb -49", "spkmute 0"}, {}, "", "-49"},
            {"speaker at 10 dB", {{DSP_SPK_VOLUME, 2560}}, {"spkvoldb 9", "spkmute 0"}, {}, "", "9"},
            {"same volume again does not unmute",
             {{DSP_SPK_VOLUME, 2560}, {DSP_SPK_VOLUME, 2560}},
             {"spkvoldb 9", "spkmute 0", "spkvoldb 9"}, {}, "", "9"},
            {"lower volume does not unmute",
             {{DSP_SPK_VOLUME, 2560}, {DSP_SPK_VOLUME, 0}},
             {"spkvoldb 9", "spkmute 0", "spkvoldb 0"}, {}, "", "0"},
            {"up again after silence",
             {{DSP_SPK_VOLUME, 0}, {DSP_SPK_VOLUME, -12800}, {DSP_SPK_VOLUME, 256}},
             {"spkvoldb 0", "spkmute 0", "spkvoldb -255", "spkvoldb 0", "spkmute 0"}, {}, "", "0"},
            {"reserved type gives an empty command", {{5, 7}}, {""}, {}, "", ""},
    };
    // Every case restarts from cleared library and netlink state, so the unmute-on-rise rule only
    // sees the steps of that case.
    for (const Case &c : cases) {
        orvdsp_test::HostRoot fresh;  // properties of one case only
        orvdsp_test::reset_library_state();
        orvdsp_test::reset_dsp_netlink();
        for (const Step &s : c.steps) {
            // The default callback must hand back the value it was given unchanged, since the
            // receiver echoes whatever the callback returns.
            EXPECT_EQ(example_notification_callback(static_cast<dsp_control_type>(s.type), s.value),
                      s.value)
                    << c.name;
        }
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << c.name;
        EXPECT_THAT(mic_mute_records(), ElementsAreArray(c.framework)) << c.name;
        EXPECT_EQ(property("persist.vendor.audio.micvoldb"), c.micvoldb) << c.name;
        EXPECT_EQ(property("persist.vendor.audio.spkvoldb"), c.spkvoldb) << c.name;
        // One callback line per step, with the text it sent.
        auto lines = channel_lines("example_notification_callback:welba_dsp:(callback)");
        // The callback logs one line per step. Only the first line's text is compared, and it must
        // end with the first command sent plus a newline.
        ASSERT_EQ(lines.size(), c.steps.size()) << c.name;
        EXPECT_EQ(lines[0].msg, "example_notification_callback:welba_dsp:(callback)" +
                                        (c.sent.empty() ? std::string() : c.sent[0]) + "\n")
                << c.name;
        // Priority 3 is the Android debug level.
        EXPECT_EQ(lines[0].prio, 3) << c.name;
    }
}

// Value 2 is neither 0 nor 1. It is mirrored raw into mic_mute yet announced as unmuted, so any
// nonzero value other than 1 reads as unmuted in the log.
TEST_F(DspChannelOffline, MicMuteIsMirroredAndAnnounced) {
    const struct {
        int value;
        const char *line;
    } cases[] = {{1, "welba_log :Mic muted\n"}, {0, "welba_log :Mic unmuted\n"},
                 {2, "welba_log :Mic unmuted\n"}};
    for (const auto &c : cases) {
        orvdsp_test::reset_library_state();
        example_notification_callback(DSP_MIC_MUTE, c.value);
        EXPECT_EQ(mic_mute, c.value);
        auto lines = channel_lines("welba_log :");
        ASSERT_EQ(lines.size(), 1u) << c.value;
        EXPECT_EQ(lines[0].msg, c.line);
        EXPECT_EQ(lines[0].prio, 4);
        EXPECT_EQ(orvdsp_test::dsp_lines("send_msg_to_framework reply data to framework, event 123")
                          .size(),
                  1u);
        // The framework hears it before the DSP library does.
        auto all = orvhost::logcapture::lines();
        // Both indices start at all.size() as "not seen". Each keeps only the first line of its
        // tag, so the check compares first appearances.
        size_t framework = all.size(), dsp = all.size();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].tag == "vorthclient" && framework == all.size()) framework = i;
            if (all[i].tag == "qelvo" && dsp == all.size()) dsp = i;
        }
        // Fails if no vorthclient line came before the first qelvo line. The next check also fails
        // when no qelvo line appeared at all, because dsp would still equal all.size().
        EXPECT_LT(framework, dsp);
        EXPECT_LT(dsp, all.size());
    }
    orvdsp_test::reset_library_state();
    // -12800 is exactly -50 dB, the threshold that the default callback turns into -255 and logs
    // at debug level.
    example_notification_callback(DSP_SPK_VOLUME, -12800);
    auto lines = channel_lines("welba_log(example_notification_callback): -50dB changes into -255dB");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].prio, 3);
}

// Each datagram goes through dsp_netlink_handle_message. Then every one of the four controls is
// read back, the default callback's commands and dsp_last_control are compared, and the listed log
// lines must appear as an ordered subsequence of everything logged. Short datagrams are
// zero-filled and long ones cut to 40 bytes before parsing.
TEST_F(DspChannelOffline, ReportsFromTheDriver) {
    using Controls = std::map<int, int>;  // type -> what dsp_get_control yields
    struct Case {
        const char *name;
        std::string datagram;
        Controls readable;
        std::vector<std::string> sent;
        int last_control;
        std::vector<std::string> lines;  // in order, exactly, among the channel's lines
    } cases[] = {
            {"mic mute",
             dsp_message("MIC", 1, 1),
             {{DSP_MIC_MUTE, 1}},
             {"micmute 1"},
             DSP_MIC_MUTE,
             {"dsp_process_netlink:welba_dsp:revice data:MIC,1,1,24", "welba_dsp:enter parse_data!",
              "parse_data: welba_dsp:dsp_recv:MIC type=1,set value=1\n"}},
            {"size 20 is logged and still applied",
             dsp_message("MIC", 1, 1, 20),
             {{DSP_MIC_MUTE, 1}},
             {"micmute 1"},
             DSP_MIC_MUTE,
             {"dsp_process_netlink:welba_dsp:revice data:MIC,1,1,20", "welba_dsp:enter parse_data!",
              "parse_data: welba_dsp:dsp_recv Invalid string:size=20\n",
              "parse_data: welba_dsp:dsp_recv:MIC type=1,set value=1\n"}},
            {"mic volume is sign-extended",
             dsp_message("MIC", 2, -768),
             {{DSP_MIC_VOLUME, -768}},
             {"micvoldb -3"},
             DSP_MIC_VOLUME,
             {"dsp_process_netlink:welba_dsp:revice data:MIC,2,-768,24",
              "parse_data: welba_dsp:dsp_recv:MIC type=2,set value=-768\n"}},
            {"speaker mute",
             dsp_message("SPEAKER", 1, 1),
             {{DSP_SPK_MUTE, 1}},
             {"spkmute 1"},
             DSP_SPK_MUTE,
             {"parse_data: welba_dsp:dsp_recv:SPEAKER type=1,set value=1\n"}},
            {"speaker volume",
             dsp_message("SPEAKER", 2, 2560),
             {{DSP_SPK_VOLUME, 2560}},
             {"spkvoldb 9", "spkmute 0"},
             DSP_SPK_VOLUME,
             {"parse_data: welba_dsp:dsp_recv:SPEAKER type=2,set value=2560\n"}},
            {"bytes after the device's NUL do not matter",
             dsp_message(std::string("MIC\0junk", 8), 1, 0),
             {{DSP_MIC_MUTE, 0}},
             {"micmute 0"},
             DSP_MIC_MUTE,
             {"dsp_process_netlink:welba_dsp:revice data:MIC,1,0,24"}},
            {"longer device name",
             dsp_message("MICROPHONE", 1, 1),
             {},
             {},
             0,
             {"parse_data: welba_dsp:dsp_recv:device:MICROPHONE\n"}},
            {"device compared whole", dsp_message("SPEAKERS", 2, 1), {}, {}, 0,
             {"parse_data: welba_dsp:dsp_recv:device:SPEAKERS\n"}},
            {"device compared by case", dsp_message("mic", 1, 1), {}, {}, 0,
             {"parse_data: welba_dsp:dsp_recv:device:mic\n"}},
            {"unknown mic type", dsp_message("MIC", 3, 1), {}, {}, 0,
             {"parse_data: welba_dsp:dsp_recv MIC Invalid string:type=3\n"}},
            {"unknown speaker type", dsp_message("SPEAKER", 0, 1), {}, {}, 0,
             {"parse_data: welba_dsp:dsp_recv SPEAKER Invalid string:type=0\n"}},
            {"unterminated device is shown as its 16 bytes",
             dsp_message("ABCDEFGHIJKLMNOP", 0x41, 0x4141, 0x41414141),
             {},
             {},
             0,
             {"dsp_process_netlink:welba_dsp:revice data:ABCDEFGHIJKLMNOP,65,16705,1094795585",
              "parse_data: welba_dsp:dsp_recv Invalid string:size=1094795585\n",
              "parse_data: welba_dsp:dsp_recv:device:ABCDEFGHIJKLMNOP\n"}},
            {"short datagram: the missing bytes read as zero",
             dsp_message("MIC", 1, 1).substr(0, 20),
             {},
             {},
             0,
             {"dsp_process_netlink:welba_dsp:revice data:MIC,0,0,0",
              "parse_data: welba_dsp:dsp_recv Invalid string:size=0\n",
              "parse_data: welba_dsp:dsp_recv MIC Invalid string:type=0\n"}},
            {"cut inside the value",
             dsp_message("MIC", 2, 0x0105).substr(0, 35),
             {{DSP_MIC_VOLUME, 5}},
             {"micvoldb 0"},
             DSP_MIC_VOLUME,
             {"dsp_process_netlink:welba_dsp:revice data:MIC,2,5,0"}},
            {"longer datagram: 40 bytes are looked at",
             dsp_message("SPEAKER", 1, 1) + std::string(20, 'x'),
             {{DSP_SPK_MUTE, 1}},
             {"spkmute 1"},
             DSP_SPK_MUTE,
             {"dsp_process_netlink:welba_dsp:revice data:SPEAKER,1,1,24"}},
    };
    // Every known control is read in every case, so a report must set only its own control and
    // leave the other three unreadable.
    const int all[] = {DSP_MIC_MUTE, DSP_MIC_VOLUME, DSP_SPK_MUTE, DSP_SPK_VOLUME};
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        orvdsp_test::reset_dsp_netlink();
        handle(c.datagram);
        for (int type : all) {
            // The -777 sentinel shows that dsp_get_control leaves the output untouched whenever it
            // returns 0.
            int out = -777;
            auto it = c.readable.find(type);
            const int expected_result = it != c.readable.end() ? 1 : 0;
            EXPECT_EQ(dsp_get_control(static_cast<dsp_control_type>(type), &out), expected_result)
                    << c.name << ", type " << type;
            EXPECT_EQ(out, expected_result ? it->second : -777) << c.name << ", type " << type;
        }
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << c.name;
        EXPECT_EQ(dsp_last_control.load(), c.last_control) << c.name;
        // The expected lines appear in this order (others may come between).
        auto lines = channel_lines("");
        // at is not reset between wanted lines, so each wanted line is searched only after the
        // previous match, which enforces their order.
        size_t at = 0;
        for (const std::string &want : c.lines) {
            while (at < lines.size() && lines[at].msg != want) ++at;
            EXPECT_LT(at, lines.size()) << c.name << ": missing or out of order: " << want;
        }
        // With the link down, the echo sends and logs nothing.
        EXPECT_TRUE(channel_lines("dsp_netlink_send_msg=").empty()) << c.name;
    }
}

// Globals record the last report the replacement callback saw. Only g_calls is reset by the test,
// and the type and value are always overwritten before they are read.
int g_calls = 0;
int g_last_type = 0;
int g_last_value = 0;
int doubling_callback(dsp_control_type type, int value) {
    ++g_calls;
    g_last_type = type;
    g_last_value = value;
    // Doubling makes the callback's result distinguishable from its input, which the "set
    // value=200" log line then shows.
    return value * 2;
}

TEST_F(DspChannelOffline, ReplacedCallbackAppliesReports) {
    g_calls = 0;
    // Registering a non-null callback returns 1.
    EXPECT_EQ(dsp_register_netlinkCallback(doubling_callback), 1);
    // 100 is reported for MIC type 2, so the callback sees DSP_MIC_VOLUME with 100 while the
    // receiver logs the returned 200.
    handle(dsp_message("MIC", 2, 100));
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_last_type, DSP_MIC_VOLUME);
    EXPECT_EQ(g_last_value, 100);
    // Only the default callback issues qelvo commands, so an empty list shows it was not called.
    EXPECT_TRUE(commands().empty());  // the default one is out of the way
    EXPECT_EQ(channel_lines("parse_data: welba_dsp:dsp_recv:MIC type=2,set value=200\n").size(), 1u);

    // A null callback is refused and the current one stays.
    EXPECT_EQ(dsp_register_netlinkCallback(nullptr), 0);
    // This second report still reaches doubling_callback, which shows the refused null left the
    // registration unchanged.
    handle(dsp_message("SPEAKER", 1, 1));
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(g_last_type, DSP_SPK_MUTE);
    EXPECT_TRUE(commands().empty());
}

// With the link down, every send path returns 0 and nothing reaches the driver endpoint. The 50 ms
// receive must therefore time out.
TEST_F(DspChannelOffline, NothingIsSentWhileTheLinkIsDown) {
    int driver = orvhost::netlink::open_endpoint(kDspNetlinkProtocol, kKernelPortId);
    ASSERT_GE(driver, 0);
    dsp_netlink_payload payload = {};
    memcpy(payload.device, "MIC", 4);
    payload.type = 1;
    payload.value = 1;
    payload.size = kDspPayloadSize;

    // The reserved type 5 and the null payload are included to show that they also return 0 rather
    // than failing differently.
    EXPECT_EQ(dsp_set_control(DSP_MIC_MUTE, 1), 0);
    EXPECT_EQ(dsp_welba_control(DSP_SPK_VOLUME, 2560), 0);
    EXPECT_EQ(dsp_set_control(static_cast<dsp_control_type>(5), 1), 0);
    EXPECT_EQ(dsp_netlink_send_msg(reinterpret_cast<unsigned char *>(&payload), kDspPayloadSize, 0),
              0);
    EXPECT_EQ(dsp_netlink_send_msg(nullptr, kDspPayloadSize, 0), 0);

    char buffer[64];
    // -ETIMEDOUT after 50 ms proves that no datagram was written to the kernel port by any of the
    // calls above.
    EXPECT_EQ(orvhost::netlink::recv_from(driver, buffer, sizeof(buffer), nullptr, 50), -ETIMEDOUT);
    // Only the prepared message is logged: dsp_set_control stops before its line.
    auto lines = channel_lines("dsp_netlink_send_msg=");
    // One line in total: dsp_set_control and dsp_welba_control log nothing here, and the null
    // payload is not logged either.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].msg, "dsp_netlink_send_msg:welba_dsp:dsp_netlink_send_msg=MIC,type:1,value:1,size:24");
    // Priority 6 is the Android error level.
    EXPECT_EQ(lines[0].prio, 6);
    close(driver);
}

TEST_F(DspChannelOffline, ControlsAreReadableOnlyOnceReported) {
    int out = -777;
    // Setting a control locally does not make it readable; only a report from the driver does.
    dsp_welba_control(DSP_SPK_VOLUME, 2560);
    EXPECT_EQ(dsp_get_control(DSP_SPK_VOLUME, &out), 0);
    EXPECT_EQ(out, -777);
    // Out-of-range types, including negatives and INT_MAX, are refused with 0 and do not touch the
    // output.
    for (int type : {0, 3, 5, 16, 19, -1, INT_MAX}) {
        EXPECT_EQ(dsp_get_control(static_cast<dsp_control_type>(type), &out), 0) << type;
        EXPECT_EQ(out, -777) << type;
    }
    // 512 is reported for SPEAKER type 2, so DSP_SPK_VOLUME becomes readable with the raw value
    // rather than a decibel figure.
    handle(dsp_message("SPEAKER", 2, 512));
    EXPECT_EQ(dsp_get_control(DSP_SPK_VOLUME, &out), 1);
    EXPECT_EQ(out, 512);
    // A null output pointer is refused with 0 even for a control that is readable.
    EXPECT_EQ(dsp_get_control(DSP_SPK_VOLUME, nullptr), 0);
    // Each control has its own bit.
    EXPECT_EQ(dsp_get_control(DSP_SPK_MUTE, &out), 0);
    EXPECT_EQ(dsp_get_control(DSP_MIC_VOLUME, &out), 0);
}

}  // namespace

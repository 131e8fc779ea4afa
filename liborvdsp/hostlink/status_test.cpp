/*
 * Tests for the status exports. Each case drives an export, then checks what it left behind: the
 * command texts gathered by orvhost::qelvo::commands(), the records gathered by the vorthclient
 * stub, the captured log lines, and the status globals. Table-driven tests reset the library state
 * before every case, because the fixture resets it only once per test. Two threaded tests then
 * check that concurrent callers never break the LED announcement sequence or let a stream start
 * count twice.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>

#include <thread>

#include "hostlink/status.h"
#include "hostlink/vorthclient.h"
#include "testing/dsp_state.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using orvhost::qelvo::commands;
using orvhost::vorthclient::Record;

// The fixture starts each test from the library's reset state and ends log capture afterwards, so
// captured lines do not leak into the next test.
class Status : public ::testing::Test {
protected:
    void SetUp() override { orvdsp_test::reset_library_state(); }
    void TearDown() override { orvhost::logcapture::end(); }
};

// Framework records of one event, in order.
std::vector<Record> framework_records(uint32_t event) {
    // Keeps only the framework calls (send_notification_v2) carrying the given event, so
    // camera-side records and other events are ignored.
    std::vector<Record> out;
    for (const Record &r : orvhost::vorthclient::sent()) {
        if (r.call == "send_notification_v2" && r.event == event) out.push_back(r);
    }
    return out;
}

// Gathers the LED announcements, which are event 128. Each must be a kind-3 (char*) record with
// exactly one string. A record breaking that rule fails the test but adds nothing to the list.
std::vector<std::string> led_strings() {
    std::vector<std::string> out;
    for (const Record &r : framework_records(128)) {
        EXPECT_EQ(r.kind, 3);
        EXPECT_EQ(r.count, 1);
        EXPECT_EQ(r.strings.size(), 1u);
        if (!r.strings.empty()) out.push_back(r.strings[0]);
    }
    return out;
}

// Each case traces the running sum. In {3, 1}, 3 is accepted, then 3 + 1 = 4 is refused and
// uac_status stays 3. In {1, INT_MAX}, the sum 2147483648 is computed without int overflow and
// refused, leaving 1. Every refusal is logged at priority 6 (error).
TEST_F(Status, UacSumStaysWithinZeroToThree) {
    struct Case {
        std::vector<int> deltas;
        std::vector<int> status_after;
        std::vector<std::string> sent;
        size_t refusals;
    } cases[] = {
            {{-1}, {0}, {}, 1},
            {{1, 2}, {1, 3}, {"uacstatus  1\n", "uacstatus  3\n"}, 0},
            {{3, 1}, {3, 3}, {"uacstatus  3\n"}, 1},
            {{2, -2, -1}, {2, 0, 0}, {"uacstatus  2\n", "uacstatus  0\n"}, 1},
            {{4}, {0}, {}, 1},
            // Extremes neither wrap nor overflow the sum.
            {{1, INT_MAX}, {1, 1}, {"uacstatus  1\n"}, 1},
            {{1, INT_MIN}, {1, 1}, {"uacstatus  1\n"}, 1},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        for (size_t i = 0; i < c.deltas.size(); ++i) {
            dspstub_uac_single_dsp(c.deltas[i]);
            EXPECT_EQ(uac_status, c.status_after[i]) << "delta #" << i << " = " << c.deltas[i];
        }
        EXPECT_THAT(commands(), ElementsAreArray(c.sent));
        // Refusals are counted by their exact log text, so each refused delta must produce exactly
        // one such line.
        auto refusals = orvdsp_test::dsp_lines("dspstub_uac_single_dsp: Use BT but can't get uac status\n");
        EXPECT_EQ(refusals.size(), c.refusals);
        for (const auto &l : refusals) EXPECT_EQ(l.prio, 6);
    }
}

// A start must find its bit clear and a stop must find it set. Take {1, -2}: playback sets bit 0,
// then closing a record that never started is refused at info (4), so the status stays 1 and only
// one command goes out. Deltas other than ±1 and ±2, such as 0 and 3, log an error (6) and change
// nothing.
TEST_F(Status, ActualUacStatusAcceptsOnlyConsistentChanges) {
    struct Case {
        std::vector<int> deltas;
        std::vector<std::string> sent;
        int status;
        bool recording;
        const char *refusal;  // nullptr: none
        int refusal_prio;
    } cases[] = {
            {{1, 2, -1, -2},
             {"actualuacstatus 1", "actualuacstatus 3", "actualuacstatus 2", "actualuacstatus 0"},
             0, false, nullptr, 0},
            {{2}, {"actualuacstatus 2"}, 2, true, nullptr, 0},
            {{2, 2}, {"actualuacstatus 2"}, 2, true, "Refuse to start when record not closed", 5},
            {{1, 1}, {"actualuacstatus 1"}, 1, false, "Refuse to start when playback not closed", 5},
            {{-1}, {}, 0, false, "Refuse to close when playback not started", 4},
            {{-2}, {}, 0, false, "Refuse to close when record not started", 4},
            {{1, -2}, {"actualuacstatus 1"}, 1, false, "Refuse to close when record not started", 4},
            {{3}, {}, 0, false, "unexpected value!", 6},
            {{0}, {}, 0, false, "unexpected value!", 6},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        for (int d : c.deltas) notify_actual_uacstatus_dsp(d);
        std::string where = "deltas";
        for (int d : c.deltas) where += " " + std::to_string(d);
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << where;
        EXPECT_EQ(actualuac_status, c.status) << where;
        EXPECT_EQ(uac_recording, c.recording) << where;
        // Every log line with the function's prefix is gathered, so a case with a refusal must log
        // that one line and nothing else.
        auto refusals = orvdsp_test::dsp_lines("notify_actual_uacstatus_dsp: ");
        if (c.refusal == nullptr) {
            EXPECT_TRUE(refusals.empty()) << where;
        } else {
            ASSERT_EQ(refusals.size(), 1u) << where;
            EXPECT_EQ(refusals[0].msg, std::string("notify_actual_uacstatus_dsp: ") + c.refusal);
            EXPECT_EQ(refusals[0].prio, c.refusal_prio) << where;
        }
        // The LED is the caller's business.
        EXPECT_TRUE(orvhost::vorthclient::sent().empty()) << where;
        // Even when recording starts, led_status keeps its reset value 1, since this export
        // neither derives nor announces the LED.
        EXPECT_EQ(led_status, 1) << where;
    }
}

// Hands-free cases follow the mute rule: a volume of 1 or less mutes and above 1 unmutes, and each
// change is sent only when the mute actually changes. In "volume up unmutes once", 1 sends mute 1,
// then 5 sends mute 0, and 6 sends only its index. Mic mute is never stored, so btspk_mute stays
// at its initial -1. "btspkvolidx  -2147483648\n" is 25 characters, which fits the 32-byte limit.
TEST_F(Status, HandsFreeSequences) {
    enum Op { kVolume, kSpkMute, kMicMute };
    struct Step {
        Op op;
        int value;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        std::vector<std::string> sent;
        int volume, spk_mute;
    } cases[] = {
            {"volume 0 at start mutes", {{kVolume, 0}},
             {"btspkmute  1\n", "btspkvolidx  0\n"}, 0, 1},
            {"the same volume again sends nothing", {{kVolume, 0}, {kVolume, 0}},
             {"btspkmute  1\n", "btspkvolidx  0\n"}, 0, 1},
            {"volume up unmutes once", {{kVolume, 1}, {kVolume, 5}, {kVolume, 6}},
             {"btspkmute  1\n", "btspkvolidx  1\n", "btspkmute  0\n", "btspkvolidx  5\n",
              "btspkvolidx  6\n"},
             6, 0},
            {"first volume above 1 unmutes", {{kVolume, 5}},
             {"btspkmute  0\n", "btspkvolidx  5\n"}, 5, 0},
            {"speaker mute only on change", {{kSpkMute, 1}, {kSpkMute, 1}, {kSpkMute, 0}},
             {"btspkmute  1\n", "btspkmute  0\n"}, 0, 0},
            {"mute then a first volume 0 keeps the mute", {{kSpkMute, 1}, {kVolume, 0}},
             {"btspkmute  1\n", "btspkvolidx  0\n"}, 0, 1},
            {"mute then a volume change", {{kSpkMute, 1}, {kVolume, 1}},
             {"btspkmute  1\n", "btspkvolidx  1\n"}, 1, 1},
            {"mic mute always sent", {{kMicMute, 1}, {kMicMute, 1}, {kMicMute, 0}},
             {"btmicmute  1\n", "btmicmute  1\n", "btmicmute  0\n"}, 0, -1},
            {"extreme volume fits in 32 bytes", {{kVolume, INT_MIN}},
             {"btspkmute  1\n", "btspkvolidx  -2147483648\n"}, INT_MIN, 1},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        for (const Step &s : c.steps) {
            switch (s.op) {
                case kVolume: dspstub_hfp_volume_dsp(s.value); break;
                case kSpkMute: qelvo_hfp_spkmute_dsp(s.value); break;
                case kMicMute: qelvo_hfp_micmute_dsp(s.value); break;
            }
        }
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << c.name;
        EXPECT_EQ(hfp_spkvolume, c.volume) << c.name;
        EXPECT_EQ(btspk_mute, c.spk_mute) << c.name;
    }
}

// Each announcement is "code state". The table expects ringing to give 5 and Bluetooth state 3 or
// PC recording to give 12, with ringing winning; anything else gives 1, which is never announced.
// A change switches the old code off before switching the new one on. For example, ringing over
// recording with led 12 gives "12 0" then "5 1".
TEST_F(Status, LedTransitions) {
    struct Case {
        bool ringing;
        int bt;
        bool recording;
        int led_before;
        std::vector<std::string> announced;
        int led_after;
    } cases[] = {
            {true, 0, true, 12, {"12 0", "5 1"}, 5},
            {false, 0, true, 1, {"12 1"}, 12},
            {false, 3, false, 1, {"12 1"}, 12},
            {true, 3, false, 1, {"5 1"}, 5},
            {false, 3, false, 5, {"5 0", "12 1"}, 12},
            {false, 0, false, 12, {"12 0"}, 1},
            {false, 0, false, 5, {"5 0"}, 1},
            {false, 1, false, 1, {}, 1},
            {false, 0, true, 12, {}, 12},
            {true, 0, false, 5, {}, 5},
            // A previous code that is neither 5 nor 12 is switched off with an empty string.
            {false, 0, false, 7, {""}, 1},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        bt_incoming_call = c.ringing;
        bt_status = c.bt;
        uac_recording = c.recording;
        led_status = c.led_before;
        update_led_status();
        std::string where = "ringing " + std::to_string(c.ringing) + " bt " + std::to_string(c.bt) +
                            " rec " + std::to_string(c.recording) + " led " +
                            std::to_string(c.led_before);
        EXPECT_THAT(led_strings(), ElementsAreArray(c.announced)) << where;
        EXPECT_EQ(led_status, c.led_after) << where;
        // Every LED record goes to the framework from the USB-audio side, with direction 4 and tag
        // 0.
        for (const Record &r : framework_records(128)) {
            EXPECT_EQ(r.type, static_cast<uint32_t>(FRWK));
            EXPECT_EQ(r.source, static_cast<uint32_t>(UACD));
            EXPECT_EQ(r.direction, 4);
            EXPECT_EQ(r.tag, 0);
        }
        // Each announcement logs one reply line, so a missing or extra send shows up here as well.
        EXPECT_EQ(orvdsp_test::dsp_lines("send_msg_to_framework reply data to framework, event 128")
                          .size(),
                  c.announced.size())
                << where;
        // The change line is logged only when the derived code differs from the previous one, and
        // it names the new code.
        auto changes = orvdsp_test::dsp_lines("ORV-DSP LED status change to ");
        if (c.led_before == c.led_after) {
            EXPECT_TRUE(changes.empty()) << where;
        } else {
            ASSERT_EQ(changes.size(), 1u) << where;
            EXPECT_EQ(changes[0].msg, "ORV-DSP LED status change to " + std::to_string(c.led_after));
        }
    }
}

// States 1 and 3 each send a record of 1, state 0 sends 0, and any other state sends no record.
// Only state 3 lights LED 12, since neither ringing nor recording is set. For INT_MIN, "btstatus
// -2147483648\n" is cut to 14 characters, because kShortStatusLimit is 15 with the NUL.
TEST_F(Status, BluetoothStateRecords) {
    struct Case {
        std::vector<int> states;
        std::vector<std::string> sent;
        std::vector<int32_t> records;  // values of the event-129 records, in order
        std::vector<std::string> led;
        int led_after;
    } cases[] = {
            {{1}, {"btstatus  1\n"}, {1}, {}, 1},
            {{3}, {"btstatus  3\n"}, {1}, {"12 1"}, 12},
            {{0}, {"btstatus  0\n"}, {0}, {}, 1},
            {{2}, {"btstatus  2\n"}, {}, {}, 1},
            // The LED rule runs also when no record goes out.
            {{3, 2}, {"btstatus  3\n", "btstatus  2\n"}, {1}, {"12 1", "12 0"}, 1},
            {{INT_MIN}, {"btstatus  -214"}, {}, {}, 1},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        for (int s : c.states) dspstub_bt_single_dsp(s);
        std::string where = "states";
        for (int s : c.states) where += " " + std::to_string(s);
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << where;
        std::vector<int32_t> values;
        for (const Record &r : framework_records(129)) {
            // Kind 1 means int32 values; a state record carries one value and no float or string
            // block.
            EXPECT_EQ(r.kind, 1);
            EXPECT_EQ(r.count, 1);
            EXPECT_TRUE(r.has_ints && !r.has_floats && !r.has_strings);
            values.insert(values.end(), r.ints.begin(), r.ints.end());
        }
        EXPECT_EQ(values, c.records) << where;
        EXPECT_THAT(led_strings(), ElementsAreArray(c.led)) << where;
        EXPECT_EQ(led_status, c.led_after) << where;
        EXPECT_EQ(bt_status, c.states.back()) << where;
        EXPECT_EQ(orvdsp_test::dsp_lines("reply data to framework, event 129").size(),
                  c.records.size())
                << where;
    }
}

// Any known type is sent, and so is any type with count 0, which carries no data pointer. An
// unknown type with data sends nothing and returns 0, though the reply line is still logged. Each
// sent case runs twice: first against one forced failure, to show the library's -32 reaches the
// caller, then again after a reset to check the record itself.
TEST_F(Status, FrameworkMessageKinds) {
    int32_t ints[2] = {7, -8};
    float floats[1] = {1.5f};
    char text[] = "hello";
    char *strings[1] = {text};
    struct Case {
        void *data;
        int type, count;
        bool sent, ints, floats, strings;
    } cases[] = {
            {ints, 1, 2, true, true, false, false},
            {floats, 2, 1, true, false, true, false},
            {strings, 3, 1, true, false, false, true},
            {ints, 1, 0, true, false, false, false},  // count 0: no pointer at all
            {ints, 9, 0, true, false, false, false},
            {ints, 9, 1, false, false, false, false},  // unknown type with data: nothing
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        if (c.sent) {
            // The library's own result is what the caller gets.
            orvhost::vorthclient::fail_sends(-32, 1);
            EXPECT_EQ(send_msg_to_framework(77, c.data, c.type, c.count), -32)
                    << "type " << c.type << " count " << c.count;
            EXPECT_EQ(orvhost::vorthclient::count("-> failed -32"), 1u);
            // Clears the failed attempt's records and log lines so the second call is checked on
            // its own.
            orvdsp_test::reset_library_state();
        }
        EXPECT_EQ(send_msg_to_framework(77, c.data, c.type, c.count), 0);
        EXPECT_EQ(orvdsp_test::dsp_lines("send_msg_to_framework reply data to framework, event 77")
                          .size(),
                  1u);
        auto sent = orvhost::vorthclient::sent();
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << "type " << c.type << " count " << c.count;
        if (!c.sent) continue;
        const Record &r = sent[0];
        EXPECT_EQ(r.type, static_cast<uint32_t>(FRWK));
        EXPECT_EQ(r.source, static_cast<uint32_t>(UACD));
        EXPECT_EQ(r.event, 77u);
        EXPECT_EQ(r.direction, 4);
        EXPECT_EQ(r.tag, 0);
        EXPECT_EQ(r.kind, c.type);
        EXPECT_EQ(r.count, c.count);
        EXPECT_EQ(r.has_ints, c.ints);
        EXPECT_EQ(r.has_floats, c.floats);
        EXPECT_EQ(r.has_strings, c.strings);
    }
}

// The camera-side event uses send_notification, not the v2 framework call. It is addressed to UVCD
// with direction 1, and its length 4 covers the NUL after "abc".
TEST_F(Status, CameraSideEvent) {
    char data[] = "abc";
    uac_send_to_uvc_event(140, data, 4);
    auto sent = orvhost::vorthclient::sent();
    ASSERT_EQ(sent.size(), 1u);
    const Record &r = sent[0];
    EXPECT_EQ(r.call, "send_notification");
    EXPECT_EQ(r.type, static_cast<uint32_t>(UVCD));
    EXPECT_EQ(r.source, static_cast<uint32_t>(UACD));
    EXPECT_EQ(r.event, 140u);
    EXPECT_EQ(r.direction, 1);
    EXPECT_THAT(r.reserved, ElementsAre(0, 0, 0));
    EXPECT_EQ(r.length, 4u);
    EXPECT_EQ(r.data, std::string("abc\0", 4));
    EXPECT_EQ(r.tag, 0);
}

// Take {1, 1, 1, 1, 0, 0}: the headphone is in and analog out is enabled, so analogstatus becomes
// 1 + 1 = 2. HDMI is in but the headphone is too, so hdmistatus is 0, unchanged, and sends
// nothing. The last case's text is cut to 18 characters because kCommandLimit is 19 with the NUL.
TEST_F(Status, JackDerivedOutputs) {
    struct Case {
        int hp, hdmi, mode, enabled, analog_before, hdmi_before;
        int analog, hdmi_status, changed;
        std::vector<std::string> sent;
    } cases[] = {
            {1, 0, 0, 1, -1, -1, 1, 0, 1, {"analogstatus 1", "hdmistatus 0"}},
            {1, 1, 1, 1, 0, 0, 2, 0, 1, {"analogstatus 2"}},
            {1, 1, 1, 0, 0, 0, 0, 0, 0, {}},
            {0, 1, 1, 1, 2, 0, 0, 1, 1, {"analogstatus 0", "hdmistatus 1"}},
            {0, 0, 0, 1, 0, 1, 0, 0, 0, {"hdmistatus 0"}},
            // Only exactly 1 counts as plugged.
            {2, 1, 0, 1, -1, -1, 0, 0, 1, {"analogstatus 0", "hdmistatus 0"}},
            {1, 0, INT_MAX, 1, 0, 0, INT_MIN, 0, 1, {"analogstatus -2147"}},  // cut at 18
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        hp_jack = c.hp;
        hdmi_jack = c.hdmi;
        analog_mod = c.mode;
        analog_enb = c.enabled;
        analogstatus = c.analog_before;
        hdmistatus = c.hdmi_before;
        // The return value is 1 only when analogstatus changed; hdmistatus likewise reports only a
        // change.
        EXPECT_EQ(update_analogstatus(), c.changed);
        update_hdmistatus();
        std::string where = "hp " + std::to_string(c.hp) + " hdmi " + std::to_string(c.hdmi) +
                            " mode " + std::to_string(c.mode) + " enb " + std::to_string(c.enabled);
        EXPECT_EQ(analogstatus, c.analog) << where;
        EXPECT_EQ(hdmistatus, c.hdmi_status) << where;
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << where;
    }
}

// Replays the LED announcements: every switch-off names the code that is on,
// every switch-on comes while none is, and the last one on is led_status.
void check_led_announcements(const std::vector<std::string> &announced, int led_after) {
    // Code 1 stands for "nothing lit", since the idle code is never announced; the replay starts
    // from it.
    int on = 1;  // 1: no code lit
    for (size_t i = 0; i < announced.size(); ++i) {
        int code = 0, state = 0;
        // Each announcement must parse as two integers, the code and its on (1) or off (0) state.
        ASSERT_EQ(sscanf(announced[i].c_str(), "%d %d", &code, &state), 2) << i;
        if (state == 0) {
            ASSERT_EQ(code, on) << "announcement #" << i << " switches off a code that is not on";
            on = 1;
        } else {
            ASSERT_EQ(on, 1) << "announcement #" << i << " switches on over code " << on;
            on = code;
        }
    }
    EXPECT_EQ(on, led_after);
}

// Two threads toggle the ringing and recording inputs and derive the LED after each change. The
// replay passes only if each derive-and-announce step runs whole. An interleaved pair could switch
// a code on over another, or switch off one that is not lit. The size check makes sure enough
// changes actually happened.
TEST_F(Status, LedAnnouncementsOfTwoCallersNeverInterleave) {
    constexpr int kRounds = 300;
    // One caller plays the host reporting Bluetooth calls, the other the
    // stream reader reporting the PC's recording.
    std::thread host([] {
        for (int i = 0; i < kRounds; ++i) {
            orv_store(bt_incoming_call, i % 2 == 0);
            update_led_status();
        }
    });
    std::thread reader([] {
        for (int i = 0; i < kRounds; ++i) {
            orv_store(uac_recording, i % 3 != 0);
            update_led_status();
        }
    });
    host.join();
    reader.join();
    std::vector<std::string> announced = led_strings();
    EXPECT_GT(announced.size(), 10u);
    check_led_announcements(announced, led_status);
}

// Both workers start and stop playback. The bit check and change run under one lock, so a
// concurrent second start is refused. If both starts passed, the status would reach 2 and
// "actualuacstatus 2" would appear among the commands.
TEST_F(Status, StreamStartsFromTwoThreadsCountOnce) {
    constexpr int kRounds = 500;
    auto worker = [] {
        for (int i = 0; i < kRounds; ++i) {
            notify_actual_uacstatus_dsp(1);
            notify_actual_uacstatus_dsp(-1);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(actualuac_status, 0);
    // Any text other than 1 or 0 would mean a start or stop was counted twice.
    for (const std::string &c : commands()) {
        EXPECT_TRUE(c == "actualuacstatus 1" || c == "actualuacstatus 0") << c;
    }
}

}  // namespace

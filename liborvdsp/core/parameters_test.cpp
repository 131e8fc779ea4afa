/*
 * Tests qelvo_load_parameters by storing properties, and for the HDMI model jack files, under a
 * HostRoot, running one load and reading back the DSP commands recorded by orvhost::qelvo, the
 * thresholds passed on and the log lines. Each table case wipes the properties and resets the
 * library state first, because a load reads whatever an earlier case stored and globals keep their
 * values. The model without HDMI sends 14 commands whatever is stored, so a table can check one
 * command with Contains plus the count.
 */
#include <cutils/properties.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/dsp_core.h"
#include "orvhost/hostroot.h"
#include "orvhost/properties.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Contains;
using orvhost::qelvo::commands;

// The same sysfs paths the load reads; the test writes and removes them through orvhost.
constexpr const char *kHpJack = "/sys/devices/platform/soc/c051000.sound-9335/hp_plugged";
constexpr const char *kHdmiJack =
        "/sys/devices/platform/soc/78b6000.i2c/i2c-2/2-003b/lt9611_hdmi_plugged";

class LoadParameters : public ::testing::Test {
protected:
    // Each test starts from reset library globals so that values from an earlier test do not carry
    // over.
    void SetUp() override { orvdsp_test::reset_library_state(); }
    void TearDown() override { orvhost::logcapture::end(); }

    static void set_props(const std::map<std::string, std::string> &props) {
        for (const auto &[key, value] : props) property_set(key.c_str(), value.c_str());
    }

    orvdsp_test::HostRoot root_;
};

TEST_F(LoadParameters, DefaultsOnTheModelWithoutHdmi) {
    // Left alone on this model: whatever they hold stays.
    analog_mod = 7;
    analog_enb = 7;
    aec_mode = 7;
    // The 14 commands come in the load's order: volumes, mutes, both EQs off, then the remaining
    // settings, with no jack, status or echo commands.
    qelvo_load_parameters();
    EXPECT_THAT(commands(),
                ElementsAre("spkvoldb -30", "micvoldb 0", "spkvolidx 5", "spkmute 0", "micmute 0",
                            "miceq 0", "spkeq 0", "micsoundcap 0", "micdenoiser 0",
                            "spkdenoiser 0", "spkautovol 0", "framingmode 0", "zonedepth 2.5",
                            "zoneangle 120"));
    // Nothing stored gives 0 minutes, so both thresholds take their fallbacks.
    EXPECT_THAT(orvhost::qelvo::idle_thresholds(), ElementsAre(360));
    EXPECT_THAT(orvhost::qelvo::uptime_thresholds(), ElementsAre(1439));
    // Forced on for this model without any property being read.
    EXPECT_EQ(uac_enb, 1);
    EXPECT_EQ(analog_mod, 7);
    EXPECT_EQ(analog_enb, 7);
    EXPECT_EQ(aec_mode, 7);
    EXPECT_EQ(cam_dep, 2.5f);
    EXPECT_EQ(cam_ang, 120.0f);
    // The completion line is logged once, and no threshold failure is logged.
    EXPECT_EQ(orvdsp_test::dsp_lines("welbadsp parameters loaded.").size(), 1u);
    EXPECT_TRUE(orvdsp_test::dsp_lines("failed to set").empty());
}

// One stored setting at a time on the model without HDMI: the command it
// produces and the global it lands in.
TEST_F(LoadParameters, StoredSettingsTable) {
    // props are stored before the load; command must be among the sent commands; global, when not
    // null, must then hold value. With miceqos 1 and miceq 2 the global keeps 2 while the command
    // carries 3, and camangle 1e30 is formatted whole and then cut to "zoneangle 10000000".
    struct Case {
        std::map<std::string, std::string> props;
        std::string command;  // must be among the commands
        int *global;
        int value;
    } cases[] = {
            {{{"persist.vendor.audio.miceqos", "1"}, {"persist.vendor.audio.miceq", "2"}},
             "miceq 3", &mic_eq, 2},
            {{{"persist.vendor.audio.miceqos", "0"}, {"persist.vendor.audio.miceq", "2"}},
             "miceq 0", &miceq_enb, 0},
            {{{"persist.vendor.audio.spkeqos", "1"}, {"persist.vendor.audio.spkeq", "1"}},
             "spkeq 2", &spkeq_enb, 1},
            {{{"persist.vendor.audio.micsndcap", "1"}}, "micsoundcap 1", &mic_sndcap, 1},
            {{{"persist.vendor.audio.micns", "1"}}, "micdenoiser 1", &mic_ns, 1},
            {{{"persist.vendor.audio.spkns", "1"}}, "spkdenoiser 1", &spk_ns, 1},
            {{{"persist.vendor.audio.spkauv", "1"}}, "spkautovol 1", &spk_auv, 1},
            {{{"persist.vendor.audio.framemode", "4"}}, "framingmode 4", &cam_frm, 4},
            {{{"persist.vendor.audio.spkvolidx", "9"}}, "spkvolidx 9", nullptr, 0},
            {{{"persist.vendor.audio.micvoldb", "-6"}}, "micvoldb -6", nullptr, 0},
            {{{"persist.vendor.audio.camdepth", "1.5"}}, "zonedepth 1.5", nullptr, 0},
            {{{"persist.vendor.audio.camangle", "89.6"}}, "zoneangle 90", nullptr, 0},
            // Loaded values are not range-checked.
            {{{"persist.vendor.audio.micns", "5"}}, "micdenoiser 5", &mic_ns, 5},
            // Longer than 18 characters: cut.
            {{{"persist.vendor.audio.spkvoldb", "-2147483648"}}, "spkvoldb -21474836", nullptr, 0},
            {{{"persist.vendor.audio.micsndcap", "1234567890"}}, "micsoundcap 123456", &mic_sndcap,
             1234567890},
            {{{"persist.vendor.audio.camangle", "1e30"}}, "zoneangle 10000000", nullptr, 0},
    };
    // Each case wipes the stored properties and resets the globals, so only its own props differ
    // from the defaults.
    for (const Case &c : cases) {
        orvhost::properties::wipe();
        orvdsp_test::reset_library_state();
        set_props(c.props);
        qelvo_load_parameters();
        std::string where = c.props.begin()->first + "=" + c.props.begin()->second;
        EXPECT_THAT(commands(), Contains(c.command)) << where;
        // The count stays 14 whatever is stored, since on this model no setting adds or drops a
        // command.
        EXPECT_EQ(commands().size(), 14u) << where;
        if (c.global != nullptr) {
            EXPECT_EQ(*c.global, c.value) << where;
        }
    }
}

TEST_F(LoadParameters, ThresholdsTable) {
    // idle_result and uptime_result are what the two setters return; idle and uptime are the
    // minutes each must receive exactly once; the flags say whether a failure line is expected.
    struct Case {
        std::map<std::string, std::string> props;
        int idle_result, uptime_result;
        int idle, uptime;
        bool idle_error, uptime_error;
    } cases[] = {
            {{{"persist.vendor.wa.hd_idle_hour", "2"}, {"persist.vendor.wa.hd_idle_min", "5"}},
             0, 0, 125, 1439, false, false},
            {{{"persist.vendor.wa.hd_up_hour", "1"}, {"persist.vendor.wa.hd_up_min", "-4"}},
             0, 0, 360, 60, false, false},
            // Negative parts count as 0; nothing left means the default.
            {{{"persist.vendor.wa.hd_idle_hour", "-1"}, {"persist.vendor.wa.hd_up_min", "0"}},
             0, 0, 360, 1439, false, false},
            {{}, 1, 0, 360, 1439, true, false},
            {{}, 0, -5, 360, 1439, false, true},
    };
    for (const Case &c : cases) {
        orvhost::properties::wipe();
        orvdsp_test::reset_library_state();
        set_props(c.props);
        // Set before the load, so a non-zero result reaches set_threshold, which logs it but still
        // finishes the load.
        orvhost::qelvo::set_idle_min_th_result(c.idle_result);
        orvhost::qelvo::set_uptime_min_th_result(c.uptime_result);
        qelvo_load_parameters();
        EXPECT_THAT(orvhost::qelvo::idle_thresholds(), ElementsAre(c.idle));
        EXPECT_THAT(orvhost::qelvo::uptime_thresholds(), ElementsAre(c.uptime));
        // Counts only lines at priority 6, the Android error level that ALOGE writes.
        auto errors = [](const char *needle) {
            size_t n = 0;
            for (const auto &l : orvdsp_test::dsp_lines(needle)) n += l.prio == 6;
            return n;
        };
        EXPECT_EQ(errors("failed to set DSP idle time threshold\n"), c.idle_error ? 1u : 0u);
        EXPECT_EQ(errors("failed to set DSP up time threshold\n"), c.uptime_error ? 1u : 0u);
        EXPECT_EQ(orvdsp_test::dsp_lines("welbadsp parameters loaded.").size(), 1u);
    }
}

// The model with HDMI and analog outputs reads the jacks and the analog and
// echo settings, and reports the derived output state.
TEST_F(LoadParameters, HdmiModelTable) {
    // Each case gives the jack file contents, the analog status before the load, the expected
    // jack, analog and HDMI states, the commands expected in the jack block and the error lines.
    struct Case {
        const char *name;
        const char *hp_file;    // nullptr: missing
        const char *hdmi_file;
        std::map<std::string, std::string> props;
        // When analogstatus_before already equals the derived value, as 0 does in the fifth case,
        // no analogstatus command is sent.
        int analogstatus_before;
        // By the table, analog status is the analog mode plus one when the headphone jack is
        // plugged and analogos is not 0, and 0 otherwise. HDMI status is 1 only where HDMI is
        // plugged and the headphones are not.
        int hp, hdmi, analog, hdmi_status;
        std::vector<std::string> jack_commands;  // between "spkeq" and "micsoundcap"
        std::vector<std::string> errors;
    } cases[] = {
            {"both plugged, analog unset", "1", "1", {}, -1, 1, 1, 1, 0,
             {"analogstatus 1", "hdmistatus 0", "aecmode 0"}, {}},
            {"analog mode 1", "1\n", "0\n",
             {{"persist.vendor.audio.analog", "1"}, {"persist.vendor.audio.aecmode", "1"}}, -1, 1, 0,
             2, 0, {"analogstatus 2", "hdmistatus 0", "aecmode 1"}, {}},
            {"analog disabled", "1", "0", {{"persist.vendor.audio.analogos", "0"}}, -1, 1, 0, 0, 0,
             {"analogstatus 0", "hdmistatus 0", "aecmode 0"}, {}},
            {"hdmi only", "0", "1", {}, -1, 0, 1, 0, 1,
             {"analogstatus 0", "hdmistatus 1", "aecmode 0"}, {}},
            {"unchanged analog status is not sent", "0", "1", {}, 0, 0, 1, 0, 1,
             {"hdmistatus 1", "aecmode 0"}, {}},
            {"files missing keep the jacks", nullptr, nullptr, {}, -1, 1, 1, 1, 0,
             {"analogstatus 1", "hdmistatus 0", "aecmode 0"},
             {"HP_JACK read failed", "HDMI_JACK read failed"}},
            {"empty files keep the jacks", "", "", {}, -1, 1, 1, 1, 0,
             {"analogstatus 1", "hdmistatus 0", "aecmode 0"},
             {"HP_JACK read NULL", "HDMI_JACK read NULL"}},
    };
    for (const Case &c : cases) {
        orvhost::properties::wipe();
        orvdsp_test::reset_library_state();
        ::unlink(orvhost::host_path(kHpJack).c_str());
        ::unlink(orvhost::host_path(kHdmiJack).c_str());
        // The old files are removed first, so a case with a null file sees a missing file rather
        // than one left by the case before.
        if (c.hp_file) orvhost::write_device_file(kHpJack, c.hp_file);
        if (c.hdmi_file) orvhost::write_device_file(kHdmiJack, c.hdmi_file);
        set_props(c.props);
        // Model 1, so the load reads both jack files and sends the jack block.
        device_type = 1;
        hp_jack = 1;  // what an unreadable file must leave alone
        hdmi_jack = 1;
        analogstatus = c.analogstatus_before;
        qelvo_load_parameters();

        EXPECT_EQ(hp_jack, c.hp) << c.name;
        EXPECT_EQ(hdmi_jack, c.hdmi) << c.name;
        EXPECT_EQ(analogstatus, c.analog) << c.name;
        EXPECT_EQ(hdmistatus, c.hdmi_status) << c.name;
        // The expected list is the load's fixed order with the case's jack block spliced in after
        // "spkeq 0".
        std::vector<std::string> expected = {"spkvoldb -30", "micvoldb 0", "spkvolidx 5",
                                             "spkmute 0",    "micmute 0",  "miceq 0",
                                             "spkeq 0"};
        expected.insert(expected.end(), c.jack_commands.begin(), c.jack_commands.end());
        for (const char *tail : {"micsoundcap 0", "micdenoiser 0", "spkdenoiser 0", "spkautovol 0",
                                 "framingmode 0", "zonedepth 2.5", "zoneangle 120"}) {
            expected.push_back(tail);
        }
        EXPECT_THAT(commands(), ElementsAreArray(expected)) << c.name;
        // Each expected error appears exactly once, at error priority 6.
        for (const std::string &e : c.errors) {
            auto lines = orvdsp_test::dsp_lines(e);
            ASSERT_EQ(lines.size(), 1u) << c.name << ": " << e;
            EXPECT_EQ(lines[0].prio, 6) << c.name;
        }
        // A case that expects no errors must log no jack read line at all.
        if (c.errors.empty()) {
            EXPECT_TRUE(orvdsp_test::dsp_lines("JACK read").empty()) << c.name;
        }
    }
}

TEST_F(LoadParameters, UsbAudioSwitchByModel) {
    // type is the model, uac the stored switch, expected the resulting uac_enb, and reads_analog
    // whether analog_enb moves off its preset 7.
    struct Case {
        int type;
        const char *uac;  // nullptr: unset
        int expected;
        bool reads_analog;
    } cases[] = {
            {0, nullptr, 1, false}, {0, "false", 1, false}, {1, nullptr, 0, true},
            {1, "true", 1, true},   {1, "0", 0, true},
            // Any non-zero type reads the settings; only type 1 has the jacks.
            {2, "1", 1, true},
    };
    for (const Case &c : cases) {
        orvhost::properties::wipe();
        orvdsp_test::reset_library_state();
        if (c.uac) property_set("persist.vendor.audio.uac", c.uac);
        device_type = c.type;
        // Preset so that a model skipping the analog settings shows: analog_enb stays 7, while a
        // reading model gets the default 1.
        analog_enb = 7;
        qelvo_load_parameters();
        EXPECT_EQ(uac_enb, c.expected) << "type " << c.type << " uac " << (c.uac ? c.uac : "-");
        EXPECT_EQ(analog_enb, c.reads_analog ? 1 : 7) << "type " << c.type;
        // Model 1 sends three commands more than the 14 here, from its jack block; model 2 reads
        // the settings but skips the jacks, so it stays at 14.
        EXPECT_EQ(commands().size(), c.type == 1 ? 17u : 14u) << "type " << c.type;
    }
}

}  // namespace

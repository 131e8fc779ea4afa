// Host-link requests from the framework, the computer side and the camera
// side: what each answers, tells the other sides, sends to the DSP and stores.
#include <cutils/properties.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hostlink/notification.h"
#include "orvhost/properties.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using orvhost::qelvo::commands;
using orvhost::vorthclient::Record;

// Direction values for a set and a get. kDebugAck is the direction with which an AUDIO_DSP_DEBUG
// request (event 34) gets a reply, as the debug test checks.
constexpr uint8_t kSet = 1, kGet = 2, kDebugAck = 8;
// Tag carried by every delivered record. messages() checks that each reply to the computer side
// echoes it back.
constexpr uint8_t kTag = 0x5a;

// Calls the handler as the host-link library does; `data` holds exactly
// `length` bytes (no NUL after them), so a read past them is caught.
void deliver_raw(uint32_t source, uint32_t event, uint8_t direction, const void *bytes,
                 uint32_t length, bool with_data = true, uint8_t tag = kTag) {
    // At least one byte is allocated, so a zero length still yields a real pointer when with_data
    // is true. The buffer is freed when deliver_raw returns, so the handler must use the data
    // before returning.
    std::unique_ptr<char[]> data(new char[length == 0 ? 1 : length]);
    // A null `bytes` leaves the buffer uninitialised. Callers pass null only together with
    // with_data false, so the handler never sees those bytes.
    if (bytes != nullptr) memcpy(data.get(), bytes, length);
    // Zero-initialising leaves every field not assigned below at 0.
    Notification n = {};
    n.type = UACD;
    n.source = source;
    n.event = event;
    n.direction = direction;
    n.length = length;
    // With with_data false the handler gets a null data pointer while length stays nonzero, so it
    // cannot trust length alone.
    n.data = with_data ? data.get() : nullptr;
    n.tag = tag;
    // Null userdata here. The entry-log test passes a real pointer to check that it is printed.
    notification_dsp_callback(&n, nullptr);
}

// Passes the text's bytes without a terminating NUL. An empty string gives length 0 with a
// non-null data pointer.
void deliver(uint32_t source, uint32_t event, uint8_t direction, const std::string &text = "") {
    deliver_raw(source, event, direction, text.data(), static_cast<uint32_t>(text.size()));
}

// Renders ints, then floats with %g, then quoted strings, each after one space, so a record with
// no values adds nothing. For example, ints {3} gives " 3" and floats {1.5} gives " 1.5".
std::string value_text(const Record &r) {
    std::string out;
    char buf[32];
    for (int32_t v : r.ints) out += " " + std::to_string(v);
    for (float v : r.floats) {
        // %g drops trailing zeros, so 90.0f prints as "90", matching what value_string expects for
        // the same case.
        snprintf(buf, sizeof(buf), " %g", static_cast<double>(v));
        out += buf;
    }
    for (const std::string &s : r.strings) out += " \"" + s + "\"";
    return out;
}

// What went to the other sides, one short line each:
//   "reply <event> status <s> count <n>[ values]" (tag and the fixed 0, 1 checked here)
//   "host <event> kind <k>[ value]", "framework <event> kind <k>[ value]"
std::vector<std::string> messages() {
    std::vector<std::string> out;
    // Walks every record the fake host-link client captured since the last reset, in the order
    // they were sent.
    for (const Record &r : orvhost::vorthclient::sent()) {
        const std::string e = std::to_string(r.event);
        // Replies to a computer-side request must echo the request tag and carry no strings. The
        // fixed fields are checked here so expected lines need not spell them out.
        if (r.call == "reply_host_v2_ext") {
            EXPECT_EQ(r.tag, kTag) << r.line;
            EXPECT_EQ(r.fixed0, 0) << r.line;
            EXPECT_EQ(r.fixed1, 1) << r.line;
            EXPECT_FALSE(r.has_strings) << r.line;
            out.push_back("reply " + e + " status " + std::to_string(r.status) + " count " +
                          std::to_string(r.count) + value_text(r));
        } else if (r.call == "notify_host_v2") {
            // A notice to the host carries one value, and its array matches kind: ints for kind 1,
            // floats for kind 2.
            EXPECT_EQ(r.count, 1) << r.line;
            EXPECT_EQ(r.has_ints, r.kind == 1) << r.line;
            EXPECT_EQ(r.has_floats, r.kind == 2) << r.line;
            out.push_back("host " + e + " kind " + std::to_string(r.kind) + value_text(r));
        } else if (r.call == "send_notification_v2") {
            // Framework copies go out as FRWK records from UACD with direction 4 and tag 0; they
            // never echo the request's tag.
            EXPECT_EQ(r.type, static_cast<uint32_t>(FRWK)) << r.line;
            EXPECT_EQ(r.source, static_cast<uint32_t>(UACD)) << r.line;
            EXPECT_EQ(r.direction, 4) << r.line;
            EXPECT_EQ(r.tag, 0) << r.line;
            EXPECT_EQ(r.count, 1) << r.line;
            out.push_back("framework " + e + " kind " + std::to_string(r.kind) + value_text(r));
        } else {
            // Any other call appears as its raw line, so an unexpected send fails the comparison
            // visibly.
            out.push_back(r.line);
        }
    }
    return out;
}

std::string prop(const char *key) {
    char value[PROPERTY_VALUE_MAX] = {};
    // Yields "<unset>" for a key never written since the store was wiped, which tells an untouched
    // key apart from one set to an empty string.
    property_get(key, value, "<unset>");
    return value;
}

const char *source_name(uint32_t source) {
    // Used only to label failure messages.
    return source == FRWK ? "FRWK" : source == SYSC ? "SYSC" : source == UVCD ? "UVCD" : "other";
}

class Notifications : public ::testing::Test {
protected:
    // Every test starts from reset library globals and an empty property store.
    void SetUp() override { fresh(); }
    // Ends log capture so lines from one test are not seen by the next.
    void TearDown() override { orvhost::logcapture::end(); }
    // Loops call this once per case, so one case's globals, captured sends and stored properties
    // cannot leak into the next.
    void fresh() {
        orvdsp_test::reset_library_state();
        orvhost::properties::wipe();
    }
    orvdsp_test::HostRoot root_;
};

// ---- Parameter events ----

// A valid set of each parameter event, and what the DSP and the store see.
struct ParamCase {
    // Host-link event number of the parameter.
    uint32_t event;
    const char *log_name;  // as in the direction line, with its leading spaces
    const char *text;      // request text
    // Chooses which global holds the value, and whether notices carry kind 2 (float) or kind 1
    // (int).
    bool is_float;
    // Exactly one of int_global and float_global is non-null, matching is_float.
    int *int_global;
    float *float_global;
    double value;  // the global after the set
    const char *get_char;  // the int value as the SYSC get line prints it (%c)
    std::vector<std::string> dsp;  // commands after the set
    // Key under which the set stores the request text unchanged; the "00" case is stored as "00",
    // not "0".
    const char *property;
    // Preconditions.
    int miceq_switch = 0, spkeq_switch = 0, hp = 0, analog_on = 0, analog_before = -1;
};

// Valid sets, each with its expected global and DSP commands. The commands show how switches feed
// in. Mic EQ 2 with the mic switch on sends "miceq 3", and the same event with the switch off
// sends nothing. Turning the switch on sends nothing, while turning it off sends "miceq 0". The
// analog cases send analogstatus only where a command is listed.
std::vector<ParamCase> param_cases() {
    // Texts are parsed as numbers for the global but stored as given, so "00" sets mic_ns to 0 and
    // the property to "00".
    return {
            {15, "  CAMERA_FRAMING_MODE", "3", false, &cam_frm, nullptr, 3, "\x03", {"framingmode 3"},
             "persist.vendor.audio.framemode"},
            {22, "  CAMERA_ZONE_DEPTH", "1.50", true, nullptr, &cam_dep, 1.5, nullptr,
             {"zonedepth 1.50"}, "persist.vendor.audio.camdepth"},
            {23, "  CAMERA_ZONE_ANGLE", "90", true, nullptr, &cam_ang, 90, nullptr, {"zoneangle 90"},
             "persist.vendor.audio.camangle"},
            {27, "  AUDIO_MIC_EQUALIZER", "2", false, &mic_eq, nullptr, 2, "\x02", {"miceq 3"},
             "persist.vendor.audio.miceq", 1},
            {28, "  AUDIO_SPK_EQUALIZER", "1", false, &spk_eq, nullptr, 1, "\x01", {"spkeq 2"},
             "persist.vendor.audio.spkeq", 0, 1},
            {29, "  AUDIO_MIC_SOUNDCAP", "1", false, &mic_sndcap, nullptr, 1, "\x01", {"micsoundcap 1"},
             "persist.vendor.audio.micsndcap"},
            {30, "  AUDIO_MIC_DENOISER", "00", false, &mic_ns, nullptr, 0, "", {"micdenoiser 0"},
             "persist.vendor.audio.micns"},
            {31, "  AUDIO_SPK_DENOSIER", "1", false, &spk_ns, nullptr, 1, "\x01", {"spkdenoiser 1"},
             "persist.vendor.audio.spkns"},
            {32, "  AUDIO_SPK_AUTO_VOL", "1", false, &spk_auv, nullptr, 1, "\x01", {"spkautovol 1"},
             "persist.vendor.audio.spkauv"},
            {33, "  AUDIO_ANALOG_AUDIO", "1", false, &analog_mod, nullptr, 1, "\x01", {"analogstatus 2"},
             "persist.vendor.audio.analog", 0, 0, 1, 1, 1},
            {110, "  AUDIO_MIC_EQ_ENABLE", "0", false, &miceq_enb, nullptr, 0, "", {"miceq 0"},
             "persist.vendor.audio.miceqos", 1},
            {111, "  AUDIO_SPK_EQ_ENABLE", "0", false, &spkeq_enb, nullptr, 0, "", {"spkeq 0"},
             "persist.vendor.audio.spkeqos", 0, 1},
            {112, " AUDIO_ANALOG_AUDIO_ENABLE", "0", false, &analog_enb, nullptr, 0, "",
             {"analogstatus 0"}, "persist.vendor.audio.analogos", 0, 0, 1, 1, 1},
            {132, " AUDIO_ECHO_SUPPRESSION", "1", false, &aec_mode, nullptr, 1, "\x01", {"aecmode 1"},
             "persist.vendor.audio.aecmode"},
            // Switches on without a command of their own, and equalisers that stay off.
            {110, "  AUDIO_MIC_EQ_ENABLE", "1", false, &miceq_enb, nullptr, 1, "\x01", {},
             "persist.vendor.audio.miceqos"},
            {111, "  AUDIO_SPK_EQ_ENABLE", "1", false, &spkeq_enb, nullptr, 1, "\x01", {},
             "persist.vendor.audio.spkeqos"},
            {27, "  AUDIO_MIC_EQUALIZER", "1", false, &mic_eq, nullptr, 1, "\x01", {},
             "persist.vendor.audio.miceq"},
            {28, "  AUDIO_SPK_EQUALIZER", "0", false, &spk_eq, nullptr, 0, "", {},
             "persist.vendor.audio.spkeq"},
            // Analog status sent only when it changes.
            {33, "  AUDIO_ANALOG_AUDIO", "0", false, &analog_mod, nullptr, 0, "", {},
             "persist.vendor.audio.analog", 0, 0, 1, 1, 1},
            {112, " AUDIO_ANALOG_AUDIO_ENABLE", "0", false, &analog_enb, nullptr, 0, "", {},
             "persist.vendor.audio.analogos", 0, 0, 1, 1, 0},
            {112, " AUDIO_ANALOG_AUDIO_ENABLE", "1", false, &analog_enb, nullptr, 1, "\x01", {},
             "persist.vendor.audio.analogos", 0, 0, 1, 0, 0},
    };
}

// Writes the globals the handler consults when building a command, so the table's expected
// commands hold. It must run after fresh(), which would otherwise reset them.
void apply_preconditions(const ParamCase &c) {
    miceq_enb = c.miceq_switch;
    spkeq_enb = c.spkeq_switch;
    hp_jack = c.hp;
    analog_enb = c.analog_on;
    analogstatus = c.analog_before;
}

// Formats the expected value the way notices print it: %g for floats (1.5 → "1.5", 90 → "90") and
// %d for ints.
std::string value_string(const ParamCase &c) {
    char buf[32];
    if (c.is_float) {
        snprintf(buf, sizeof(buf), "%g", c.value);
    } else {
        snprintf(buf, sizeof(buf), "%d", static_cast<int>(c.value));
    }
    return buf;
}

double global_value(const ParamCase &c) {
    return c.is_float ? static_cast<double>(*c.float_global) : static_cast<double>(*c.int_global);
}

// Failure label, such as SYSC set 27 "2".
std::string where(const ParamCase &c, uint32_t source, uint8_t direction) {
    return std::string(source_name(source)) + (direction == kSet ? " set " : " get ") +
           std::to_string(c.event) + " \"" + c.text + "\"";
}

// For every case and source, the global, DSP commands, stored text and direction log are the same.
// Only what goes to the other sides depends on the source.
TEST_F(Notifications, ParameterSetFromEachSource) {
    for (const ParamCase &c : param_cases()) {
        for (uint32_t source : {FRWK, SYSC, UVCD}) {
            // fresh() comes before the preconditions because it resets the globals
            // apply_preconditions writes.
            fresh();
            apply_preconditions(c);
            deliver(source, c.event, kSet, c.text);
            const std::string at = where(c, source, kSet);
            const std::string e = std::to_string(c.event);
            const std::string kind = c.is_float ? "2" : "1";
            // For event 22 this is "host 22 kind 2 1.5".
            const std::string to_host = "host " + e + " kind " + kind + " " + value_string(c);
            const std::string to_framework = "framework " + e + " kind " + kind + " " + value_string(c);

            std::vector<std::string> expected;
            // A framework set is announced to the host, except event 132, which is announced to
            // nobody.
            if (source == FRWK && c.event != 132) expected = {to_host};
            if (source == SYSC) {
                // A computer-side set gets an empty status-0 reply first, then the host notice;
                // events 29 to 32 also get a framework copy last.
                expected = {"reply " + e + " status 0 count 0", to_host};
                if (c.event >= 29 && c.event <= 32) expected.push_back(to_framework);
            }
            // Camera-side sets reach the framework only for the zone depth and angle events; other
            // events send nothing.
            if (source == UVCD && (c.event == 22 || c.event == 23)) expected = {to_framework};

            EXPECT_EQ(global_value(c), c.value) << at;
            EXPECT_THAT(messages(), ElementsAreArray(expected)) << at;
            EXPECT_THAT(commands(), ElementsAreArray(c.dsp)) << at;
            EXPECT_EQ(prop(c.property), c.text) << at;
            // Exactly one direction line per delivery, whatever the source; the log name's leading
            // spaces are part of the match.
            EXPECT_EQ(orvdsp_test::dsp_lines(std::string("notification_dsp_callback") + c.log_name +
                                             " control  direction 1")
                              .size(),
                      1u)
                    << at;
            // A framework copy is announced in the log like every framework record.
            size_t framework_lines = std::count(expected.begin(), expected.end(), to_framework);
            // Zero for sources where no framework copy is expected.
            EXPECT_EQ(orvdsp_test::dsp_lines("send_msg_to_framework reply data to framework, event " + e)
                              .size(),
                      framework_lines)
                    << at;
        }
    }
}

// Gets answer only the asker: FRWK in a framework record, SYSC in a status-0 reply with one value,
// UVCD not at all. A get never commands the DSP, stores a property, or changes the global or
// analogstatus.
TEST_F(Notifications, ParameterGetFromEachSource) {
    for (const ParamCase &c : param_cases()) {
        for (uint32_t source : {FRWK, SYSC, UVCD}) {
            fresh();
            apply_preconditions(c);
            // Preloads the global that the get reads back, after the preconditions so they cannot
            // overwrite it.
            if (c.is_float) {
                *c.float_global = static_cast<float>(c.value);
            } else {
                *c.int_global = static_cast<int>(c.value);
            }
            // Snapshot that proves a get leaves analogstatus as apply_preconditions set it.
            const int analog_before = analogstatus;
            deliver(source, c.event, kGet);
            const std::string at = where(c, source, kGet);
            const std::string e = std::to_string(c.event);
            const std::string kind = c.is_float ? "2" : "1";

            std::vector<std::string> expected;
            if (source == FRWK) expected = {"framework " + e + " kind " + kind + " " + value_string(c)};
            if (source == SYSC) expected = {"reply " + e + " status 0 count 1 " + value_string(c)};
            EXPECT_THAT(messages(), ElementsAreArray(expected)) << at;
            EXPECT_TRUE(commands().empty()) << at;
            EXPECT_EQ(prop(c.property), "<unset>") << at;
            EXPECT_EQ(global_value(c), c.value) << at;
            EXPECT_EQ(analogstatus, analog_before) << at;
            EXPECT_EQ(orvdsp_test::dsp_lines("send_msg_to_framework reply data to framework, event " + e)
                              .size(),
                      source == FRWK ? 1u : 0u)
                    << at;
            // Only computer-side gets log the value they reply with.
            auto reply_lines = orvdsp_test::dsp_lines("notification_dsp_callback  reply data ");
            if (source != SYSC) {
                EXPECT_TRUE(reply_lines.empty()) << at;
                continue;
            }
            // ASSERT, so reply_lines[0] below is in range.
            ASSERT_EQ(reply_lines.size(), 1u) << at;
            if (c.is_float) {
                char expect[64];
                // Floats are logged with %f, so 1.5 is expected as "1.500000".
                snprintf(expect, sizeof(expect), "notification_dsp_callback  reply data %f", c.value);
                EXPECT_EQ(reply_lines[0].msg, expect) << at;
            } else {
                // The int goes out as a character; a 0 ends the message there.
                EXPECT_EQ(reply_lines[0].msg, std::string("notification_dsp_callback  reply data ") + c.get_char)
                        << at;
            }
        }
    }
}

// Event 35 replies and notifies like a parameter event. With device_type 0 it stores no property
// and sends no command. The final get reads uac_enb.
TEST_F(Notifications, UacEnableGetAndSetAnswerLikeTheOthers) {
    device_type = 0;  // no USB switch on this model
    deliver(FRWK, 35, kSet, "1");
    deliver(SYSC, 35, kSet, "0");
    // Set after both sets, so the get's value 1 comes from this assignment rather than from the
    // FRWK set, which the SYSC set already undid.
    uac_enb = 1;
    deliver(SYSC, 35, kGet);
    EXPECT_THAT(messages(), ElementsAre("host 35 kind 1 1", "reply 35 status 0 count 0", "host 35 kind 1 0",
                                        "reply 35 status 0 count 1 1"));
    EXPECT_TRUE(commands().empty());
    EXPECT_EQ(prop("persist.vendor.audio.uac"), "<unset>");
    // One direction log line per delivery, three in all.
    EXPECT_EQ(orvdsp_test::dsp_lines("notification_dsp_callback  AUDIO_UAC_ENABLE control  direction ").size(),
              3u);
}

// Directions other than set and get only log the direction line, including 8, which event 34
// treats as an acknowledged request but event 27 does not.
TEST_F(Notifications, OtherDirectionsOnlyLog) {
    for (uint8_t direction : {0, 3, 4, 8}) {
        fresh();
        deliver(SYSC, 27, direction, "2");
        EXPECT_TRUE(messages().empty()) << int(direction);
        EXPECT_TRUE(commands().empty()) << int(direction);
        // mic_eq is 0 after fresh(), so still being 0 shows the set was ignored.
        EXPECT_EQ(mic_eq, 0);
        EXPECT_EQ(orvdsp_test::dsp_lines("notification_dsp_callback  AUDIO_MIC_EQUALIZER control  direction " +
                                         std::to_string(direction))
                          .size(),
                  1u);
    }
}

// ---- Invalid values ----

TEST_F(Notifications, InvalidValuesAreRefusedToTheComputerSideOnly) {
    // Each refused request gets one reply with status 8 and no values, and only when SYSC asked;
    // FRWK and UVCD get nothing. No global, command or listed property changes for any source.
    struct Case {
        uint32_t event;
        std::string text;
        uint32_t length;  // bytes handed over (the text padded with zeros)
        // False hands over a null data pointer with the length left as given.
        bool with_data;
    } cases[] = {
            {30, "abc", 3, true},
            {30, "0a", 2, true},
            {27, "3", 1, true},
            {15, "5", 1, true},
            {15, "-1", 2, true},
            {29, "4294967297", 10, true},  // saturates, never wraps to a small value
            {23, "130", 3, true},
            {23, "19.9", 4, true},
            {22, "5.01", 4, true},
            {22, "-0.5", 4, true},
            {22, "0..", 3, true},
            {22, "nan", 3, true},
            {22, "inf", 3, true},
            {31, "1", 256, true},  // length 256: refused whatever the text
            {22, "1.5", 256, true},
            {31, "1", 1000, true},
            {29, "", 3, false},  // no text at all, yet a length
            // No value is no number: not 0 (event 35 would switch USB audio off).
            {30, "", 0, true},
            {30, "", 0, false},
            {29, "", 2, true},  // only NULs
            {22, "", 0, true},
            {35, "", 0, true},
            {132, "2", 1, true},
    };
    for (const Case &c : cases) {
        for (uint32_t source : {FRWK, SYSC, UVCD}) {
            fresh();
            // Runs on the model where an event 35 set goes on to switch USB functions, as the USB
            // tests show.
            device_type = 1;
            std::string bytes = c.text;
            // Pads with NULs up to length, or cuts the text when length is shorter. For {29, "",
            // 2} this gives two NUL bytes.
            bytes.resize(c.length, '\0');
            deliver_raw(source, c.event, kSet, bytes.data(), c.length, c.with_data);
            const std::string at =
                    std::string(source_name(source)) + " " + std::to_string(c.event) + " \"" + c.text + "\"/" +
                    std::to_string(c.length);
            std::vector<std::string> expected;
            if (source == SYSC) expected = {"reply " + std::to_string(c.event) + " status 8 count 0"};
            EXPECT_THAT(messages(), ElementsAreArray(expected)) << at;
            EXPECT_TRUE(commands().empty()) << at;
            // All these int globals are 0 after fresh(), so any nonzero sum means one was written.
            EXPECT_EQ(cam_frm + mic_eq + mic_sndcap + mic_ns + spk_ns + aec_mode, 0) << at;
            EXPECT_EQ(cam_dep, 0.0f) << at;
            EXPECT_EQ(cam_ang, 0.0f) << at;
            for (const char *key : {"persist.vendor.audio.micns", "persist.vendor.audio.miceq",
                                    "persist.vendor.audio.framemode", "persist.vendor.audio.camangle",
                                    "persist.vendor.audio.camdepth", "persist.vendor.audio.spkns",
                                    "persist.vendor.audio.micsndcap", "persist.vendor.audio.aecmode"}) {
                EXPECT_EQ(prop(key), "<unset>") << at << " " << key;
            }
        }
    }
}

// Boundary texts accepted from FRWK: depth 0 to 5 and angle 20 to 120 inclusive, and framing mode
// 4 even with leading zeros. Float commands repeat the host's text ("0.0", "120.0"), while the
// framing mode command uses the parsed integer ("004" gives "framingmode 4").
TEST_F(Notifications, EdgesOfTheValidTexts) {
    struct Case {
        uint32_t event;
        std::string bytes;  // handed over whole as data and length
        double value;
        std::vector<std::string> dsp;
    } cases[] = {
            {22, "0.0", 0.0, {"zonedepth 0.0"}},
            {22, "5", 5.0, {"zonedepth 5"}},
            {23, "20", 20.0, {"zoneangle 20"}},
            {23, "120.0", 120.0, {"zoneangle 120.0"}},
            {15, "4", 4, {"framingmode 4"}},
            {15, "004", 4, {"framingmode 4"}},
            // Only the first 255 bytes are the text; a NUL within length ends it.
            {29, std::string("1") + std::string(254, '\0'), 1, {"micsoundcap 1"}},
            {29, std::string("1\0zz", 4), 1, {"micsoundcap 1"}},
            // The command keeps the host's text, cut to the command's 18 characters.
            {22, "1.5000000000000", 1.5, {"zonedepth 1.500000"}},
    };
    for (const Case &c : cases) {
        fresh();
        // Passes the whole byte string, embedded NULs included, since std::string::size counts
        // them.
        deliver_raw(FRWK, c.event, kSet, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        // c_str() stops at the first NUL, so the label shows only the text part.
        const std::string at = std::to_string(c.event) + " \"" + c.bytes.c_str() + "\"";
        // Picks the global for the event; any event not named falls through to mic_ns.
        double got = c.event == 22 ? cam_dep : c.event == 23 ? cam_ang : c.event == 15 ? cam_frm
                                                                  : c.event == 29 ? mic_sndcap
                                                                                  : mic_ns;
        EXPECT_EQ(got, c.value) << at;
        EXPECT_THAT(commands(), ElementsAreArray(c.dsp)) << at;
    }
}

// ---- Telemetry ----

TEST_F(Notifications, EffectTelemetryOnEverySetOfTheModelsEffect) {
    // Telemetry is stored only for a set of the effect matching device_type: event 32 on model 0,
    // event 132 on model 1. An invalid value ("7", "x") still counts, gets never do, and event 31
    // never counts. One set writes "1" to both keys.
    struct Case {
        uint32_t event;
        int model;
        uint8_t direction;
        const char *text;
        bool counted;
    } cases[] = {
            {32, 0, kSet, "1", true},   {32, 0, kSet, "7", true},   {32, 1, kSet, "1", false},
            {32, 0, kGet, "", false},   {132, 1, kSet, "0", true},  {132, 1, kSet, "x", true},
            {132, 0, kSet, "1", false}, {31, 0, kSet, "1", false},  {132, 1, kGet, "", false},
    };
    for (const Case &c : cases) {
        fresh();
        device_type = c.model;
        deliver(FRWK, c.event, c.direction, c.text);
        const std::string at = std::to_string(c.event) + " model " + std::to_string(c.model) + " \"" +
                               c.text + "\"";
        // Each case starts from a wiped store, so one counted set gives exactly "1".
        const char *expected = c.counted ? "1" : "<unset>";
        EXPECT_EQ(prop("sys.telemetry.event.dsp_effect"), expected) << at;
        EXPECT_EQ(prop("sys.telemetry.event"), expected) << at;
    }
}

// ---- USB audio function ----

TEST_F(Notifications, UsbFunctionSwitchWritesTheGadgetConfiguration) {
    // Each case sets the build type and current USB config, then a SYSC request moves event 35
    // from `from` to `to`. The config written is diag first on a build type of exactly
    // "userdebug", uac2 only when enabling, then uvc,hid, and adb last when the current config
    // contains adb. For example, userdebug with "diag,adb" going 0→1 writes
    // "diag,uac2,uvc,hid,adb".
    struct Case {
        const char *build;
        const char *usb;
        int from, to;
        const char *config;  // nullptr: nothing written
        // Expected text after "notification_dsp_callback: "; a request matching the current state
        // logs that uac is already so.
        const char *log;
    } cases[] = {
            {"userdebug", "diag,adb", 0, 1, "diag,uac2,uvc,hid,adb", "is_userdebug(1), adb_enabled(1), uac_enabled(1)"},
            {"userdebug", "diag,adb", 1, 0, "diag,uvc,hid,adb", "is_userdebug(1), adb_enabled(1), uac_enabled(0)"},
            {"userdebug", "uvc,hid", 0, 1, "diag,uac2,uvc,hid", "is_userdebug(1), adb_enabled(0), uac_enabled(1)"},
            {"userdebug", "uvc,hid", 1, 0, "diag,uvc,hid", "is_userdebug(1), adb_enabled(0), uac_enabled(0)"},
            {"user", "uvc,adb", 0, 1, "uac2,uvc,hid,adb", "is_userdebug(0), adb_enabled(1), uac_enabled(1)"},
            {"user", "uvc,adb", 1, 0, "uvc,hid,adb", "is_userdebug(0), adb_enabled(1), uac_enabled(0)"},
            {"user", "uvc", 0, 1, "uac2,uvc,hid", "is_userdebug(0), adb_enabled(0), uac_enabled(1)"},
            {"userdebug2", nullptr, 1, 0, "uvc,hid", "is_userdebug(0), adb_enabled(0), uac_enabled(0)"},
            {"userdebug", "diag,adb", 1, 1, nullptr, "uac is already enabled\n"},
            {"userdebug", "diag,adb", 0, 0, nullptr, "uac is already disabled\n"},
    };
    for (const Case &c : cases) {
        fresh();
        device_type = 1;
        // The starting state decides whether anything is written: `from` equal to `to` writes
        // nothing.
        uac_enb = c.from;
        ASSERT_EQ(property_set("ro.build.type", c.build), 0);
        // Left unset for the "userdebug2" case, where it counts as having no adb.
        if (c.usb != nullptr) {
            ASSERT_EQ(property_set("sys.usb.config", c.usb), 0);
        }
        deliver(SYSC, 35, kSet, std::to_string(c.to));
        const std::string at = std::string(c.build) + " " + (c.usb ? c.usb : "-") + " " +
                               std::to_string(c.from) + "->" + std::to_string(c.to);
        EXPECT_EQ(uac_enb, c.to) << at;
        // Answered and announced before the switch, as any set.
        EXPECT_THAT(messages(), ElementsAre("reply 35 status 0 count 0", "host 35 kind 1 " + std::to_string(c.to)))
                << at;
        EXPECT_TRUE(commands().empty()) << at;
        EXPECT_EQ(orvdsp_test::dsp_lines(std::string("notification_dsp_callback: ") + c.log).size(), 1u)
                << at;
        if (c.config == nullptr) {
            EXPECT_EQ(prop("persist.vendor.audio.uac"), "<unset>") << at;
            EXPECT_EQ(prop("persist.sys.usb.config"), "<unset>") << at;
            // Left as it was when the state already matched.
            EXPECT_EQ(prop("sys.usb.config"), c.usb) << at;
        } else {
            EXPECT_EQ(prop("persist.vendor.audio.uac"), std::to_string(c.to)) << at;
            EXPECT_EQ(prop("persist.sys.usb.config"), c.config) << at;
            EXPECT_EQ(prop("sys.usb.config"), c.config) << at;
        }
    }
}

// On device_type 0 the set still updates uac_enb, but it neither stores it nor touches the USB
// config, and the build type is never checked (no is_userdebug log).
TEST_F(Notifications, UsbFunctionSwitchOnlyOnTheHdmiModel) {
    device_type = 0;
    ASSERT_EQ(property_set("ro.build.type", "userdebug"), 0);
    deliver(FRWK, 35, kSet, "1");
    EXPECT_EQ(uac_enb, 1);
    EXPECT_EQ(prop("persist.vendor.audio.uac"), "<unset>");
    EXPECT_EQ(prop("sys.usb.config"), "<unset>");
    EXPECT_TRUE(orvdsp_test::dsp_lines("is_userdebug").empty());
}

// ---- AUDIO_DSP_CONFIG: speaker volume steps and microphone mute ----

TEST_F(Notifications, SpeakerVolumeStepsWithinItsRange) {
    // "spkvolidx +" or "-" steps the stored index by one. Unset counts as 5, so "-" gives 4 and
    // "+" gives 6; "+" stops at 15 and "-" at 0. Only the byte after the space matters, so "-5"
    // steps down once. Each step sends an unmute and then the index, and only SYSC gets the new
    // index as a reply.
    struct Case {
        const char *stored;  // nullptr: unset
        std::string text;
        uint32_t source;
        int index;  // -1: nothing changes
        // Expected log line. nullptr checks none, as for "spkvolidx+" with no space, which changes
        // nothing.
        const char *log;
    } cases[] = {
            {nullptr, "spkvolidx -", SYSC, 4, "spk vol -------setting---spkvol-\n"},
            {nullptr, "spkvolidx +", SYSC, 6, "spk vol -------setting---spkvol+\n"},
            {"15", "spkvolidx +", SYSC, 15, "spk vol -------setting---spkvol+\n"},
            {"14", "spkvolidx +", FRWK, 15, "spk vol -------setting---spkvol+\n"},
            {"0", "spkvolidx -", UVCD, 0, "spk vol -------setting---spkvol-\n"},
            {"1", "spkvolidx -", SYSC, 0, "spk vol -------setting---spkvol-\n"},
            {"7", "spkvolidx -5", SYSC, 6, "spk vol -------setting---spkvol-\n"},
            // Only the end it steps towards is bounded.
            {"40", "spkvolidx -", SYSC, 39, "spk vol -------setting---spkvol-\n"},
            {"-2147483648", "spkvolidx -", SYSC, 0, "spk vol -------setting---spkvol-\n"},
            {"7", "spkvolidx 5", SYSC, -1, "Invalid command\n"},
            {"7", "spkvolidx ", SYSC, -1, "Invalid command\n"},
            {"7", "spkvolidx+", SYSC, -1, nullptr},
    };
    for (const Case &c : cases) {
        fresh();
        if (c.stored != nullptr) {
            ASSERT_EQ(property_set("persist.vendor.audio.spkvolidx", c.stored), 0);
        }
        deliver(c.source, 36, kSet, c.text);
        const std::string at = std::string(c.stored ? c.stored : "unset") + " \"" + c.text + "\" from " +
                               source_name(c.source);
        // Every request logs its text and its length between dashes, e.g. "---spkvolidx +----11".
        EXPECT_EQ(orvdsp_test::dsp_lines("AUDIO_DSP_CONFIG  data ---" + c.text + "----" +
                                         std::to_string(c.text.size()) + "\n")
                          .size(),
                  1u)
                << at;
        if (c.log != nullptr) {
            auto lines = orvdsp_test::dsp_lines(c.log);
            ASSERT_EQ(lines.size(), 1u) << at;
            // Steps log at priority 4, refusals at 6.
            EXPECT_EQ(lines[0].prio, c.index < 0 ? 6 : 4) << at;
        }
        // Refused: the stored index, commands and messages all stay untouched.
        if (c.index < 0) {
            EXPECT_EQ(prop("persist.vendor.audio.spkvolidx"), c.stored) << at;
            EXPECT_TRUE(commands().empty()) << at;
            EXPECT_TRUE(messages().empty()) << at;
            continue;
        }
        const std::string index = std::to_string(c.index);
        EXPECT_EQ(prop("persist.vendor.audio.spkvolidx"), index) << at;
        EXPECT_THAT(commands(), ElementsAre("spkmute 0", "spkvolidx " + index)) << at;
        std::vector<std::string> expected;
        if (c.source == SYSC) expected = {"reply 36 status 0 count 1 " + index};
        EXPECT_THAT(messages(), ElementsAreArray(expected)) << at;
    }
}

// Judged by length. Exactly seven bytes toggles mic_mute, while six or eight bytes do nothing.
// With nine or more, the ninth byte decides: '1' mutes, '0' unmutes, and anything else, a NUL
// included, logs Invalid command. A command goes out only when the state changes.
TEST_F(Notifications, MicrophoneMuteByLength) {
    struct Case {
        int before;
        std::string bytes;  // handed over whole: `length` is its size
        int after;
        std::vector<std::string> dsp;
        bool invalid;
    } cases[] = {
            {0, "micmute", 1, {"micmute 1"}, false},
            {1, "micmute", 0, {"micmute 0"}, false},
            {0, "micmute ", 0, {}, false},
            {0, "micmute 1", 1, {"micmute 1"}, false},
            {1, "micmute 1", 1, {}, false},
            {1, "micmute:0", 0, {"micmute 0"}, false},
            {0, "micmute 0", 0, {}, false},
            {0, "micmute x", 0, {}, true},
            {0, "micmute 1 and more", 1, {"micmute 1"}, false},
            // The ninth byte handed over decides, even past the text's NUL.
            {0, std::string("micmute\0\0", 9), 0, {}, true},
            {0, "micmut", 0, {}, false},
    };
    for (const Case &c : cases) {
        fresh();
        // The start state matters: a request matching it sends no command.
        mic_mute = c.before;
        deliver_raw(FRWK, 36, kSet, c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        const std::string at = "\"" + c.bytes + "\" from " + std::to_string(c.before);
        EXPECT_EQ(mic_mute, c.after) << at;
        EXPECT_THAT(commands(), ElementsAreArray(c.dsp)) << at;
        EXPECT_EQ(orvdsp_test::dsp_lines("Invalid command\n").size(), c.invalid ? 1u : 0u) << at;
        // These FRWK requests never produce a record to any side.
        EXPECT_TRUE(messages().empty()) << at;
    }
}

// ---- AUDIO_DSP_DEBUG ----

TEST_F(Notifications, DebugTextGoesToTheDspAcknowledgedWhenAsked) {
    // Event 34 text always goes to the DSP's debug channel, never as a command. A status-0 reply
    // goes out only when direction is kDebugAck, whether SYSC or FRWK asked.
    struct Case {
        uint32_t source;
        uint8_t direction;
        bool ack;
    } cases[] = {{SYSC, kDebugAck, true}, {FRWK, kDebugAck, true}, {SYSC, kSet, false}, {UVCD, 2, false}};
    for (const Case &c : cases) {
        fresh();
        deliver(c.source, 34, c.direction, "dump all");
        std::vector<std::string> expected;
        if (c.ack) expected = {"reply 34 status 0 count 0"};
        EXPECT_THAT(messages(), ElementsAreArray(expected)) << int(c.direction);
        EXPECT_THAT(orvhost::qelvo::debug_commands(), ElementsAre("dump all"));
        EXPECT_EQ(orvdsp_test::dsp_lines("AUDIO_DSP_DEBUG  data ---dump all----8\n").size(), 1u);
        EXPECT_TRUE(commands().empty());
    }
    // At most 255 characters of a longer request reach the DSP.
    fresh();
    // 300 bytes, more than the 255 the DSP receives.
    const std::string text(300, 'd');
    deliver(SYSC, 34, kDebugAck, text);
    EXPECT_THAT(orvhost::qelvo::debug_commands(), ElementsAre(std::string(255, 'd')));
    // Without data the text is empty.
    fresh();
    // Null data with length 12: the debug text is empty, but the log still shows the length.
    deliver_raw(SYSC, 34, kSet, nullptr, 12, false);
    EXPECT_THAT(orvhost::qelvo::debug_commands(), ElementsAre(""));
    EXPECT_EQ(orvdsp_test::dsp_lines("AUDIO_DSP_DEBUG  data -------12\n").size(), 1u);
}

// ---- Entry ----

TEST_F(Notifications, EveryRecordIsLoggedOnEntry) {
    // Its address is the userdata that the data log line must print.
    int marker = 0;
    char text[] = "2";
    Notification n = {};
    n.type = UACD;
    n.source = SYSC;
    n.event = 40;
    n.direction = kSet;
    n.length = 1;
    n.data = text;
    n.tag = kTag;
    // With data the handler logs two lines: the header, then one with the text and the userdata
    // pointer.
    notification_dsp_callback(&n, &marker);
    // Second call without data, which logs only the header.
    n.data = nullptr;
    notification_dsp_callback(&n, &marker);
    char userdata[32];
    // Built with the same format, so the pointer text matches on any platform.
    snprintf(userdata, sizeof(userdata), "userdata:0x%p\n", static_cast<void *>(&marker));
    std::vector<std::string> lines;
    for (const auto &l : orvhost::logcapture::lines()) {
        // Only lines with the handler's tag count; other captured lines are ignored.
        if (l.tag == "orv_dsp") lines.push_back(l.msg);
    }
    EXPECT_THAT(lines, ElementsAre("notification_dsp_callback received msg: T:UACD, S:SYSC, E:40\n",
                                   std::string("notification_dsp_callback received msg: T:UACD, S:SYSC, "
                                               "E:40--data--2, ") +
                                           userdata,
                                   "notification_dsp_callback received msg: T:UACD, S:SYSC, E:40\n"));
    // Event 40 is nobody's.
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(commands().empty());
}

// Through the host-link library, as dsp_main registers the handler.
TEST_F(Notifications, RegisteredHandlerAnswersAGet) {
    // Registers the handler so delivery goes through the library's dispatch rather than a direct
    // call.
    register_notification_callback(UACD, notification_dsp_callback, nullptr);
    mic_eq = 2;
    // The get comes first, so its reply carries 2 before the set changes mic_eq.
    ASSERT_TRUE(orvhost::vorthclient::deliver(UACD, SYSC, 27, kGet, kTag));
    ASSERT_TRUE(orvhost::vorthclient::deliver(UACD, SYSC, 27, kSet, kTag, "1"));
    EXPECT_THAT(messages(), ElementsAre("reply 27 status 0 count 1 2", "reply 27 status 0 count 0",
                                        "host 27 kind 1 1"));
    // Removes the handler so later tests do not dispatch to it.
    orvhost::vorthclient::clear_handlers();
}

}  // namespace

// The scenarios, as tables: timed steps and what the device must have done.
#include "scenarios.h"

namespace devicesim {

namespace {

// Builds the whole table once, through the static in scenario_table(). Each block fills one
// Scenario and appends a copy, so the table order, and the order scenarios() reports, is the order
// of these blocks.
std::vector<Scenario> make() {
    std::vector<Scenario> all;
    {
        Scenario s;
        s.info = {"default",
                  "the PC plays and records, a Bluetooth call rings and is accepted, HDMI is plugged, the "
                  "microphone mute button is pressed, the host sets a parameter, the PC stops, the library "
                  "restarts and keeps the parameter",
                  10.0};
        // For kPcState the arg is the stream-state bitmask: 1 plays, 3 plays and records, 2
        // records only, 0 neither. So at 0.90 the arg 2 stops only playback, and 0.95 ends
        // recording. The expected actualuacstatus commands below repeat these args in the same
        // order.
        s.steps = {
                {0.00, StepKind::kPcState, 1, "", "PC starts playing"},
                {0.05, StepKind::kPcState, 3, "", "PC starts recording"},
                {0.25, StepKind::kFifoRecord, 0, "call_incoming", "Bluetooth call rings"},
                {0.40, StepKind::kFifoRecord, 0, "call_accept", "call accepted"},
                {0.50, StepKind::kHdmi, 0, "on", "HDMI plugged"},
                {0.60, StepKind::kDspDriver, 1, "MIC", "mic mute button (DSP driver: MIC mute 1)"},
                {0.70, StepKind::kHostParam, 30, "1", "host sets the mic denoiser to 1"},
                {0.90, StepKind::kPcState, 2, "", "PC stops playing"},
                {0.95, StepKind::kPcState, 0, "", "PC stops recording"},
        };
        // Both directions are expected to carry audio in this run.
        s.playback = s.capture = true;
        // Only the start and stop transitions are expected as records, not one record per step.
        s.records = {"uac_pstart", "uac_cstart", "uac_pstop", "uac_cstop"};
        // Each PC-state step, the HDMI plug, the mute press and the host parameter each expect one
        // command here, in step order.
        s.commands = {"actualuacstatus 1", "actualuacstatus 3", "hdmistatus 1", "micmute 1",
                      "micdenoiser 1", "actualuacstatus 2", "actualuacstatus 0"};
        // Each entry is an LED code and an on/off flag. Per the LED lane's legend, 12 is recording
        // and 5 is a ringing call, so recording lights 12, the ring lights 5, and both codes are
        // switched off again.
        s.led = {"12 1", "12 0", "5 1", "5 0", "12 1", "12 0"};
        s.props = {{"persist.vendor.audio.micns", "1"}};
        // After the restart, the global mic_ns must still hold "1" and the denoiser command must
        // be sent again.
        s.restart_global = "mic_ns";
        s.restart_value = "1";
        s.restart_command = "micdenoiser 1";
        all.push_back(s);
    }
    {
        Scenario s;
        s.info = {"playback", "the PC plays alone, then stops", 5.0};
        s.steps = {{0.00, StepKind::kPcState, 1, "", "PC starts playing"},
                   {0.90, StepKind::kPcState, 0, "", "PC stops playing"}};
        s.playback = true;
        s.records = {"uac_pstart", "uac_pstop"};
        s.commands = {"actualuacstatus 1", "actualuacstatus 0"};
        all.push_back(s);
    }
    {
        Scenario s;
        s.info = {"record", "the PC records alone, then stops; the LED shows the recording", 5.0};
        // Arg 2 sets only bit 1, so only the capture flag is expected, and the commands repeat 2
        // and then 0.
        s.steps = {{0.00, StepKind::kPcState, 2, "", "PC starts recording"},
                   {0.90, StepKind::kPcState, 0, "", "PC stops recording"}};
        s.capture = true;
        s.records = {"uac_cstart", "uac_cstop"};
        s.commands = {"actualuacstatus 2", "actualuacstatus 0"};
        s.led = {"12 1", "12 0"};
        all.push_back(s);
    }
    {
        Scenario s;
        s.info = {"call", "no PC streams: a call rings and is rejected, HDMI is plugged and pulled", 4.0};
        s.steps = {{0.10, StepKind::kFifoRecord, 0, "call_incoming", "Bluetooth call rings"},
                   {0.40, StepKind::kFifoRecord, 0, "call_reject", "call rejected"},
                   {0.55, StepKind::kHdmi, 0, "on", "HDMI plugged"},
                   {0.80, StepKind::kHdmi, 0, "off", "HDMI pulled"}};
        // No flags are set and records stays empty, so no stream-state record is expected, since
        // records must match exactly.
        s.commands = {"hdmistatus 1", "hdmistatus 0"};
        s.led = {"5 1", "5 0"};
        all.push_back(s);
    }
    return all;
}

}  // namespace

// A function-local static is initialised on the first call (thread-safe since C++11). Pointers
// returned by the find functions therefore stay valid until the program ends.
const std::vector<Scenario> &scenario_table() {
    static const std::vector<Scenario> kAll = make();
    return kAll;
}

// Linear search by exact name. The first match wins if names repeat, and nullptr means no scenario
// has that name.
const Scenario *find_scenario_def(const std::string &name) {
    for (const Scenario &s : scenario_table()) {
        if (name == s.info.name) return &s;
    }
    return nullptr;
}

// The info entries are copied once, in table order.
const std::vector<ScenarioInfo> &scenarios() {
    static const std::vector<ScenarioInfo> kInfo = [] {
        std::vector<ScenarioInfo> v;
        for (const Scenario &s : scenario_table()) v.push_back(s.info);
        return v;
    }();
    return kInfo;
}

const ScenarioInfo *find_scenario(const std::string &name) {
    const Scenario *s = find_scenario_def(name);
    // The result points into the table entry itself, not into the copy kept by scenarios().
    return s != nullptr ? &s->info : nullptr;
}

}  // namespace devicesim

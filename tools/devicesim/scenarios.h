// Scenario definitions: timed steps (fractions of the run's length) and the
// device's expected answers.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "devicesim.h"

namespace devicesim {

enum class StepKind {
    kPcState,     // gadget driver event: arg = stream state (bit 0 PC plays, bit 1 PC records)
    kFifoRecord,  // another process of the device writes `text` on the stream-state FIFO
    kHdmi,        // HDMI bridge driver sends `text`
    kDspDriver,   // DSP control driver reports device `text`, type 1 (mute), value arg
    kHostParam,   // host side sets parameter event arg to `text`
};

struct Step {
    double at;  // fraction of the run's length
    StepKind kind;
    int arg;
    const char *text;
    const char *label;
};

struct Scenario {
    ScenarioInfo info;
    std::vector<Step> steps;
    bool playback = false, capture = false;
    std::vector<std::string> records;   // stream-state records, exactly
    std::vector<std::string> commands;  // DSP commands, in this order among others
    std::vector<std::string> led;       // LED announcements, exactly
    std::vector<std::pair<std::string, std::string>> props;
    std::string restart_global, restart_value, restart_command;  // kept across a library restart
};

const std::vector<Scenario> &scenario_table();
const Scenario *find_scenario_def(const std::string &name);

}  // namespace devicesim

// uacsim: runs the real uacbridge against a simulated device under a fresh
// host root, playing the gadget driver, the PC, the microphones and the
// stream-state reader, and prints a report per direction. The work is in
// the uacsim library (scenario.h); this is only its command line.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "scenario.h"

namespace {

// Prints the option text, then one line per entry of scenario_list, with the name left-aligned in
// 16 columns before the summary. main sends it to stdout for --help and to stderr on bad usage.
void usage(FILE *out) {
    fprintf(out,
            "usage: uacsim [options]\n"
            "Runs uacbridge under a fresh host root, plays its surroundings through a\n"
            "scenario and reports each direction by content. Exit status 0 only when\n"
            "the scenario's checks hold.\n\n"
            "  --scenario NAME    scenario to run (default: both)\n"
            "  --seconds N        length of the main stream(s) in seconds (default: 3)\n"
            "  --ppm N            the PC's clock against the device's, in ppm (default: 0;\n"
            "                     +200 for drift)\n"
            "  --cycles N         start/stop cycles of the storm (default: 200)\n"
            "  --out DIR          write speaker.wav, pc_recorded.wav, uacbridge.log and\n"
            "                     report.txt into DIR\n"
            "  --uacbridge PATH   daemon binary (default: the one built beside this tool)\n"
            "  --product-delays   the daemon's own waits (10 s polls) instead of short ones\n"
            "  --log-level L      the daemon's log level: V D I W E (default: I)\n"
            "  --keep-root        keep the host root afterwards\n"
            "  --list             the scenarios, one a line\n"
            "  --help             this text\n\n"
            "scenarios:\n");
    for (const uacsim::ScenarioInfo &s : uacsim::scenario_list()) fprintf(out, "  %-16s %s\n", s.name, s.summary);
}

}  // namespace

int main(int argc, char **argv) {
    // Starts from the library's defaults; each option below overwrites only its own field.
    uacsim::SimOptions opts = uacsim::default_options();
    // Option codes start at 1000 so they cannot collide with '?' or any character getopt_long can
    // return.
    enum { kSeconds = 1000, kPpm, kCycles, kOut, kBinary, kProduct, kLevel, kKeep, kList, kHelp, kScenario };
    static const option kOptions[] = {{"scenario", required_argument, nullptr, kScenario},
                                      {"seconds", required_argument, nullptr, kSeconds},
                                      {"ppm", required_argument, nullptr, kPpm},
                                      {"cycles", required_argument, nullptr, kCycles},
                                      {"out", required_argument, nullptr, kOut},
                                      {"uacbridge", required_argument, nullptr, kBinary},
                                      {"product-delays", no_argument, nullptr, kProduct},
                                      {"log-level", required_argument, nullptr, kLevel},
                                      {"keep-root", no_argument, nullptr, kKeep},
                                      {"list", no_argument, nullptr, kList},
                                      {"help", no_argument, nullptr, kHelp},
                                      {nullptr, 0, nullptr, 0}};
    // The short-option string is empty, so only the long forms are accepted. An unknown option or
    // a missing argument makes getopt_long return '?', which falls to the default case and exits
    // 2.
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        switch (c) {
            case kScenario: opts.scenario = optarg; break;
            // atof gives 0 for text that is not a number, and the check after the loop rejects 0
            // as a length.
            case kSeconds: opts.seconds = atof(optarg); break;
            case kPpm:
                opts.ppm = atof(optarg);
                // Marks the value as given, so an explicit --ppm 0 can be told apart from the
                // default.
                opts.ppm_given = true;
                break;
            // Likewise atoi turns a non-number into 0, which fails the cycles check after the
            // loop.
            case kCycles: opts.storm_cycles = atoi(optarg); break;
            case kOut: opts.out_dir = optarg; break;
            case kBinary: opts.binary = optarg; break;
            case kProduct: opts.product_delays = true; break;
            case kLevel: opts.log_level = optarg; break;
            case kKeep: opts.keep_root = true; break;
            case kList:
                // Prints the names and exits 0 at once: options after --list are never parsed and
                // no scenario runs.
                for (const uacsim::ScenarioInfo &s : uacsim::scenario_list()) printf("%s\n", s.name);
                return 0;
            case kHelp: usage(stdout); return 0;
            default: usage(stderr); return 2;
        }
    }
    // Leftover positional arguments, a length of zero or less, or fewer than one storm cycle are
    // usage errors with status 2, like an unknown option.
    if (optind < argc || opts.seconds <= 0 || opts.storm_cycles < 1) {
        usage(stderr);
        return 2;
    }
    // Status 0 only when the report passes, 1 when a check fails, and 2 from the usage paths
    // above.
    const uacsim::Report r = uacsim::run_scenario(opts);
    fputs(uacsim::format_report(r).c_str(), stdout);
    return r.passed() ? 0 : 1;
}

// devicesim: runs the whole device on the host for one scenario and prints
// the report; exit status 0 only when every check held.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "devicesim.h"

namespace {

// Help goes to stdout for --help and to stderr after a bad option or scenario; it ends with the
// scenario table.
void usage(FILE *out) {
    fprintf(out,
            "usage: devicesim [--scenario NAME] [--seconds S] [--out DIR] [options]\n"
            "Runs uacbridge and liborvdsp (in the host-process stand-in) under a fresh host root,\n"
            "plays the PC, the drivers and the other sides through a scenario, then prints a\n"
            "report and writes a picture of the run (SVG; PNG too where a converter is installed).\n"
            "Exit status 0 only when every check of the scenario held.\n\n"
            "  --scenario NAME    what happens (default: default)\n"
            "  --seconds S        length of the scenario (default: the scenario's own)\n"
            "  --out DIR          report, picture, recordings and logs (default: a new folder in /tmp)\n"
            "  --keep-root        keep the host root afterwards\n"
            "  --quiet            no progress lines\n"
            "  --uacbridge PATH, --hostproc PATH   the programs (default: built beside this tool)\n"
            "  --help\n\n"
            "scenarios:\n");
    for (const auto &s : devicesim::scenarios()) {
        // The name is padded to 10 columns and the default length is printed without decimals.
        fprintf(out, "  %-10s %4.0f s  %s\n", s.name, s.default_seconds, s.summary);
    }
}

}  // namespace

int main(int argc, char **argv) {
    devicesim::Options opts;
    // Default program paths; --uacbridge and --hostproc replace them.
    opts.uacbridge = UACBRIDGE_BIN;
    opts.hostproc = ORV_HOSTPROC_BIN;
    // Progress lines are on unless --quiet is given.
    opts.verbose = true;
    static const option kOptions[] = {{"scenario", required_argument, nullptr, 's'},
                                      {"seconds", required_argument, nullptr, 't'},
                                      {"out", required_argument, nullptr, 'o'},
                                      {"keep-root", no_argument, nullptr, 'k'},
                                      {"quiet", no_argument, nullptr, 'q'},
                                      {"uacbridge", required_argument, nullptr, 'b'},
                                      {"hostproc", required_argument, nullptr, 'p'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // The short-option string has no b or p, so the program paths can be set only with their long
    // options.
    for (int c; (c = getopt_long(argc, argv, "s:t:o:kqh", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 's': opts.scenario = optarg; break;
            // atof gives 0 for text that is not a number, and 0 means the scenario's own length.
            case 't': opts.seconds = atof(optarg); break;
            case 'o': opts.out_dir = optarg; break;
            case 'k': opts.keep_root = true; break;
            case 'q': opts.verbose = false; break;
            case 'b': opts.uacbridge = optarg; break;
            case 'p': opts.hostproc = optarg; break;
            case 'h': usage(stdout); return 0;
            // An unknown option or a missing argument prints usage to stderr and exits with 2.
            default: usage(stderr); return 2;
        }
    }
    // The name is checked here so that a typo fails before any process or host root is made.
    if (devicesim::find_scenario(opts.scenario) == nullptr) {
        fprintf(stderr, "devicesim: no scenario \"%s\"\n\n", opts.scenario.c_str());
        usage(stderr);
        return 2;
    }
    // Accepts 0 (the scenario's own length) or 1 to 600 seconds: 0.5 and 601 are refused, 1 and
    // 600 pass.
    if (opts.seconds < 0 || (opts.seconds > 0 && opts.seconds < 1) || opts.seconds > 600) {
        fprintf(stderr, "devicesim: --seconds takes 1 to 600\n");
        return 2;
    }
    // Without --out, makes a fresh directory under TMPDIR (or /tmp when it is unset or empty).
    // mkdtemp rewrites XXXXXX in place, hence &t[0]. Because of this, run() never gets an empty
    // out_dir from here.
    if (opts.out_dir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/devicesim.XXXXXX";
        if (mkdtemp(&t[0]) == nullptr) {
            perror("devicesim: mkdtemp");
            return 2;
        }
        opts.out_dir = t;
    }
    devicesim::Run run;
    std::string error;
    // Status 1 when the run could not happen at all, as opposed to 2 for usage errors.
    if (!devicesim::run(opts, &run, &error)) {
        fprintf(stderr, "devicesim: %s\n", error.c_str());
        return 1;
    }
    fputs(("\n" + devicesim::report_text(run)).c_str(), stdout);
    // run.ok() needs at least one check and every check to hold.
    return run.ok() ? 0 : 1;
}

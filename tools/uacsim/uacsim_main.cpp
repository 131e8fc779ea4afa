// uacsim: runs the real uacbridge against a simulated device under a fresh
// host root, playing the gadget driver, the PC and the stream-state reader.
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include <orvhost/scoped_root.h>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

void usage(FILE *out) {
    fprintf(out,
            "usage: uacsim [options]\n"
            "Runs uacbridge under a fresh host root and plays its surroundings.\n\n"
            "  --uacbridge PATH   daemon binary (default: the one built beside this tool)\n"
            "  --keep-root        keep the host root afterwards (its path is printed)\n"
            "  --help             this text\n");
}

bool expect_record(uacsim::Harness &sim, const char *want) {
    auto got = sim.wait_records(1, 3s);
    bool ok = got.size() == 1 && got[0] == want;
    printf("  record %-11s %s\n", want, ok ? "seen" : "MISSING");
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    std::string binary = UACBRIDGE_BIN;
    bool keep = false;
    static const option kOptions[] = {{"uacbridge", required_argument, nullptr, 'b'},
                                      {"keep-root", no_argument, nullptr, 'k'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    for (int c; (c = getopt_long(argc, argv, "b:kh", kOptions, nullptr)) != -1;) {
        switch (c) {
            case 'b': binary = optarg; break;
            case 'k': keep = true; break;
            case 'h': usage(stdout); return 0;
            default: usage(stderr); return 2;
        }
    }

    orvhost::ScopedHostRoot root(keep);
    printf("host root: %s\n", root.path().c_str());
    uacsim::Harness sim;
    uacsim::DaemonOptions opts;
    opts.binary = binary;
    opts.log_path = root.path() + "/uacbridge.log";
    if (!sim.start(opts)) {
        fprintf(stderr, "cannot start %s\n", binary.c_str());
        return 1;
    }
    bool ok = sim.wait_driver_message(5s) == "uacstart";
    printf("driver: uacstart %s\n", ok ? "received" : "MISSING");
    sim.send_state(1);
    ok &= expect_record(sim, "uac_pstart");
    sim.send_state(3);
    ok &= expect_record(sim, "uac_cstart");
    std::this_thread::sleep_for(500ms);
    sim.send_state(2);
    ok &= expect_record(sim, "uac_pstop");
    sim.send_state(0);
    ok &= expect_record(sim, "uac_cstop");
    ok &= sim.send_command("SYSTEM_DORMANT", 3s);
    bool exited = sim.wait_driver_message(15s) == "uacexit";
    printf("driver: uacexit %s\n", exited ? "received" : "MISSING");
    int status = sim.wait_exit(15s);
    printf("uacbridge exit status: %d\n", status);
    ok &= exited && status == 0;
    printf("daemon log: %s\n", opts.log_path.c_str());
    printf("%s\n", ok ? "RESULT: PASS" : "RESULT: FAIL");
    return ok ? 0 : 1;
}

// Runs the host-process stand-in as a person would: a script that starts the
// library and drives every status export, checked by what it prints.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../liborvdsp/testing/host_root.h"

namespace {

// status is the tool's exit code, or -1 when popen failed or the tool did not exit normally. out
// is its stdout, with stderr merged in when the caller asks for the log.
struct ToolRun {
    int status;
    std::string out;
};

// `prefix` runs before the tool (e.g. to drop privileges); with `with_log`
// the library's log (stderr) is in the output too.
ToolRun run_tool(const std::string &args, const std::string &script, const std::string &prefix = "",
                 bool with_log = false) {
    // The script is written inside the same root that --root hands to the tool. root stays in
    // scope until after pclose, so both outlive the run.
    orvdsp_test::HostRoot root;
    std::string script_path = root.path() + "/script.txt";
    // The temporary stream is flushed and closed at the end of this statement, so the whole script
    // is on disk before popen starts the tool.
    std::ofstream(script_path) << script;
    // The log lines a test looks for must reach stderr whatever level the
    // caller's environment asks for.
    std::string cmd = "ORV_LOG_LEVEL=D " + prefix + std::string(ORV_HOSTPROC_PATH) + " --fast --root " + root.path() + " " +
                      args + " --script " + script_path + (with_log ? " 2>&1" : " 2>/dev/null");
    // Stays at -1 with empty output if popen itself fails.
    ToolRun r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    // pclose waits for the shell popen started, and the status is that command line's. A tool
    // killed by a signal gives -1, which no test accepts as 0 or 1.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// The lines must appear in this order (others may come between).
void expect_in_order(const std::string &out, const std::vector<std::string> &lines) {
    // Each search starts just past the previous match, so one occurrence can satisfy only one
    // entry; an entry may be any fragment of a line. Example: in "ab\nab\n" the list {"ab","ab"}
    // passes, matching at 0 and 3, while a third "ab" fails, searched from offset 5.
    size_t pos = 0;
    for (const std::string &l : lines) {
        size_t at = out.find(l, pos);
        // ASSERT_NE returns from this helper only; the calling test goes on and runs its later
        // checks.
        ASSERT_NE(at, std::string::npos) << "missing after offset " << pos << ": " << l << "\n--- output:\n"
                                         << out;
        pos = at + l.size();
    }
}

TEST(OrvHostproc, ScriptDrivesEveryStatusExport) {
    // Each line is one command. wait blocks until a log line contains its text, expect compares a
    // value with the one given, set changes an input, and the rest call the export of that name.
    // Each command is echoed as "> command". The second uac call, with 5, leaves uac_status at 1.
    const char *script = R"(# the model with HDMI, both jacks plugged
wait welbadsp parameters loaded.
expect device_type 1
expect analogstatus 1
dspstub_uac_single_dsp 1
dspstub_uac_single_dsp 5
expect uac_status 1
notify_actual_uacstatus_dsp 2
notify_actual_uacstatus_dsp 2
expect actualuac_status 2
update_led_status
expect led_status 12
set bt_incoming_call 1
update_led_status
expect led_status 5
set bt_incoming_call 0
dspstub_bt_single_dsp 3
dspstub_hfp_volume_dsp 0
qelvo_hfp_spkmute_dsp 0
qelvo_hfp_micmute_dsp 1
set hp_jack 0
update_analogstatus
update_hdmistatus
expect hdmistatus 1
uac_send_to_uvc_event 141 hello
send_msg_to_framework 130 int 4 5
deliver UACD SYSC 27 1 5 2
answer check_reboot 1
wait dsp lib indicates that we should reboot
waitprop vendor.wa.dsp_want_reboot true
str2int 007
)";
    // A property and two sysfs files reading 1 set up the start the script's first comment
    // describes. The later set hp_jack 0 is what turns analogstatus from 1 to 0 in the expected
    // output.
    ToolRun r = run_tool("--prop persist.vendor.audio.hdmi=true --file "
                     "/sys/devices/platform/soc/c051000.sound-9335/hp_plugged=1 --file "
                     "/sys/devices/platform/soc/78b6000.i2c/i2c-2/2-003b/lt9611_hdmi_plugged=1",
                     script);
    // Non-zero means a script command failed, which gives status 1 as the FAILED test below shows,
    // or that the tool died.
    EXPECT_EQ(r.status, 0) << r.out;
    // Short fragments such as ["12 0"] match a notification's payload without pinning its event
    // number, yet each must still follow the entry before it.
    expect_in_order(
            r.out,
            {
                    "> dspstub_init",
                    "qelvo: qelvo_init_by_model(2)",
                    "qelvo: qelvo_start()",
                    "vorthclient: register_notification_callback UACD",
                    "qelvo: qelvo_in_biz_command(\"analogstatus 1\")",
                    "qelvo: qelvo_in_biz_command(\"hdmistatus 0\")",
                    "qelvo: qelvo_in_biz_command(\"aecmode 0\")",
                    "qelvo: qelvo_set_uptime_min_th(1439) = 0",
                    "> dspstub_uac_single_dsp 1",
                    "qelvo: qelvo_in_biz_command(\"uacstatus  1\\n\")",
                    "> dspstub_uac_single_dsp 5",
                    "uac_status = 1 as expected",
                    "> notify_actual_uacstatus_dsp 2",
                    "qelvo: qelvo_in_biz_command(\"actualuacstatus 2\")",
                    "> notify_actual_uacstatus_dsp 2",
                    "> update_led_status",
                    "vorthclient: send_notification_v2 T:FRWK S:UACD E:128 dir:4 tag:0 kind:3 count:1 [\"12 1\"]",
                    "> update_led_status",
                    "[\"12 0\"]",
                    "[\"5 1\"]",
                    "led_status = 5 as expected",
                    "> dspstub_bt_single_dsp 3",
                    "qelvo: qelvo_in_biz_command(\"btstatus  3\\n\")",
                    "E:129 dir:4 tag:0 kind:1 count:1 [1]",
                    "[\"5 0\"]",
                    "[\"12 1\"]",
                    "> dspstub_hfp_volume_dsp 0",
                    "qelvo_in_biz_command(\"btspkmute  1\\n\")",
                    "qelvo_in_biz_command(\"btspkvolidx  0\\n\")",
                    "> qelvo_hfp_spkmute_dsp 0",
                    "qelvo_in_biz_command(\"btspkmute  0\\n\")",
                    "> qelvo_hfp_micmute_dsp 1",
                    "qelvo_in_biz_command(\"btmicmute  1\\n\")",
                    "> update_analogstatus",
                    "qelvo_in_biz_command(\"analogstatus 0\")",
                    "  = 1",
                    "> update_hdmistatus",
                    "qelvo_in_biz_command(\"hdmistatus 1\")",
                    "> uac_send_to_uvc_event 141 hello",
                    "send_notification T:UVCD S:UACD E:141 dir:1 len:6 data:\"hello\" tag:0",
                    "> send_msg_to_framework 130 int 4 5",
                    "E:130 dir:4 tag:0 kind:1 count:2 [4, 5]",
                    "> deliver UACD SYSC 27 1 5 2",
                    "vorthclient: deliver T:UACD S:SYSC E:27 dir:1 len:1 data:\"2\" tag:5",
                    "qelvo: qelvo_check_reboot() = 1",
                    "vendor.wa.dsp_want_reboot = \"true\"",
                    "> str2int 007",
                    "  = 7",
            });
    // Checked apart from the ordered list, so this event may come anywhere in the output.
    EXPECT_NE(r.out.find("vorthclient: send_notification T:UVCD S:UACD E:140 dir:1 len:10 "
                         "data:\"dsp_ready\" tag:0"),
              std::string::npos);
    // Each failing command prints FAILED; the output is shown when this fires, to tell which one.
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    // Refused calls tell the DSP nothing.
    EXPECT_EQ(r.out.find("uacstatus  6"), std::string::npos);
}

// The DSP channel's exports, the tool playing the driver: each call's result
// and the message that reached the driver.
TEST(OrvHostproc, DspChannelExportsAndWhatReachesTheDriver) {
    // Reads controls before and after the driver side reports one, sets a control, sends driver
    // messages with and without a callback registered, and sends raw messages whose headers the
    // driver side prints.
    const char *script = R"(wait welba_dsp:open_netlink_socket successful
dsp_get_control DSP_MIC_MUTE
dsp_set_control DSP_SPK_VOLUME -768
dsp_get_control DSP_SPK_VOLUME
dsp_driver MIC 1 1
dsp_get_control 1
dsp_register_netlinkCallback host
dsp_driver SPEAKER 2 2560
dsp_register_netlinkCallback null
dsp_register_netlinkCallback example
dsp_welba_control 5 3
dsp_netlink_send_msg MIC 2 -512 24 40
)";
    // No presets: the run starts from the tool's defaults.
    ToolRun r = run_tool("", script);
    EXPECT_EQ(r.status, 0) << r.out;
    // The speaker volume still reads 0 with its value untouched after it was set. The control read
    // by number 1 gives 1 with value 1 once dsp_driver MIC 1 1 has come in. While a callback is
    // registered, the SPEAKER message reaches it as type 18, value 2560.
    expect_in_order(
            r.out,
            {"> dsp_get_control DSP_MIC_MUTE", "  = 0, value untouched",
             "> dsp_set_control DSP_SPK_VOLUME -768", "  = 40",
             "  driver: from port 200 nlmsg_len 24 type 0 flags 0 seq 0 pid 200 | device \"SPEAKER\" type 2 "
             "value -768 size 24",
             "> dsp_get_control DSP_SPK_VOLUME", "  = 0, value untouched",  // set, never reported
             "> dsp_driver MIC 1 1", "  sent 40 bytes to port 200",
             "device \"MIC\" type 1 value 1 size 24", "qelvo_in_biz_command(\"micmute 1\")",
             "> dsp_get_control 1", "  = 1, value 1",
             "> dsp_register_netlinkCallback host", "  = 1",
             "> dsp_driver SPEAKER 2 2560", "  callback(type 18, value 2560) = 2560",
             "> dsp_register_netlinkCallback null", "  = 0",
             "> dsp_register_netlinkCallback example", "  = 1",
             "> dsp_welba_control 5 3", "  = 40", "device \"\" type 0 value 0 size 0",
             "> dsp_netlink_send_msg MIC 2 -512 24 40", "  = 40",
             "nlmsg_len 40 type 0 flags 0 seq 0 pid 200 | device \"MIC\" type 2 value -512 size 24"});
}

// Each script must both make the tool exit with 1 and print its own FAILED message. The startup
// wait runs first, so the case's line is the one left to fail.
TEST(OrvHostproc, FailedChecksAndUnknownCommandsSetTheExitStatus) {
    struct Case {
        const char *script;
        const char *message;
    } cases[] = {
            {"expect led_status 5\n", "FAILED: led_status is 1, expected 5"},
            {"no_such_export 1\n", "FAILED: unknown command"},
            {"dspstub_bt_single_dsp x\n", "FAILED: dspstub_bt_single_dsp takes one integer"},
            {"deliver FRWK SYSC 27 1 5 2\n", "FAILED: no handler registered for FRWK"},
            {"wait never appears 50\n", "FAILED: no line with \"never appears\" within 50 ms"},
    };
    for (const Case &c : cases) {
        ToolRun r = run_tool("", std::string("wait welbadsp parameters loaded.\n") + c.script);
        // c.script is printed with the output to name the case that broke.
        EXPECT_EQ(r.status, 1) << c.script << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << c.script << r.out;
    }
}

// Without the privilege to raise priorities (as an ordinary user on a host),
// the library says so and starts all the same.
TEST(OrvHostproc, StartsWithoutRealTimePrivileges) {
    // Root keeps the right to raise priorities, so the tool runs with CAP_SYS_NICE dropped from
    // the bounding set, which it cannot regain across exec. Root without setpriv skips the test,
    // and an ordinary user needs no prefix.
    std::string prefix;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "root without setpriv";
        prefix = "/usr/bin/setpriv --bounding-set -sys_nice -- ";
    }
    // with_log is set because the refusals go to stderr. The second wait is for any line
    // containing SCHED_OTHER.
    ToolRun r = run_tool("", "wait welbadsp parameters loaded.\nwait SCHED_OTHER\n", prefix, true);
    // Status 0 shows the script ran through after both refusals. The three lines checked below may
    // come in any order.
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("dspstub_init: nice(-20) refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("dspstub_init: SCHED_FIFO 50 refused"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("thread creat su"), std::string::npos) << r.out;
}

}  // namespace

// The stream-state FIFO: how records are split and acted on, and the reader
// thread on a real FIFO under a fresh host root.
#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <orv_stream_fifo.h>

#include "monitor/dspfifo.h"
#include "monitor/monitor.h"
#include "orvhost/hostroot.h"
#include "testing/dsp_state.h"
#include "testing/host_root.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using orvhost::qelvo::commands;
using orvhost::vorthclient::Record;

constexpr const char *kHpJackFile = "/sys/devices/platform/soc/c051000.sound-9335/hp_plugged";

// The reader reads its delays once per process; here it starts at once and
// pauses 10 ms, not 1 s, after setting the mode.
const bool kNoStartDelay = [] {
    return setenv("ORV_DSP_FIFO_DELAY_MS", "0", 1) == 0 && setenv("ORV_DSP_CHMOD_PAUSE_MS", "10", 1) == 0;
}();

// Builds exactly one kFifoRecordSize record: the text is copied into a NUL-filled string and cut
// at the record size. For example, "uac_pstart" gives ten text bytes and then NULs, and a 30-byte
// text keeps only its first 20 bytes with no NUL at all.
std::string record_of(const std::string &text) {
    std::string r(kFifoRecordSize, '\0');
    memcpy(&r[0], text.data(), std::min(text.size(), r.size()));
    return r;
}

// Always hands the handler a full-size record, padding included, as the reader gets it from the
// FIFO.
void handle(const std::string &text) {
    const std::string r = record_of(text);
    dspfifo_handle_record(r.data(), r.size());
}

// Keeps only event 128 records that carry a string, and takes the first string of each, such as
// "12 1".
std::vector<std::string> led_strings() {
    std::vector<std::string> out;
    for (const Record &r : orvhost::vorthclient::sent()) {
        if (r.event == 128 && !r.strings.empty()) out.push_back(r.strings[0]);
    }
    return out;
}

// Framework records in order, as "event:value" ("128:12 1", "129:1").
std::vector<std::string> framework_records() {
    std::vector<std::string> out;
    for (const Record &r : orvhost::vorthclient::sent()) {
        if (r.call != "send_notification_v2") continue;
        // A record's string wins over its int, and "?" marks a record that has neither.
        std::string v = !r.strings.empty() ? r.strings[0]
                        : !r.ints.empty()  ? std::to_string(r.ints[0])
                                           : "?";
        out.push_back(std::to_string(r.event) + ":" + v);
    }
    return out;
}

// Keeps only lines tagged "orv_dsp", the LOG_TAG of the record handler, in the order they were
// logged.
std::vector<std::string> dsp_messages() {
    std::vector<std::string> out;
    for (const auto &l : orvhost::logcapture::lines()) {
        if (l.tag == "orv_dsp") out.push_back(l.msg);
    }
    return out;
}

// The root_ member is built before SetUp runs, so each test gets a fresh host root. TearDown stops
// the log capture that the tests read.
class FifoRecords : public ::testing::Test {
protected:
    void SetUp() override { orvdsp_test::reset_library_state(); }
    void TearDown() override { orvhost::logcapture::end(); }
    orvdsp_test::HostRoot root_;
};

// parse_command splits at whichever of ':' and '_' comes first, so "cmd_spk_mute:1" keeps ":1" in
// its command. The last case is a 19-byte source with its separator in the 20th byte.
TEST(ParseCommand, SplitsAtTheFirstSeparator) {
    struct Case {
        const char *text;
        bool ok;
        const char *source, *command;
    } cases[] = {
            {"uac_pstart", true, "uac", "pstart"},
            {"debug:show", true, "debug", "show"},
            {"cmd_spk_mute:1", true, "cmd", "spk_mute:1"},
            {"call:in_coming", true, "call", "in_coming"},
            {"_x", true, "", "x"},
            {"x:", true, "x", ""},
            {"bare", false, "", ""},
            {"", false, "", ""},
            {"abcdefghijklmnopqrs_", true, "abcdefghijklmnopqrs", ""},
    };
    // parse_command copies bytes without writing a NUL, so the zeroed buffers are what end both
    // strings. On "bare" and "" it returns false and leaves them empty.
    for (const Case &c : cases) {
        char source[kFifoFieldSize] = {};
        char command[kFifoFieldSize] = {};
        EXPECT_EQ(parse_command(source, command, c.text), c.ok) << c.text;
        EXPECT_STREQ(source, c.source) << c.text;
        EXPECT_STREQ(command, c.command) << c.text;
    }
}

// The expected statuses treat playback as 1 and recording as 2, added together. For example,
// pstart gives 1, cstart under it gives 3, and cstop takes it back to 1.
TEST_F(FifoRecords, StreamRecordsMoveTheStreamBitsAndTheLed) {
    struct Case {
        const char *name;
        int bt_status_before;
        std::vector<std::string> records;
        std::vector<std::string> sent;
        int status;
        bool recording;
        std::vector<std::string> led;
        const char *refusal;  // nullptr: none
    } cases[] = {
            {"playback start twice", 0, {"uac_pstart", "uac_pstart"}, {"actualuacstatus 1"}, 1, false,
             {}, "notify_actual_uacstatus_dsp: Refuse to start when playback not closed"},
            {"playback start and stop", 0, {"uac_pstart", "uac_pstop"},
             {"actualuacstatus 1", "actualuacstatus 0"}, 0, false, {}, nullptr},
            {"recording start and stop", 0, {"uac_cstart", "uac_cstop"},
             {"actualuacstatus 2", "actualuacstatus 0"}, 0, false, {"12 1", "12 0"}, nullptr},
            {"recording under playback", 0, {"uac_pstart", "uac_cstart", "uac_cstop"},
             {"actualuacstatus 1", "actualuacstatus 3", "actualuacstatus 1"}, 1, false,
             {"12 1", "12 0"}, nullptr},
            {"recording start twice", 0, {"uac_cstart", "uac_cstart"}, {"actualuacstatus 2"}, 2, true,
             {"12 1"}, "notify_actual_uacstatus_dsp: Refuse to start when record not closed"},
            // Refused, yet the LED is re-derived: a Bluetooth call lights it.
            {"recording stop with none running", 3, {"uac_cstop"}, {}, 0, false, {"12 1"},
             "notify_actual_uacstatus_dsp: Refuse to close when record not started"},
            {"playback stop with none running", 0, {"uac_pstop"}, {}, 0, false, {},
             "notify_actual_uacstatus_dsp: Refuse to close when playback not started"},
            // Prefixes over their own length; the rest of the word is not looked at.
            {"longer words", 0, {"uacx_pstartxx", "uac:cstartnow"},
             {"actualuacstatus 1", "actualuacstatus 3"}, 3, true, {"12 1"}, nullptr},
            {"unknown uac command", 0, {"uac_pause", "ua_pstart"}, {}, 0, false, {}, nullptr},
    };
    for (const Case &c : cases) {
        // The fixture's SetUp runs once for the whole loop, so each case resets the state itself.
        orvdsp_test::reset_library_state();
        // This is set after the reset so that the value 3 in the "recording stop with none
        // running" case is still there when the LED is re-derived.
        bt_status = c.bt_status_before;
        for (const std::string &r : c.records) handle(r);
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << c.name;
        EXPECT_EQ(actualuac_status, c.status) << c.name;
        EXPECT_EQ(uac_recording, c.recording) << c.name;
        EXPECT_THAT(led_strings(), ElementsAreArray(c.led)) << c.name;
        auto refusals = orvdsp_test::dsp_lines("notify_actual_uacstatus_dsp: ");
        if (c.refusal == nullptr) {
            EXPECT_TRUE(refusals.empty()) << c.name;
        } else {
            ASSERT_EQ(refusals.size(), 1u) << c.name;
            EXPECT_EQ(refusals[0].msg, c.refusal) << c.name;
        }
        // A record repeated in a case, as "uac_pstart" twice, must be logged as received once for
        // each time it was sent.
        for (const std::string &r : c.records) {
            EXPECT_EQ(orvdsp_test::dsp_lines("orvfifo recv mesg " + r).size(),
                      static_cast<size_t>(std::count(c.records.begin(), c.records.end(), r)))
                    << c.name << ": " << r;
        }
    }
}

// While a call rings the LED is 5, otherwise it is 1. In "cal_incoming" the four-byte prefix
// "call" does not match the source "cal", so the record does nothing.
TEST_F(FifoRecords, CallRecordsLightTheLedBeforeTellingTheFramework) {
    struct Case {
        std::vector<std::string> records;
        std::vector<std::string> framework;  // LED (128) and call (129) records in order
        bool ringing;
        int led;
    } cases[] = {
            {{"call_incoming"}, {"128:5 1", "129:1"}, true, 5},
            {{"call_incoming", "call_accept"}, {"128:5 1", "129:1", "128:5 0"}, false, 1},
            {{"call_incoming", "call:reject"}, {"128:5 1", "129:1", "128:5 0", "129:0"}, false, 1},
            // Nothing rang: the LED stays, the framework still hears the rejection.
            {{"call_reject"}, {"129:0"}, false, 1},
            {{"call_hangup", "cal_incoming"}, {}, false, 1},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        for (const std::string &r : c.records) handle(r);
        // The last record of a case labels its failures.
        std::string where = c.records.back();
        EXPECT_THAT(framework_records(), ElementsAreArray(c.framework)) << where;
        EXPECT_EQ(bt_incoming_call, c.ringing) << where;
        EXPECT_EQ(led_status, c.led) << where;
        EXPECT_TRUE(commands().empty()) << where;
    }
}

// The expected pairs show the headphone taking over from HDMI. A missing file keeps hp_jack as it
// was, an empty file reads as zero bytes, and in both cases the outputs are still re-derived.
TEST_F(FifoRecords, HeadphoneHintRereadsTheJackOnTheHdmiModelOnly) {
    struct Case {
        const char *name;
        int model;
        const char *file;  // nullptr: missing
        int hp_before, hdmi;
        int hp_after;
        std::vector<std::string> sent;
        const char *error;
    } cases[] = {
            {"plugged", 1, "1\n", 0, 1, 1, {"analogstatus 1", "hdmistatus 0"}, nullptr},
            {"unplugged", 1, "0", 1, 1, 0, {"analogstatus 0", "hdmistatus 1"}, nullptr},
            // Any first character but '0' counts as plugged.
            {"other text", 1, "x", 0, 0, 1, {"analogstatus 1", "hdmistatus 0"}, nullptr},
            {"missing file", 1, nullptr, 1, 0, 1, {"analogstatus 1", "hdmistatus 0"},
             "HP_JACK read failed"},
            {"empty file", 1, "", 0, 1, 0, {"analogstatus 0", "hdmistatus 1"}, "HP_JACK read NULL"},
            {"model without jack", 0, "1", 0, 1, 0, {}, nullptr},
    };
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        device_type = c.model;
        // Held at 1 in every case, so that only the jack values differ between cases.
        analog_enb = 1;
        hp_jack = c.hp_before;
        hdmi_jack = c.hdmi;
        if (c.file != nullptr) {
            ASSERT_EQ(orvhost::write_device_file(kHpJackFile, c.file), 0);
        } else {
            // The result is ignored because the file may already be absent.
            unlink(kHpJackFile);
        }
        // Only the source "hp" matters here. The command after the '_' is never read.
        handle("hp_changed");
        EXPECT_EQ(hp_jack, c.hp_after) << c.name;
        EXPECT_THAT(commands(), ElementsAreArray(c.sent)) << c.name;
        if (c.error != nullptr) {
            auto errors = orvdsp_test::dsp_lines(c.error);
            ASSERT_EQ(errors.size(), 1u) << c.name;
            // 6 is Android's error priority, the one ALOGE logs at.
            EXPECT_EQ(errors[0].prio, 6);
        }
    }
}

TEST_F(FifoRecords, CommandRecordsGoToTheDspAsWritten) {
    handle("cmd_spkmute 1");
    // The ':' separator works like '_', and the rest of the text, spaces and dot included, passes
    // through unchanged.
    handle("cmd:zonedepth 2.5");
    // A record filled to its 20th byte has no NUL; the text ends there.
    handle("cmd_abcdefghijklmnopqrstuvwxyz");
    // The third record is cut at 20 bytes, giving the text "cmd_abcdefghijklmnop", so 16 letters
    // are left for its command.
    EXPECT_THAT(commands(), ElementsAre("spkmute 1", "zonedepth 2.5", "abcdefghijklmnop"));
    // The handler labels this log line "dspfifo_init", not with its own name.
    EXPECT_EQ(orvdsp_test::dsp_lines("dspfifo_init: recv command spkmute 1").size(), 1u);
    EXPECT_EQ(orvdsp_test::dsp_lines("orvfifo recv mesg cmd_abcdefghijklmnop").size(), 1u);
}

// "bare" has no separator and fails to parse, "" ends at its first byte, "nobody_home" has an
// unknown source, and "debug_shout" has no "show" command. So only "bare" logs an error.
TEST_F(FifoRecords, UnknownAndMalformedRecords) {
    handle("bare");
    handle("");
    handle("nobody_home");
    handle("debug_shout");
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(orvhost::vorthclient::sent().empty());
    auto failed = orvdsp_test::dsp_lines("dspfifo_init: Command parse failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].prio, 6);
    // An empty text is skipped without a word.
    EXPECT_THAT(dsp_messages(), ElementsAre("orvfifo recv mesg bare", "dspfifo_init: Command parse failed",
                                            "orvfifo recv mesg nobody_home",
                                            "orvfifo recv mesg debug_shout"));
    // Bytes after the NUL mean nothing.
    std::string r = record_of("uac_pstart");
    // "uac_pstart" fills bytes 0 to 9, so byte 10 is its NUL. The bytes written from offset 11 on
    // lie past the end of the text.
    memcpy(&r[11], "call_in", 7);
    dspfifo_handle_record(r.data(), r.size());
    EXPECT_THAT(commands(), ElementsAre("actualuacstatus 1"));
}

TEST_F(FifoRecords, DebugShowDumpsTheLibraryState) {
    // Both separators must lead to the same dump.
    for (const char *text : {"debug_show", "debug:show"}) {
        orvdsp_test::reset_library_state();
        device_type = 1;
        hp_jack = 1;
        hdmi_jack = 0;
        uac_status = 3;
        bt_status = 2;
        uac_capture_state = 4;
        uac_playback_state = 5;
        a2dp_playback_state = 6;
        // The expected dump shows each sum rounded to a whole number: 1234.4 as 1234, 0.6 as 1 and
        // -2.0 as -2.
        uacc_window_sum = 1234.4;
        uacp_window_sum = 0.6;
        a2dp_window_sum = -2.0;
        handle(text);
        EXPECT_THAT(dsp_messages(),
                    ElementsAre(std::string("orvfifo recv mesg ") + text, "-----ORV DSP PARAMS DUMP-----",
                                "DEVICE TYPE 1", "JACK STATUS: Headphone:1 HDMI:0",
                                "SOURCE STATUS: UAC:3 BT:2", "TRACK STATUS: UAC_REC:4 UAC_PLAY:5 A2DP:6",
                                "WINDOW SUM: UAC_REC:1234 UAC_PLAY:1 A2DP:-2"))
                << text;
    }
    // Set back to zero so that whatever runs next in the process starts with these at zero.
    uac_capture_state = uac_playback_state = a2dp_playback_state = 0;
    uacc_window_sum = uacp_window_sum = a2dp_window_sum = 0.0;
}

// ---- The reader thread on a real FIFO ----

class FifoReader : public ::testing::Test {
protected:
    void SetUp() override {
        // A false value means one of the two delay variables could not be set before the reader
        // reads them.
        ASSERT_TRUE(kNoStartDelay);
        orvdsp_test::reset_library_state();
    }
    // The reader thread is stopped first if the test left it running. Then the chmod failure is
    // cleared and PATH is restored for the tests that follow.
    void TearDown() override {
        if (started_) stop();
        orvhost::fail_chmod(ORV_STREAM_FIFO_PATH, 0);
        if (!saved_path_.empty()) setenv("PATH", saved_path_.c_str(), 1);
        orvhost::logcapture::end();
    }

    // No shell command can run from here on, as where the host process's
    // domain may not execute one. Before start(): the reader reads the
    // environment.
    void deny_shell() {
        // Saved so that TearDown can restore it. It is then pointed at the host root's folder.
        saved_path_ = getenv("PATH");
        setenv("PATH", root_.path().c_str(), 1);
    }

    void start(int status = 0) {
        // The status given here is passed to the thread. The first reader test expects it back in
        // the start line as "ret=7".
        ASSERT_EQ(pthread_create(&thread_, nullptr, dspfifo_init, dsp_status_arg(status)), 0);
        started_ = true;
    }

    // A writer as uacbridge opens one: non-blocking, so it fails until the
    // reader is there. Bounded wait for that.
    int open_writer() {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            // Under POSIX, a non-blocking write-only open of a FIFO fails while no reader has it
            // open, and it also fails while the path does not exist yet. The loop retries every 2
            // ms for up to 10 s and then returns -1.
            int fd = open(ORV_STREAM_FIFO_PATH, O_WRONLY | O_NONBLOCK);
            if (fd >= 0) return fd;
            std::this_thread::sleep_for(2ms);
        }
        return -1;
    }

    static bool wait_for_fifo() {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        struct stat st;
        // The wait needs a FIFO at the path, not just something there, because some tests leave a
        // file or a folder at the path before the reader replaces it.
        while (stat(ORV_STREAM_FIFO_PATH, &st) != 0 || !S_ISFIFO(st.st_mode)) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    static void write_record(int fd, const std::string &text) {
        const std::string r = record_of(text);
        // A 20-byte write to a pipe is within PIPE_BUF and so is atomic. Records from several
        // writers therefore never interleave.
        ASSERT_EQ(write(fd, r.data(), r.size()), static_cast<ssize_t>(r.size()));
    }

    // Ends the thread the only way it ends: the FIFO is gone when it has to
    // reopen after the last writer left.
    bool stop() {
        // This is cleared first, so TearDown never calls stop() a second time even if this call
        // fails.
        started_ = false;
        // The writer keeps the reader's open end alive while the path is unlinked. Closing it
        // afterwards gives the reader end-of-file, and its reopen then finds nothing at the path.
        int fd = open_writer();
        unlink(ORV_STREAM_FIFO_PATH);
        if (fd >= 0) close(fd);
        return joined(10s);
    }

    bool joined(std::chrono::seconds limit) {
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += limit.count();
        // result starts non-null, pointing at itself, so true means that the thread really ended
        // and returned nullptr. A timeout or a join error gives false.
        void *result = &result;
        // pthread_timedjoin_np takes an absolute time on CLOCK_REALTIME, hence the clock read and
        // the added seconds.
        if (pthread_timedjoin_np(thread_, &result, &until) != 0) return false;
        return result == nullptr;
    }

    static bool wait_command(const std::string &text, size_t n = 1) {
        return orvhost::qelvo::wait_for("qelvo_in_biz_command(\"" + text + "\")", n, 10000ms);
    }

    orvdsp_test::HostRoot root_;
    pthread_t thread_;
    bool started_ = false;
    std::string saved_path_;
};

TEST_F(FifoReader, CreatesTheFifoOpenToEveryWriter) {
    // The umask is restored only after a writer has opened the FIFO, and by then mkfifo has
    // already run under it.
    const mode_t old_mask = umask(022);  // mkfifo's 0666 comes out as 0644
    deny_shell();
    start(7);
    int fd = open_writer();
    umask(old_mask);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(ORV_STREAM_FIFO_PATH, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Whatever mode mkfifo gave the FIFO, the reader sets it to 0666.
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(orvdsp_test::dsp_lines("dsp_fifo has ").at(0).msg,
              "dsp_fifo has " + std::to_string(sysconf(_SC_NPROCESSORS_CONF)) + " processor(s)---ret=7.\n");
    // Seen once with the umask's mode, then fixed.
    EXPECT_EQ(orvdsp_test::dsp_lines("Get file stat mode : ").size(), 1u);
    EXPECT_EQ(orvdsp_test::dsp_lines("Get file stat mode : ").at(0).msg,
              "Get file stat mode : " + std::to_string(S_IFIFO | 0644));
    EXPECT_TRUE(stop());
}

TEST_F(FifoReader, KeepsAnExistingFifoAndFollowsRecordsInOrder) {
    // The FIFO is made and set to 0666 before the start, so the reader finds nothing to fix and
    // logs no mode line.
    ASSERT_EQ(mkfifo(ORV_STREAM_FIFO_PATH, 0600), 0);
    ASSERT_EQ(chmod(ORV_STREAM_FIFO_PATH, 0666), 0);
    start();
    int control = open_writer();
    ASSERT_GE(control, 0);
    for (const char *r : {"uac_pstart", "uac_cstart", "uac_pstop", "call_incoming", "cmd_hello 1"}) {
        write_record(control, r);
    }
    // Records are handled in order, so once the last command has arrived, every earlier record has
    // been handled.
    ASSERT_TRUE(wait_command("hello 1"));
    EXPECT_THAT(commands(), ElementsAre("actualuacstatus 1", "actualuacstatus 3", "actualuacstatus 2",
                                        "hello 1"));
    EXPECT_THAT(led_strings(), ElementsAre("12 1", "12 0", "5 1"));
    EXPECT_EQ(orvdsp_test::dsp_lines("Get file stat mode").size(), 0u);
    close(control);
    EXPECT_TRUE(stop());
}

// uacbridge's release thread opens, writes one record and closes. When no
// other writer holds the FIFO, the reader sees end-of-file each time and
// opens again without a word.
TEST_F(FifoReader, WritersThatOpenPerRecordMakeItReopenSilently) {
    start();
    const char *const records[] = {"uac_cstart", "uac_cstop", "uac_cstart", "uac_cstop"};
    for (size_t i = 0; i < 4; ++i) {
        int fd = open_writer();
        ASSERT_GE(fd, 0) << i;
        write_record(fd, records[i]);
        close(fd);
        // The same text comes back on every second record, so the count needed grows by one per
        // pair. For example, i=3 waits for "actualuacstatus 0" to appear twice.
        ASSERT_TRUE(wait_command(i % 2 == 0 ? "actualuacstatus 2" : "actualuacstatus 0", i / 2 + 1)) << i;
        // A writer that opens in the instant between the reader's end-of-file
        // and its close loses its record: the design's own gap. Later writers,
        // like these, find the reader back.
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_THAT(commands(), ElementsAre("actualuacstatus 2", "actualuacstatus 0", "actualuacstatus 2",
                                        "actualuacstatus 0"));
    // While the writers come and go, nothing is logged as an error. The single open error checked
    // below comes from stop().
    EXPECT_TRUE(orvdsp_test::dsp_lines("error").empty());
    EXPECT_TRUE(orvdsp_test::dsp_lines("dspfifo").empty());
    EXPECT_TRUE(stop());
    EXPECT_EQ(orvdsp_test::dsp_lines("dspfifo FIFO open error!").size(), 1u);
}

TEST_F(FifoReader, EndsWhenTheFifoCannotBeMade) {
    // No /dev/orv_audio folder: mkfifo fails.
    ASSERT_EQ(rmdir(orvhost::host_path("/dev/orv_audio").c_str()), 0);
    start();
    // A thread that ends on its own has to be joined here. Clearing started_ afterwards keeps
    // TearDown from calling stop().
    ASSERT_TRUE(joined(10s));
    started_ = false;
    auto errors = orvdsp_test::dsp_lines("dspfifo FIFO created error!");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].prio, 6);
}

// Another owner or a read-only mount: a few tries, one line, then the records.
TEST_F(FifoReader, ModeThatCannotBeSetIsGivenUpAfterAFewTries) {
    struct Case {
        int err;
        const char *why;
    } cases[] = {{EPERM, "Operation not permitted"}, {EROFS, "Read-only file system"}};
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        unlink(ORV_STREAM_FIFO_PATH);
        ASSERT_EQ(mkfifo(ORV_STREAM_FIFO_PATH, 0600), 0);
        // The mode is set explicitly so that it is 0600 whatever the umask is.
        ASSERT_EQ(chmod(ORV_STREAM_FIFO_PATH, 0600), 0);
        // From here on, chmod on the FIFO path fails with this error.
        orvhost::fail_chmod(ORV_STREAM_FIFO_PATH, c.err);
        start();
        int fd = open_writer();
        ASSERT_GE(fd, 0) << c.why;
        write_record(fd, "uac_pstart");
        EXPECT_TRUE(wait_command("actualuacstatus 1")) << c.why;
        close(fd);
        // One mode line for each of the three tries before the reader gives up.
        EXPECT_EQ(orvdsp_test::dsp_lines("Get file stat mode : ").size(), 3u) << c.why;
        auto given_up = orvdsp_test::dsp_lines("dspfifo mode 600 cannot be set to 0666");
        ASSERT_EQ(given_up.size(), 1u) << c.why;
        EXPECT_EQ(given_up[0].msg,
                  std::string("dspfifo mode 600 cannot be set to 0666 (") + c.why + "), opened as it is");
        EXPECT_EQ(given_up[0].prio, 6);
        EXPECT_TRUE(stop()) << c.why;
        // Cleared before the next case, which makes a new FIFO at the same path.
        orvhost::fail_chmod(ORV_STREAM_FIFO_PATH, 0);
    }
}

// A file a writer's O_CREAT left at the path (or a folder) would give its
// records again at every reopen, or a read error without end: it is made a
// FIFO again instead, before the start or when found at a reopen.
TEST_F(FifoReader, SomethingElseAtThePathIsReplacedNeverRead) {
    enum class What { kFileBefore, kFolderBefore, kFileWhileRunning };
    struct Case {
        const char *name;
        What what;
    } cases[] = {{"file before the start", What::kFileBefore},
                 {"folder before the start", What::kFolderBefore},
                 {"file swapped in while reading", What::kFileWhileRunning}};
    // If the reader ever read these stale bytes, bt_incoming_call would be set and a
    // "call_incoming" line would be logged. The checks below look for both.
    const std::string stale = record_of("call_incoming");
    for (const Case &c : cases) {
        orvdsp_test::reset_library_state();
        unlink(ORV_STREAM_FIFO_PATH);
        if (c.what == What::kFileBefore) {
            ASSERT_EQ(orvhost::write_device_file(ORV_STREAM_FIFO_PATH, stale), 0);
        } else if (c.what == What::kFolderBefore) {
            ASSERT_EQ(mkdir(orvhost::host_path(ORV_STREAM_FIFO_PATH).c_str(), 0755), 0);
        }
        start();
        // A writer opening the stale file before the reader replaced it would
        // write into that file: wait for the FIFO.
        ASSERT_TRUE(wait_for_fifo()) << c.name;
        int fd = open_writer();
        ASSERT_GE(fd, 0) << c.name;
        if (c.what == What::kFileWhileRunning) {
            write_record(fd, "uac_pstart");
            ASSERT_TRUE(wait_command("actualuacstatus 1")) << c.name;
            ASSERT_EQ(unlink(ORV_STREAM_FIFO_PATH), 0);
            ASSERT_EQ(orvhost::write_device_file(ORV_STREAM_FIFO_PATH, stale), 0);
            close(fd);  // end-of-file: the reader opens the path again
            ASSERT_TRUE(wait_for_fifo()) << c.name;
            fd = open_writer();
            ASSERT_GE(fd, 0) << c.name;
        }
        write_record(fd, "uac_cstart");
        // In the swap case the earlier playback start is still active, so the capture start gives
        // 3 instead of 2.
        EXPECT_TRUE(wait_command(c.what == What::kFileWhileRunning ? "actualuacstatus 3" : "actualuacstatus 2"))
                << c.name;
        close(fd);
        struct stat st;
        ASSERT_EQ(stat(ORV_STREAM_FIFO_PATH, &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << c.name;
        EXPECT_EQ(orvdsp_test::dsp_lines("dspfifo not a fifo type, recreate it").size(), 1u) << c.name;
        // The stale call record is never acted on.
        EXPECT_TRUE(orvdsp_test::dsp_lines("call_incoming").empty()) << c.name;
        EXPECT_FALSE(bt_incoming_call) << c.name;
        // Reading a folder would fail, so this check shows that the folder in the second case was
        // never read.
        EXPECT_TRUE(orvdsp_test::dsp_lines("Read fifo error!").empty()) << c.name;
        EXPECT_TRUE(stop()) << c.name;
    }
}

TEST_F(FifoReader, FolderThatCannotBeRemovedEndsTheThread) {
    // A folder with a file inside cannot be removed by rmdir, so the reader's replacement fails
    // and the thread ends.
    ASSERT_EQ(orvhost::write_device_file(std::string(ORV_STREAM_FIFO_PATH) + "/inside", "x"), 0);
    start();
    ASSERT_TRUE(joined(10s));
    started_ = false;
    EXPECT_EQ(orvdsp_test::dsp_lines("dspfifo not a fifo type, recreate it").size(), 1u);
    auto errors = orvdsp_test::dsp_lines("dspfifo FIFO created error!");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].prio, 6);
}

}  // namespace

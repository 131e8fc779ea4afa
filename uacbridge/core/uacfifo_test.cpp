#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <time.h>

#include <orvhost/hostroot.h>
#include <orvhost/logcapture.h>
#include <orvhost/scoped_root.h>

#include "../pcm/audio_device.h"
#include "delays.h"
#include "streaming_state.h"
#include "uac_daemon.h"

namespace {

using namespace std::chrono_literals;
namespace logc = orvhost::logcapture;

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        logc::begin();
        daemon_running.store(true);
        ota_mode.store(false);
        uac_set_delay(UacDelay::kChmodPause, 10ms);
    }
    void TearDown() override {
        cap_device_handle.store(nullptr);
        play_device_handle.store(nullptr);
        daemon_running.store(true);
        ota_mode.store(false);
        uac_reset_delays();
        logc::end();
    }
    orvhost::ScopedHostRoot root_;
};

TEST_F(CommandTest, KeywordsAreComparedAsPrefixes) {
    struct Case {
        const char *text;
        bool ota_after;
        bool running_after;
        size_t dumps;
    };
    const Case cases[] = {
            {"ota_start", true, true, 0},         {"ota_start\n", true, true, 0},
            {"ota_startota_abort", true, true, 0}, {"ota_sta", false, true, 0},
            {"OTA_START", false, true, 0},        {"debug_show", false, true, 1},
            {"debug_show\n", false, true, 1},     {"debug_showing", false, true, 1},
            {"debug_sho", false, true, 0},        {"SYSTEM_DORMANT", false, false, 0},
            {"SYSTEM_DORMANT\n", false, false, 0}, {"system_dormant", false, true, 0},
            {"", false, true, 0},
    };
    for (const Case &c : cases) {
        daemon_running.store(true);
        ota_mode.store(false);
        logc::begin();
        uacfifo_command(c.text);
        EXPECT_EQ(ota_mode.load(), c.ota_after) << c.text;
        EXPECT_EQ(daemon_running.load(), c.running_after) << c.text;
        EXPECT_EQ(logc::count("UAC_DEVICE", "-----UAC DEVICE PARAMS DUMP-----"), c.dumps) << c.text;
    }
    ota_mode.store(true);
    uacfifo_command("ota_abort\n");
    EXPECT_FALSE(ota_mode.load());
}

TEST_F(CommandTest, DormantWithoutDevicesStillStopsTheDaemon) {
    uacfifo_command("SYSTEM_DORMANT");
    EXPECT_FALSE(daemon_running.load());
    EXPECT_EQ(logc::count("UAC_DEVICE", "SYSTEM_DORMANT, kill uac process"), 1u);
}

TEST_F(CommandTest, DormantClearsAliveOfBothDevices) {
    Audio_Device cap, play;
    cap_device_handle.store(&cap);
    play_device_handle.store(&play);
    uacfifo_command("SYSTEM_DORMANT");
    EXPECT_FALSE(cap.alive.load());
    EXPECT_FALSE(play.alive.load());
    EXPECT_FALSE(daemon_running.load());
}

// "SYSTEM_DORMANT" before control has built its devices: the command sees
// none, so nothing clears their `alive`. Control, finding the daemon
// stopping, still ends the direction threads it started, and leaves.
TEST_F(CommandTest, DormantBeforeControlBuiltItsDevicesStillEndsControl) {
    uac_reset_delays();  // the product's 10 s idle waits
    uacfifo_command("SYSTEM_DORMANT");
    Streaming_State state(1);
    pthread_t tid;
    ASSERT_EQ(pthread_create(&tid, nullptr, control, &state), 0);
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 5;
    const bool ended = pthread_timedjoin_np(tid, nullptr, &deadline) == 0;
    if (!ended) {
        uacfifo_command("SYSTEM_DORMANT");  // the devices are there now: let it go
        pthread_join(tid, nullptr);
    }
    EXPECT_TRUE(ended) << "control hung in its joins";
    EXPECT_EQ(logc::count("UAC_DEVICE.tracker", "pc_glass_1: exit!"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE.recorder", "glass_pc_1: normal exit!"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "control_1: exit!"), 1u);
    EXPECT_EQ(cap_device_handle.load(), nullptr);
}

TEST_F(CommandTest, DumpWithAndWithoutDevices) {
    uacfifo_command("debug_show");
    EXPECT_EQ(logc::count("UAC_DEVICE", "No cap_device handle"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "No play_device handle"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "DEVICE TYPE VB320"), 1u);

    Audio_Device cap, play;
    cap.request_buffer_list(768, 8);
    cap.running.store(true);
    cap_device_handle.store(&cap);
    play_device_handle.store(&play);
    hdmi_device.store(true);
    logc::begin();
    uacfifo_command("debug_show\n");
    hdmi_device.store(false);
    EXPECT_EQ(logc::count("UAC_DEVICE", "DEVICE TYPE VB310"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "UAC PLAYBACK: Running"), 1u);
    // No AudioTrack exists here: the dump still completes and says so.
    EXPECT_EQ(logc::count("UAC_DEVICE", "PCM Closed, tracker Stoppd"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "Buffer List: avail 0, free 8"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "UAC CAPTURE: Paused"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "PCM Closed, recorder Paused"), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "----------END OF DUMP-----------"), 1u);
    // Then each direction's figures: no stream yet, so the totals alone.
    EXPECT_EQ(logc::count("UAC_DEVICE", "stream counters playback total (0 ended): gadget_frames=0 "), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "stream counters capture total (0 ended): gadget_frames=0 "), 1u);
    EXPECT_EQ(logc::count("UAC_DEVICE", " running: "), 0u);
}

// Runs the listener thread in process until it ends.
class ListenerTest : public CommandTest {
protected:
    void TearDown() override {
        orvhost::fail_chmod("/mnt/uac_tmp/uacfifo", 0);
        if (!saved_path_.empty()) setenv("PATH", saved_path_.c_str(), 1);
        CommandTest::TearDown();
    }
    // No shell command can run from here on, as where the daemon's domain may
    // not execute one. Before start(), and undone after the thread is joined.
    void deny_shell() {
        saved_path_ = getenv("PATH");
        setenv("PATH", root_.path().c_str(), 1);
    }
    void start() { ASSERT_EQ(pthread_create(&thread_, nullptr, uacfifo_init, nullptr), 0); }
    // The FIFO at the path, once the listener has made it right.
    bool wait_for_fifo(mode_t *mode) {
        for (int i = 0; i < 500; ++i) {
            struct stat st;
            if (stat(root_("/mnt/uac_tmp/uacfifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode) &&
                (st.st_mode & 0777) == 0666) {
                *mode = st.st_mode & 0777;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    void write_command(const std::string &text) {
        int fd = open(root_("/mnt/uac_tmp/uacfifo").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    void stop() {
        write_command("SYSTEM_DORMANT");
        pthread_join(thread_, nullptr);
    }
    pthread_t thread_{};
    std::string saved_path_;
};

TEST_F(ListenerTest, ReplacesARegularFileWithAFifo) {
    ASSERT_EQ(orvhost::write_device_file("/mnt/uac_tmp/uacfifo", "stale"), 0);
    start();
    mode_t mode = 0;
    ASSERT_TRUE(wait_for_fifo(&mode));
    EXPECT_EQ(mode, 0666u);
    EXPECT_TRUE(logc::wait_for("UAC_DEVICE", "uacfifo not a fifo type, recreate it", 1, 2s));
    stop();
}

// A file left at the path once the FIFO went is not read as commands: it is
// made a FIFO again at the next open.
TEST_F(ListenerTest, FileSwappedInWhileReadingIsReplacedNeverRead) {
    start();
    mode_t mode = 0;
    ASSERT_TRUE(wait_for_fifo(&mode));
    int fd = open(root_("/mnt/uac_tmp/uacfifo").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(unlink(root_("/mnt/uac_tmp/uacfifo").c_str()), 0);
    ASSERT_EQ(orvhost::write_device_file("/mnt/uac_tmp/uacfifo", "ota_start"), 0);
    close(fd);  // end-of-file: the listener opens the path again
    EXPECT_TRUE(logc::wait_for("UAC_DEVICE", "uacfifo not a fifo type, recreate it", 1, 5s));
    ASSERT_TRUE(wait_for_fifo(&mode));
    stop();
    EXPECT_FALSE(ota_mode.load());
    EXPECT_EQ(logc::count("UAC_DEVICE", "OTA START, UAC STOP"), 0u);
    EXPECT_EQ(logc::count("UAC_DEVICE", "uacfifo not a fifo type, recreate it"), 1u);
}

TEST_F(ListenerTest, FixesTheModeOfAnExistingFifo) {
    ASSERT_EQ(mkfifo(root_("/mnt/uac_tmp/uacfifo").c_str(), 0600), 0);
    chmod(root_("/mnt/uac_tmp/uacfifo").c_str(), 0600);
    deny_shell();
    start();
    mode_t mode = 0;
    ASSERT_TRUE(wait_for_fifo(&mode));
    EXPECT_TRUE(logc::wait_for("UAC_DEVICE", "Get file stat mode : ", 1, 2s));
    stop();
}

// Another owner or a read-only mount: a few tries, one line, then commands.
TEST_F(ListenerTest, ModeThatCannotBeSetIsGivenUpAfterAFewTries) {
    struct Case {
        int err;
        const char *why;
    } cases[] = {{EPERM, "Operation not permitted"}, {EROFS, "Read-only file system"}};
    for (const Case &c : cases) {
        logc::begin();
        daemon_running.store(true);
        ota_mode.store(false);
        unlink(root_("/mnt/uac_tmp/uacfifo").c_str());
        ASSERT_EQ(mkfifo(root_("/mnt/uac_tmp/uacfifo").c_str(), 0600), 0);
        chmod(root_("/mnt/uac_tmp/uacfifo").c_str(), 0600);
        orvhost::fail_chmod("/mnt/uac_tmp/uacfifo", c.err);
        start();
        const std::string given_up =
                std::string("uacfifo mode 600 cannot be set to 0666 (") + c.why + "), opened as it is";
        ASSERT_TRUE(logc::wait_for("UAC_DEVICE", given_up, 1, 5s)) << c.why;
        write_command("ota_start");
        // Read before the next writer comes, or one read could take both.
        ASSERT_TRUE(logc::wait_for("UAC_DEVICE", "OTA START, UAC STOP", 1, 5s)) << c.why;
        stop();
        EXPECT_TRUE(ota_mode.load()) << c.why;
        EXPECT_EQ(logc::count("UAC_DEVICE", "Get file stat mode : "), 3u) << c.why;
        EXPECT_EQ(logc::count("UAC_DEVICE", "cannot be set to 0666"), 1u) << c.why;
        orvhost::fail_chmod("/mnt/uac_tmp/uacfifo", 0);
    }
}

TEST_F(ListenerTest, LongTextIsCutAndTheRestArrivesSeparately) {
    start();
    mode_t mode = 0;
    ASSERT_TRUE(wait_for_fifo(&mode));
    // 32 bytes arrive in the first read: its last byte gives way to the
    // terminator; the rest is read as a text of its own.
    write_command(std::string(32, 'x') + "ota_start");
    EXPECT_TRUE(logc::wait_for("UAC_DEVICE", "OTA START, UAC STOP", 1, 2s));
    stop();
    EXPECT_TRUE(ota_mode.load());
}

TEST_F(ListenerTest, GivesUpWhenTheFolderIsMissing) {
    ASSERT_EQ(system(("rm -rf '" + root_("/mnt/uac_tmp") + "'").c_str()), 0);
    start();
    pthread_join(thread_, nullptr);
    EXPECT_EQ(logc::count("UAC_DEVICE", "uacfifo /mnt/uac_tmp/uacfifo FIFO created error!"), 1u);
}

}  // namespace

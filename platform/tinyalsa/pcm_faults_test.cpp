// Failure paths of the virtual PCMs, injected in process and from files.
#include <errno.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vcard_test_util.h"

namespace {

using namespace vcard_test;
using namespace std::chrono_literals;

struct MissingCase {
    unsigned card, device, flags;
    const char *error;
};

class MissingPcm : public VcardTest, public ::testing::WithParamInterface<MissingCase> {};

// pcm_open does not return null for a device that is missing. It returns a handle that is not
// ready and carries the reason: reads, writes and waits give -EBADF and the timestamp gives -1.
// That handle counts in handles_open until pcm_close, and the attempt adds one to open_failures.
TEST_P(MissingPcm, GivesANotReadyHandleThatSaysWhy) {
    const MissingCase &c = GetParam();
    pcm_config cfg = config();
    pcm *p = pcm_open(c.card, c.device, c.flags, &cfg);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(pcm_is_ready(p));
    EXPECT_STREQ(pcm_get_error(p), c.error);
    std::vector<int16_t> buf(480 * 2);
    EXPECT_EQ(pcm_read(p, buf.data(), 480 * 4), -EBADF);
    EXPECT_EQ(pcm_write(p, buf.data(), 480 * 4), -EBADF);
    EXPECT_EQ(pcm_wait(p, 0), -EBADF);
    unsigned avail = 0;
    timespec ts{};
    EXPECT_EQ(pcm_get_htimestamp(p, &avail, &ts), -1);
    // Asking for the parameters of the same missing device gives null, not a handle that is not
    // ready.
    EXPECT_EQ(pcm_params_get(c.card, c.device, c.flags), nullptr);
    // Not ready still holds memory: a caller that drops it leaks.
    EXPECT_EQ(vc::totals().handles_open, 1);
    // Closing a handle that is not ready still succeeds, and the count of open handles drops back
    // to 0.
    EXPECT_EQ(pcm_close(p), 0);
    EXPECT_EQ(vc::totals().handles_open, 0);
    EXPECT_EQ(vc::totals().open_failures, 1u);
}

// The node name in the expected text ends in 'p' for PCM_OUT and 'c' for PCM_IN, after the card
// and device numbers.
INSTANTIATE_TEST_SUITE_P(
        Pcms, MissingPcm,
        ::testing::Values(
                MissingCase{9, 0, PCM_OUT, "cannot open device '/dev/snd/pcmC9D0p': No such file or directory"},
                MissingCase{1, 1, PCM_IN, "cannot open device '/dev/snd/pcmC1D1c': No such file or directory"},
                MissingCase{3, 0, PCM_IN, "cannot open device '/dev/snd/pcmC3D0c': No such file or directory"}));

// Queries and transfers on null return 0 or -EBADF, but pcm_close(nullptr) aborts with that
// message, which EXPECT_DEATH checks in a child process.
TEST_F(VcardTest, NullHandleQueriesAreHarmlessButCloseIsFatal) {
    EXPECT_EQ(pcm_is_ready(nullptr), 0);
    EXPECT_EQ(pcm_get_buffer_size(nullptr), 0u);
    EXPECT_EQ(pcm_read(nullptr, nullptr, 0), -EBADF);
    EXPECT_DEATH(pcm_close(nullptr), "pcm_close: null handle");
}

// from_file chooses between arming the fault with a config file line and calling vc::fail_opens.
// text is the error as written in that file, either a symbolic name or a plain number, and err is
// the errno it must produce.
struct OpenFailCase {
    const char *name;
    bool from_file;
    unsigned count;
    int err;
    const char *text;
};

class OpenFailures : public VcardTest, public ::testing::WithParamInterface<OpenFailCase> {};

// For file_by_name, three opens fail with strerror(EAGAIN) and the fourth succeeds, so the
// counters read opens 4, open_failures 3 and handles_open 1.
TEST_P(OpenFailures, FailTheNextAttemptsThenOpen) {
    const OpenFailCase &c = GetParam();
    const vc::PcmId id = vc::playback_pcm(1);
    if (c.from_file) {
        make_snd_dir();
        // The line has the form "fail_open <count> <error>", and a leading '#' line is accepted as
        // a comment. For the API cases text is empty and is never used.
        write_file(vc::config_path(id), "# from a tool\nfail_open " + std::to_string(c.count) + " " +
                                                c.text + "\n");
    } else {
        ASSERT_TRUE(vc::fail_opens(id, c.count, c.err));
    }
    pcm_config cfg = config();
    for (unsigned i = 0; i < c.count; ++i) {
        pcm *p = pcm_open(1, 0, PCM_OUT, &cfg);
        EXPECT_FALSE(pcm_is_ready(p));
        EXPECT_EQ(std::string(pcm_get_error(p)),
                  std::string("cannot open device '/dev/snd/pcmC1D0p': ") + strerror(c.err));
        pcm_close(p);
    }
    pcm *p = open(1, PCM_OUT, cfg);
    EXPECT_TRUE(pcm_is_ready(p));
    vc::Counters k = vc::counters(id);
    EXPECT_EQ(k.opens, c.count + 1);
    EXPECT_EQ(k.open_failures, c.count);
    EXPECT_EQ(k.handles_open, 1);
}

INSTANTIATE_TEST_SUITE_P(Sources, OpenFailures,
                         ::testing::Values(OpenFailCase{"api_ebusy", false, 2, EBUSY, ""},
                                           OpenFailCase{"api_enodev", false, 1, ENODEV, ""},
                                           OpenFailCase{"file_by_name", true, 3, EAGAIN, "EAGAIN"},
                                           OpenFailCase{"file_by_number", true, 1, ENXIO, "6"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Each write of the file arms one failing open again, so both rounds see exactly one refusal
// followed by a good open.
TEST_F(VcardTest, AFileArmsItsFaultsEachTimeItIsWritten) {
    make_snd_dir();
    const std::string path = vc::config_path(vc::capture_pcm(1));
    pcm_config cfg = config();
    for (int round = 0; round < 2; ++round) {
        write_file(path, "fail_open 1 EBUSY\n");
        pcm *p = pcm_open(1, 0, PCM_IN, &cfg);
        EXPECT_FALSE(pcm_is_ready(p)) << "round " << round;
        pcm_close(p);
        // This good open uses up nothing more, which shows the armed count was exactly 1.
        close(open(1, PCM_IN, cfg));
        std::this_thread::sleep_for(5ms);  // a later modification time
    }
    // Unknown keys and bad values are reported and skipped, while the range line still applies.
    // The stream's configuration from config() is therefore refused at hw params.
    write_file(path, "bogus 1\nppm fast\nrange rate 8000 16000\n");
    pcm *p = pcm_open(1, 0, PCM_IN, &cfg);
    EXPECT_STREQ(pcm_get_error(p), "cannot set hw params: Invalid argument") << "the good line applies";
    pcm_close(p);
    // Errors from each line are numbered from 1 and joined with "; ".
    EXPECT_EQ(vc::config_error(vc::capture_pcm(1)),
              "line 1: unknown key 'bogus'; line 2: bad ppm");
}

// Only the same direction is busy. After the first playback handle closes, a new playback open on
// card 0 succeeds.
TEST_F(VcardTest, ASecondOpenOfTheSamePcmIsBusy) {
    pcm *p = open(0, PCM_OUT, config(1024, 6));
    pcm_config cfg = config(1024, 6);
    pcm *again = pcm_open(0, 0, PCM_OUT, &cfg);
    EXPECT_STREQ(pcm_get_error(again), "cannot open device '/dev/snd/pcmC0D0p': Device or resource busy");
    pcm_close(again);
    // In the BadConfig cases, card 0 capture refuses config(128, 2, 8), while this config(128, 2,
    // 6) is accepted.
    pcm *capture = open(0, PCM_IN, config(128, 2, 6));  // the other direction is its own device
    close(capture);
    close(p);
    close(open(0, PCM_OUT, config(1024, 6)));
}

struct BadConfigCase {
    const char *name;
    unsigned card;
    unsigned flags;
    pcm_config config;
};

class BadConfig : public VcardTest, public ::testing::WithParamInterface<BadConfigCase> {};

// A refused configuration leaves no handle open on that PCM. The PcmId's last field is true for
// capture, derived here from flags == PCM_IN.
TEST_P(BadConfig, IsRefusedLikeTheHardwareDoes) {
    pcm_config cfg = GetParam().config;
    pcm *p = pcm_open(GetParam().card, 0, GetParam().flags, &cfg);
    EXPECT_FALSE(pcm_is_ready(p));
    EXPECT_STREQ(pcm_get_error(p), "cannot set hw params: Invalid argument");
    pcm_close(p);
    EXPECT_EQ(vc::counters(vc::PcmId{GetParam().card, 0, GetParam().flags == PCM_IN}).handles_open, 0);
}

INSTANTIATE_TEST_SUITE_P(
        Configs, BadConfig,
        ::testing::Values(BadConfigCase{"gadget_three_channels", 1, PCM_IN, config(480, 4, 3)},
                          BadConfigCase{"gadget_96k", 2, PCM_OUT, config(480, 4, 2, PCM_FORMAT_S16_LE, 96000)},
                          BadConfigCase{"tiny_period", 1, PCM_OUT, config(8, 4)},
                          BadConfigCase{"one_period", 1, PCM_OUT, config(480, 1)},
                          BadConfigCase{"eight_bit", 1, PCM_OUT, config(480, 4, 2, PCM_FORMAT_S8)},
                          BadConfigCase{"invalid_format", 1, PCM_OUT, config(480, 4, 2, PCM_FORMAT_MAX)},
                          BadConfigCase{"speaker_six_channels", 0, PCM_OUT, config(1024, 6, 6)},
                          BadConfigCase{"mics_eight_channels", 0, PCM_IN, config(128, 2, 8)}),
        [](const auto &info) { return std::string(info.param.name); });

// A null config gives a handle that is not ready, with an EINVAL message, and it still needs
// pcm_close.
TEST_F(VcardTest, NoConfigIsInvalid) {
    pcm *p = pcm_open(1, 0, PCM_OUT, nullptr);
    EXPECT_STREQ(pcm_get_error(p), "no pcm_config: Invalid argument");
    pcm_close(p);
}

// fail_transfers fails the next n transfers on one PCM with -err, and later transfers go through.
// frames_transferred counts only the successful read: 480 frames, not 3 × 480.
TEST_F(VirtualClockTest, TransferErrorsForTheNextTransfers) {
    ASSERT_TRUE(vc::fail_transfers(vc::capture_pcm(1), 2, EIO));
    ASSERT_TRUE(vc::fail_transfers(vc::playback_pcm(1), 1, ENODEV));
    pcm *in = open(1, PCM_IN, config());
    pcm *out = open(1, PCM_OUT, config());
    std::vector<int16_t> buf(480 * 2);
    EXPECT_EQ(pcm_read(in, buf.data(), 480 * 4), -EIO);
    EXPECT_STREQ(pcm_get_error(in), "cannot read stream data: Input/output error");
    EXPECT_EQ(pcm_read(in, buf.data(), 480 * 4), -EIO);
    EXPECT_EQ(pcm_read(in, buf.data(), 480 * 4), 0);
    EXPECT_EQ(pcm_write(out, buf.data(), 480 * 4), -ENODEV);
    EXPECT_STREQ(pcm_get_error(out), "cannot write stream data: No such device");
    EXPECT_EQ(pcm_write(out, buf.data(), 480 * 4), 0);
    EXPECT_EQ(vc::counters(vc::capture_pcm(1)).transfer_errors, 2u);
    EXPECT_EQ(vc::counters(vc::capture_pcm(1)).frames_transferred, 480u);
    EXPECT_EQ(vc::counters(vc::playback_pcm(1)).transfer_errors, 1u);
}

// The first read starts the stream. After the injected xrun, pcm_wait reports -EPIPE and the next
// read starts the stream again, so two segments are recorded.
TEST_F(VirtualClockTest, AnInjectedXrunIsSeenByWaitAndRecoveredByTheNextRead) {
    pcm *p = open(1, PCM_IN, config());
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    ASSERT_TRUE(vc::xrun(vc::capture_pcm(1)));
    EXPECT_EQ(pcm_wait(p, 10), -EPIPE);
    EXPECT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    EXPECT_EQ(vc::counters(vc::capture_pcm(1)).xruns, 1u);
    EXPECT_EQ(vc::segments(vc::capture_pcm(1)).size(), 2u) << "the stream started twice";
}

// While suspended, both waits return -ESTRPIPE, and so does the one write that fails. The next
// write succeeds and pcm_wait returns 1 again.
TEST_F(VirtualClockTest, SuspendFailsOneTransferThenTheStreamResumes) {
    pcm *p = open(1, PCM_OUT, config());
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_write(p, buf.data(), 480 * 4), 0);
    ASSERT_TRUE(vc::suspend(vc::playback_pcm(1)));
    EXPECT_EQ(pcm_wait(p, 10), -ESTRPIPE);
    EXPECT_EQ(pcm_write(p, buf.data(), 480 * 4), -ESTRPIPE);
    EXPECT_EQ(pcm_wait(p, 10), -ESTRPIPE);
    EXPECT_EQ(pcm_write(p, buf.data(), 480 * 4), 0);
    EXPECT_EQ(pcm_wait(p, 10), 1);
}

// Removing card 2 kills its open handle and makes new opens fail with ENOENT text, and params give
// null. Making the card present again does not revive the old handle; only a fresh open reads
// again.
TEST_F(VirtualClockTest, ADisconnectedCardFailsItsHandlesAndItsOpens) {
    pcm *p = open(2, PCM_IN, config(1024, 4));
    std::vector<int16_t> buf(1024 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), 1024 * 4), 0);
    ASSERT_TRUE(vc::set_card_present(2, false));
    EXPECT_EQ(pcm_wait(p, 10), -ENODEV);
    EXPECT_EQ(pcm_read(p, buf.data(), 1024 * 4), -ENODEV);
    unsigned avail = 0;
    timespec ts{};
    EXPECT_EQ(pcm_get_htimestamp(p, &avail, &ts), -1);
    pcm_config cfg = config(1024, 4);
    pcm *again = pcm_open(2, 0, PCM_OUT, &cfg);
    EXPECT_STREQ(pcm_get_error(again), "cannot open device '/dev/snd/pcmC2D0p': No such file or directory");
    pcm_close(again);
    EXPECT_EQ(pcm_params_get(2, 0, PCM_OUT), nullptr);

    ASSERT_TRUE(vc::set_card_present(2, true));
    EXPECT_EQ(pcm_read(p, buf.data(), 1024 * 4), -ENODEV) << "a handle from before stays dead";
    close(p);
    p = open(2, PCM_IN, config(1024, 4));
    EXPECT_EQ(pcm_read(p, buf.data(), 1024 * 4), 0);
}

// The PCM's file can inject an xrun into a running stream. The card's file, with "present 0" or
// "present 1", removes the card or brings it back, just as set_card_present does.
TEST_F(VirtualClockTest, FilesReachOpenStreams) {
    make_snd_dir();
    pcm *p = open(1, PCM_IN, config());
    std::vector<int16_t> buf(480 * 2);
    ASSERT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);
    write_file(vc::config_path(vc::capture_pcm(1)), "xrun\n");
    std::this_thread::sleep_for(250ms);  // streams look at their files every 200 ms
    EXPECT_EQ(pcm_wait(p, 0), -EPIPE);
    EXPECT_EQ(pcm_read(p, buf.data(), 480 * 4), 0);

    write_file(vc::card_config_path(1), "present 0\n");
    std::this_thread::sleep_for(250ms);
    // With the card marked absent, the open stream fails with -ENODEV, and a new open below is not
    // ready until "present 1" is written.
    EXPECT_EQ(pcm_read(p, buf.data(), 480 * 4), -ENODEV);
    close(p);
    pcm_config cfg = config();
    p = pcm_open(1, 0, PCM_IN, &cfg);
    EXPECT_FALSE(pcm_is_ready(p));
    pcm_close(p);
    write_file(vc::card_config_path(1), "present 1\n");
    close(open(1, PCM_IN, config()));
}

// The daemon drives a PCM from its own threads while tests look from others.
TEST_F(VcardTest, InspectionFromOtherThreadsIsRaceFree) {
    // The reader and writer move 1 ms periods while this thread inspects state, replaces the
    // capture source and injects playback xruns every 2 ms.
    ASSERT_TRUE(vc::set_source(vc::capture_pcm(1), count_source()));
    pcm *in = open(1, PCM_IN, config(48, 4));   // 1 ms periods
    pcm *out = open(0, PCM_OUT, config(48, 4));
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::vector<int16_t> buf(48 * 2);
        for (int i = 0; i < 60; ++i) pcm_read(in, buf.data(), 48 * 4);
    });
    std::thread writer([&] {
        std::vector<int16_t> buf(48 * 2);
        for (int i = 0; i < 60; ++i) pcm_write(out, buf.data(), 48 * 4);
        done = true;
    });
    // The loop ends on the writer's flag alone, so the reader may still be running. Both threads
    // are joined before the counters are checked.
    while (!done) {
        vc::counters(vc::capture_pcm(1));
        vc::totals();
        vc::segments(vc::capture_pcm(1));
        vc::recorded(vc::playback_pcm(0));
        vc::set_source(vc::capture_pcm(1), count_source());
        vc::xrun(vc::playback_pcm(0));
        unsigned avail = 0;
        timespec ts{};
        pcm_get_htimestamp(in, &avail, &ts);
        std::this_thread::sleep_for(2ms);
    }
    reader.join();
    writer.join();
    // Every read must complete in full despite the source being replaced, which makes 60 × 48 =
    // 2880 frames. Playback counts at least one of the xruns injected by the loop.
    EXPECT_EQ(vc::counters(vc::capture_pcm(1)).frames_transferred, 60u * 48);
    EXPECT_GE(vc::counters(vc::playback_pcm(0)).xruns, 1u);
}

}  // namespace

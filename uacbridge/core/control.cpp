#define LOG_TAG "UAC_DEVICE"

#include <android/log.h>
#include <cutils/properties.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "../capture/capture.h"
#include "../pcm/audio_device.h"
#include "../pcm/playback_pcm_release.h"
#include "../playback/playback.h"
#include "delays.h"
#include "gadget_netlink.h"
#include "stream_record.h"
#include "streaming_state.h"
#include "uac_daemon.h"

namespace {

constexpr size_t kNlMsgSize = 144;     // header and payload, both directions
constexpr size_t kNlPayloadOffset = NLMSG_HDRLEN;
constexpr size_t kNlPayloadSize = kNlMsgSize - kNlPayloadOffset;
static_assert(NLMSG_HDRLEN == 16, "netlink header");
static_assert(sizeof(sockaddr_nl) == 12, "netlink address");

constexpr int kControlCpu = 7;

// PCM configuration per configuration number: device 0, 2 channels, 48 kHz,
// 16 bits everywhere. Configuration 1: PC -> device 192 frames = 4 ms x 8
// periods; device -> PC 480 frames = 10 ms x 4 periods.
void set_pcm_parm(Audio_Device *dev, uint32_t card, uint32_t period_size, uint32_t period_count) {
    dev->card = card;
    dev->device = 0;
    dev->channels = 2;
    dev->rate = 48000;
    dev->bits = 16;
    switch (dev->bits) {
        case 24: dev->format = PCM_FORMAT_S24_LE; break;
        case 32: dev->format = PCM_FORMAT_S32_LE; break;
        default: dev->format = PCM_FORMAT_S16_LE; break;
    }
    dev->period_size = period_size;
    dev->period_count = period_count;
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "%s: period_size %d, count %d", "set_pcm_parm",
                        static_cast<int>(period_size), static_cast<int>(period_count));
}

void pin_to_control_cpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(kControlCpu, &set);
    // A board without CPU 7 keeps the default affinity.
    sched_setaffinity(0, sizeof(set), &set);
}

int open_netlink_socket(const sockaddr_nl &local) {
    int fd = socket(AF_NETLINK, SOCK_RAW, kNetlinkUacGadget);
    if (fd < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "create socket failed");
        return -1;
    }
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "socket = %d", fd);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "bind socket failed");
        close(fd);
        return -1;
    }
    return fd;
}

// The FIFO descriptor control keeps for its records.
class RecordChannel {
public:
    RecordChannel() {
        fd_ = open(ORV_STREAM_FIFO_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "FIFO pipe open failed: %s",
                                strerror(errno));
        }
    }
    ~RecordChannel() {
        if (fd_ >= 0) close(fd_);
    }

    void write(const char *text, bool is_stop) {
        char record[ORV_STREAM_RECORD_SIZE];
        stream_record_format(record, text);
        if (access(ORV_STREAM_FIFO_PATH, F_OK) != 0) return;  // no reader side: dropped
        if (fd_ >= 0) {
            if (stream_record_write(fd_, record)) return;
            if (errno != EPIPE && errno != EBADF) {
                // The reader is there but not reading: this record is lost.
                __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "FIFO pipe write failed: %s",
                                    strerror(errno));
                return;
            }
            // The reader went away; a new one may be waiting on a fresh open.
            close(fd_);
            fd_ = -1;
        }
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            is_stop ? "FIFO pipe open failed: %s" : "FIFO pipe open failed: %s. reopen",
                            strerror(errno));
        fd_ = open(ORV_STREAM_FIFO_PATH, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "FIFO pipe reopen failed: %s",
                                strerror(errno));
            return;
        }
        stream_record_write(fd_, record);
    }

private:
    int fd_ = -1;
};

[[noreturn]] void direction_create_failed(Audio_Device *dev, int cfg, bool playback) {
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                        playback ? "control_%d: Thread pc->glass_%d creat failed"
                                 : "control_%d: Thread glass->pc_%d creat failed",
                        cfg, cfg);
    dev->exited.store(true);
    __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                        playback ? "welba_log :USB audio error:cap_device create error"
                                 : "welba_log :USB audio error:play_device create error");
    exit(1);
}

// Starts the direction thread when none exists, or again when the previous
// one has ended (a failed first open ends it): a stream must never be left
// without its thread until the process restarts. `exited` is cleared before
// the create, so a thread that is still starting is never doubled.
void ensure_direction_thread(Audio_Device *dev, int cfg, bool playback) {
    pthread_t old = dev->main_thread.load();
    if (old != 0) {
        if (!dev->exited.load()) return;
        pthread_join(old, nullptr);  // reap the ended thread before replacing it
        dev->main_thread.store(0);
    }
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                        playback ? "control_%d: cap_device exited, create!"
                                 : "control_%d: play_device exited, create!",
                        cfg);
    dev->exited.store(false);
    if (uac_thread_create(&dev->main_thread, playback ? pc_glass : glass_pc, dev) != 0) {
        direction_create_failed(dev, cfg, playback);
    }
}

bool send_to_kernel(int fd, uint8_t *msg, const sockaddr_nl &peer, const char *command) {
    memset(msg + kNlPayloadOffset, 0, kNlPayloadSize);
    memcpy(msg + kNlPayloadOffset, command, strlen(command));
    return sendto(fd, msg, kNlMsgSize, 0, reinterpret_cast<const sockaddr *>(&peer),
                  sizeof(peer)) >= 0;
}

void do_action(int action, Streaming_State *state, Audio_Device *cap, Audio_Device *play,
               RecordChannel *records) {
    const int cfg = state->get_cfg_num();
    switch (action) {
        case Streaming_State::kStartPlayback:
            state->cap_streaming = true;
            cap->running.store(true);
            cap->notify_state();
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                                "control_%d: start pc->glass_%d pthread exited = %d, exited_main = %d",
                                cfg, cfg, cap->exited.load(), cap->exited_main.load());
            ensure_direction_thread(cap, cfg, true);
            records->write(ORV_RECORD_PLAYBACK_START, false);
            break;
        case Streaming_State::kStartCapture:
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG,
                                "control_%d: start glass->pc_%d pthread exited = %d, exited_main = %d",
                                cfg, cfg, play->exited.load(), play->exited_main.load());
            state->play_streaming = true;
            {
                // A release carrying out the stop now finishes first (its
                // record goes before ours) or finds the stop withdrawn.
                std::lock_guard<std::mutex> lock(play->stop_mutex);
                play->stop_pending.store(false);
                play->running.store(true);
                records->write(ORV_RECORD_CAPTURE_START, false);
            }
            play->notify_state();
            play->start_cond.notify_one();
            ensure_direction_thread(play, cfg, false);
            break;
        case Streaming_State::kStopPlayback:
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "control_%d: stop pc->glass_%d pthread",
                                cfg, cfg);
            state->cap_streaming = false;
            cap->running.store(false);
            cap->mute_on_stop.store(true);
            cap->notify_state();
            records->write(ORV_RECORD_PLAYBACK_STOP, true);
            break;
        case Streaming_State::kStopCapture:
            // The release thread carries the stop out after its grace period
            // and writes the record.
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "control_%d: stop glass->pc_%d pthread",
                                cfg, cfg);
            state->play_streaming = false;
            {
                std::lock_guard<std::mutex> lock(play->stop_mutex);
                play->stop_pending.store(true);
            }
            play->stop_cond.notify_one();
            play->notify_state();
            break;
        default:
            break;
    }
}

// The orderly end: the driver sends no stop any more, so every stream still
// open, or whose stop is still in its grace, is stopped here and reported
// before "uacexit"; the DSP library must not believe the PC still plays or
// records.
void end_open_streams(Streaming_State *state, Audio_Device *cap, Audio_Device *play,
                      RecordChannel *records) {
    if (state->cap_streaming) {
        state->cap_streaming = false;
        cap->running.store(false);
        cap->mute_on_stop.store(true);
        cap->notify_state();
        records->write(ORV_RECORD_PLAYBACK_STOP, true);
    }
    state->play_streaming = false;
    bool released = false;
    {
        // As the release would; it cannot be halfway through one meanwhile.
        std::lock_guard<std::mutex> lock(play->stop_mutex);
        if (play->running.load()) {
            play->running.store(false);
            play->recorder_running.store(false);
            records->write(ORV_RECORD_CAPTURE_STOP, true);
            released = true;
        }
    }
    if (released) play->notify_state();
}

// Waits for one event; false when the daemon stops meanwhile.
bool receive_event(int fd, uint8_t *rx, Streaming_State *state, Kernel_Sender_Check *senders) {
    const int cfg = state->get_cfg_num();
    pollfd pfd{fd, POLLIN, 0};
    while (daemon_running.load()) {
        int rc = poll(&pfd, 1, static_cast<int>(uac_delay(UacDelay::kPollTimeout).count()));
        if (rc == 0) continue;
        if (rc < 0) {
            if (errno == EINTR) continue;
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "polling failed: %s", strerror(errno));
            if ((pfd.revents & POLLIN) == 0) continue;
        }
        if ((pfd.revents & POLLIN) == 0) continue;
        sockaddr_nl from{};
        socklen_t from_len = sizeof(from);
        ssize_t n = recvfrom(fd, rx, kNlMsgSize, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                             &from_len);
        if (n < 1) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "control_%d: revice failed", cfg);
            continue;
        }
        if (!senders->accept(from, from_len)) {
            memset(rx, 0, kNlMsgSize + 1);  // nothing of it may reach the next event's text
            continue;
        }
        __android_log_print(ANDROID_LOG_DEBUG, LOG_TAG, "receive data success");
        // rx has one byte beyond the message that stays 0: the text always ends.
        parse_data(reinterpret_cast<const char *>(rx + kNlPayloadOffset), state);
        return true;
    }
    return false;
}

}  // namespace

std::atomic<bool> daemon_running{true};
std::atomic<bool> ota_mode{false};
std::atomic<int> stream_exit{0};
std::atomic<Audio_Device *> cap_device_handle{nullptr};
std::atomic<Audio_Device *> play_device_handle{nullptr};
std::mutex device_handles_mutex;
std::atomic<bool> hdmi_device{false};

namespace {

// Before the devices leave with control's frame: a dump or a dormant command
// that still uses one finishes first.
void withdraw_device_handles() {
    std::lock_guard<std::mutex> lock(device_handles_mutex);
    cap_device_handle.store(nullptr);
    play_device_handle.store(nullptr);
}

}  // namespace

int uac_thread_create(std::atomic<pthread_t> *out, void *(*fn)(void *), void *arg) {
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, fn, arg);
    if (rc == 0) out->store(tid);
    return rc;
}

void *control(void *arg) {
    auto *state = static_cast<Streaming_State *>(arg);
    const int cfg = state->get_cfg_num();
    pthread_setname_np(pthread_self(), "control");

    Audio_Device cap_device;
    Audio_Device play_device;
    play_device_handle.store(&play_device);
    cap_device_handle.store(&cap_device);

    pin_to_control_cpu();

    if (play_device.directly_mic != 0) directly_mic_path_config();
    if (cap_device.directly_speaker != 0) directly_speaker_path_config();

    if (cfg == 1) {
        set_pcm_parm(&cap_device, 1, 192, 8);
        set_pcm_parm(&play_device, 1, 480, 4);
    } else {
        set_pcm_parm(&cap_device, 2, 1024, 4);
        set_pcm_parm(&play_device, 2, 1024, 4);
    }

    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_pid = kGadgetPortBase + static_cast<uint32_t>(cfg);
    sockaddr_nl peer{};
    peer.nl_family = AF_NETLINK;
    peer.nl_pid = kKernelPortId;

    // One spare byte behind the received message keeps its text terminated.
    auto *msg = static_cast<uint8_t *>(calloc(1, kNlMsgSize));
    auto *rx = static_cast<uint8_t *>(calloc(1, kNlMsgSize + 1));
    if (msg == nullptr || rx == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "failed to alloc memory for nl msg\n");
        free(msg);
        free(rx);
        withdraw_device_handles();
        return nullptr;
    }
    auto *hdr = reinterpret_cast<nlmsghdr *>(msg);
    hdr->nlmsg_len = kNlMsgSize;
    hdr->nlmsg_type = 0;
    hdr->nlmsg_flags = 0;
    hdr->nlmsg_seq = 0;
    hdr->nlmsg_pid = local.nl_pid;

    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "entry control_%d pthread", cfg);
    int sock = open_netlink_socket(local);
    if (sock < 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG,
                            "control_%d: open_netlink_socket failed netlink_socket = %d", cfg, -1);
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "control_%d: exit!", cfg);
        free(msg);
        free(rx);
        withdraw_device_handles();
        return nullptr;
    }

    if (property_get_bool("persist.vendor.audio.hdmi", 0)) hdmi_device.store(true);

    if (cap_device.main_thread.load() == 0) ensure_direction_thread(&cap_device, cfg, true);
    if (play_device.main_thread.load() == 0) ensure_direction_thread(&play_device, cfg, false);
    if (play_device.release_thread.load() == 0) {
        uac_thread_create(&play_device.release_thread, playback_pcm_release, &play_device);
    }

    {
        RecordChannel records;
        Kernel_Sender_Check senders("control");
        if (!send_to_kernel(sock, msg, peer, "uacstart")) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "uac send start to kernel error");
        }

        while (daemon_running.load() && stream_exit.load() == 0) {
            __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "control_%d: waitting recv...", cfg);
            memset(rx, 0, kNlMsgSize + 1);
            if (!receive_event(sock, rx, state, &senders)) break;
            if (!state->is_msg_recvd() || ota_mode.load()) continue;
            int action = state->get_action();
            if (action < Streaming_State::kStartPlayback || action > Streaming_State::kStopCapture) {
                __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "control_%d: Do_nothing", cfg);
                continue;
            }
            do_action(action, state, &cap_device, &play_device, &records);
        }

        end_open_streams(state, &cap_device, &play_device, &records);
        memset(msg + kNlPayloadOffset, 0, 8);
        if (!send_to_kernel(sock, msg, peer, "uacexit")) {
            __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "uac send exit to kernel error");
        }
    }
    close(sock);

    // The direction threads end with `alive`. "SYSTEM_DORMANT" clears it,
    // but only on devices it could see: one that came before the handles
    // were set would leave them looping and the joins below waiting forever.
    for (Audio_Device *dev : {&cap_device, &play_device}) {
        dev->alive.store(false);
        dev->notify_state();
    }

    if (pthread_join(cap_device.main_thread.load(), nullptr) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pthread pc_glass join failed");
        exit(1);
    }
    if (pthread_join(play_device.main_thread.load(), nullptr) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, LOG_TAG, "pthread glass_pc join failed");
        exit(1);
    }
    // The devices go with this frame: the release thread, which waits on
    // play_device, leaves on `alive` and is joined first.
    playback_pcm_release_stop(&play_device);

    free(msg);
    free(rx);
    withdraw_device_handles();
    __android_log_print(ANDROID_LOG_INFO, LOG_TAG, "control_%d: exit!", cfg);
    return nullptr;
}

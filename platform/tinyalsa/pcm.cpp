// The tinyalsa PCM calls over the virtual cards.
//
// A stream is modelled as the driver keeps it: a hardware pointer `hw` that the
// far side's clock moves one period at a time (the period interrupt), an
// application pointer `appl` that reads and writes move, and a ring of
// buffer = period_size x period_count frames between them. Blocking calls sleep
// to the absolute time of the period boundary they need; nothing spins.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <orvhost/hostclock.h>
#include <tinyalsa/asoundlib.h>

#include "cards.h"
#include "orvhost/hostroot.h"
#include "far_side.h"
#include "params.h"

using namespace vcard_internal;

namespace {

enum class State { kSetup, kPrepared, kRunning, kXrun, kSuspended, kDisconnected };

// How often an open stream looks at its settings files: one stat() each.
constexpr int64_t kFilePollNs = 200 * 1000000LL;
// A wait without a deadline still wakes this often to look again.
constexpr int64_t kLongestSleepNs = 1000 * 1000000LL;

int64_t real_monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint64_t div_up(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

struct pcm {
    std::mutex mu;  // guards everything that changes after open; never held while sleeping
    // Fixed at open.
    bool ready = false;
    bool capture = false;
    unsigned flags = 0;
    struct pcm_config config {};
    Node *node = nullptr;
    AtomicCounters *counters = nullptr;
    unsigned frame_bytes = 0;
    uint64_t buffer = 0, period = 0;  // frames
    uint64_t start_threshold = 0, stop_threshold = 0, avail_min = 1;
    std::vector<uint8_t> ring;  // playback only: what the far side will take
    // Playback, one byte per slot: written since the far side last took it.
    std::vector<uint8_t> fresh;
    std::string shortfall_path;  // playback: the gadget's shortfall count ("" = none)
    uint64_t shortfalls = 0;     // periods the far side found short since open
    std::string card_conf_path;
    std::string pcm_conf_path;
    std::string wav_path;     // playback: the recording ("" = memory only)
    std::string timing_path;  // the timing file of this PCM ("" = none)

    char error[128] = "";
    State state = State::kSetup;
    // The library's own flag: false after an error, so the next transfer prepares.
    bool lib_running = false;
    // Frames since the last prepare; `played` = playback frames the far side took.
    uint64_t hw = 0, appl = 0, played = 0;
    int64_t hw_time = 0;  // when hw took its value (the period interrupt)
    Epoch epoch;          // the far side's clock for this stream
    int64_t first_far_frame = 0;  // far-side frame at stream position 0
    SourceSnapshot source;
    uint64_t source_gen = 0;
    unsigned seen_xrun = 0, seen_suspend = 0;
    int64_t next_file_poll = 0;  // real monotonic time
    Node::FileSig card_sig, pcm_sig;
};

namespace {

void set_error(struct pcm *p, const char *what, int err) {
    char buf[96];
    const char *text = strerror_r(err, buf, sizeof buf);
    snprintf(p->error, sizeof p->error, "%s: %s", what, text);
}

// ---- the stream model; every _l function runs with p->mu held

void set_hw_l(struct pcm *p, uint64_t hw) {
    p->hw = hw;
    p->hw_time = p->epoch.time_of(p->first_far_frame + static_cast<int64_t>(hw));
}

// The gadget driver's count of periods the host found short, as its sysfs
// attribute shows it: rewritten whole at every change.
void write_shortfalls_l(struct pcm *p) {
    if (p->shortfall_path.empty()) return;
    char text[32];
    const int len = snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(p->shortfalls));
    const int fd = ::open(p->shortfall_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t rc = ::write(fd, text, static_cast<size_t>(len));
    (void)rc;
    ::close(fd);
}

// The far side takes frames [played, hw) from the ring into the recording.
// As on a real ring the slots keep their contents: where nothing new was
// written since the last pass the far side hears that stale audio again
// (silence where the ring never held data). Those frames are the underrun;
// a period with any of them is one shortfall of the gadget.
void consume_l(struct pcm *p) {
    if (p->capture || p->played >= p->hw) return;
    const size_t fb = p->frame_bytes;
    const uint64_t shortfalls = p->shortfalls;
    std::lock_guard<std::mutex> lock(p->node->mu);
    bool period_short = false;
    while (p->played < p->hw) {
        const uint64_t slot = p->played % p->buffer;
        uint64_t n = p->hw - p->played;
        if (n > p->buffer - slot) n = p->buffer - slot;
        const uint64_t to_boundary = p->period - p->played % p->period;
        if (n > to_boundary) n = to_boundary;
        uint8_t *fresh = p->fresh.data() + slot;
        uint64_t stale = 0;
        for (uint64_t i = 0; i < n; ++i) stale += fresh[i] == 0;
        memset(fresh, 0, n);
        if (stale != 0) {
            p->counters->underrun_frames.fetch_add(stale);
            period_short = true;
        }
        p->node->rec.append(p->ring.data() + slot * fb, n * fb);
        p->played += n;
        if (p->played % p->period == 0) {
            if (period_short) ++p->shortfalls;
            period_short = false;
        }
    }
    if (p->shortfalls != shortfalls) write_shortfalls_l(p);
}

void enter_xrun_l(struct pcm *p) {
    p->state = State::kXrun;
    p->counters->xruns.fetch_add(1);
}

// Moves the hardware pointer to `now`, stopping the stream where it crosses
// the stop threshold (overrun or underrun), as the interrupt handler does.
void advance_l(struct pcm *p, int64_t now) {
    if (p->state != State::kRunning) return;
    int64_t far = p->epoch.frame_at(now) - p->first_far_frame;
    if (far < 0) far = 0;
    const uint64_t hw_new = static_cast<uint64_t>(far) / p->period * p->period;
    if (hw_new <= p->hw) return;
    // Capture stops when hw - appl reaches stop; playback when hw + buffer - appl does.
    const int64_t limit = static_cast<int64_t>(p->appl) + static_cast<int64_t>(p->stop_threshold) -
                          (p->capture ? 0 : static_cast<int64_t>(p->buffer));
    if (static_cast<int64_t>(hw_new) >= limit) {
        uint64_t at = limit <= 0 ? 0 : div_up(static_cast<uint64_t>(limit), p->period) * p->period;
        if (at < p->hw) at = p->hw;
        set_hw_l(p, at);
        consume_l(p);
        enter_xrun_l(p);
        return;
    }
    set_hw_l(p, hw_new);
    consume_l(p);
}

void poll_files_l(struct pcm *p) {
    const int64_t now = real_monotonic_ns();
    if (now < p->next_file_poll) return;
    p->next_file_poll = now + kFilePollNs;
    Node::FileSig card = file_sig(p->card_conf_path.c_str());
    Node::FileSig conf = file_sig(p->pcm_conf_path.c_str());
    if (card == p->card_sig && conf == p->pcm_sig) return;
    p->card_sig = card;
    p->pcm_sig = conf;
    refresh_from_files(p->node);  // takes the root, card-file and node locks after ours
}

// Brings the stream up to `now`: settings, disconnects, the pointer, events.
void update_l(struct pcm *p, int64_t now) {
    poll_files_l(p);
    const uint64_t gen = p->node->settings_gen.load(std::memory_order_acquire);
    if (gen != p->source_gen) {
        std::lock_guard<std::mutex> lock(p->node->mu);
        snapshot_source_l(p->node, &p->source);
        p->source_gen = gen;
    }
    advance_l(p, now);
    if (p->state != State::kDisconnected && !card_present(p->node->card)) {
        p->state = State::kDisconnected;
        return;
    }
    const unsigned xr = p->node->xrun_seq.load(std::memory_order_acquire);
    if (xr != p->seen_xrun && p->state == State::kRunning) {
        p->seen_xrun = xr;
        enter_xrun_l(p);
    }
    const unsigned su = p->node->suspend_seq.load(std::memory_order_acquire);
    if (su != p->seen_suspend) {
        p->seen_suspend = su;
        if (p->state == State::kPrepared || p->state == State::kRunning || p->state == State::kXrun) {
            p->state = State::kSuspended;
        }
    }
}

// Drops what is queued and resets both pointers. The ring's contents stay,
// as in a driver's buffer, but none of it counts as written any more.
void prepare_l(struct pcm *p) {
    p->hw = p->appl = p->played = 0;
    if (!p->capture) memset(p->fresh.data(), 0, p->fresh.size());
    p->state = State::kPrepared;
}

void start_l(struct pcm *p, int64_t now) {
    Node *n = p->node;
    orvhost::vcard::Segment seg;
    {
        std::lock_guard<std::mutex> lock(n->mu);
        p->epoch = epoch_for_start_l(n, p->config.rate, now);
        // The stream begins with the first far-side frame that starts at or after now.
        int64_t first = p->epoch.frame_at(now);
        if (p->epoch.time_of(first) < now) ++first;
        p->first_far_frame = first;
        seg.start_ns = p->epoch.time_of(first);
        seg.rate = p->config.rate;
        seg.ppm = static_cast<double>(p->epoch.ppb) / 1000.0;
        if (p->capture) {
            seg.first_frame = static_cast<uint64_t>(first);
        } else {
            if (n->rec.begin(p->wav_path, p->config.channels, p->config.rate,
                             pcm_format_to_bits(p->config.format), p->frame_bytes)) {
                n->segments.clear();
                set_timing_path_l(n, "");  // a new recording truncates its timing file too
            }
            seg.first_frame = n->rec.frames();
        }
        set_timing_path_l(n, p->timing_path);
        begin_segment_l(n, seg);
    }
    p->hw_time = seg.start_ns;
    p->state = State::kRunning;
}

// When enough frames will be available: the period boundary that brings them.
int64_t time_for_avail_l(const struct pcm *p, uint64_t target, int64_t now) {
    int64_t needed = static_cast<int64_t>(p->appl) + static_cast<int64_t>(target) -
                     (p->capture ? 0 : static_cast<int64_t>(p->buffer));
    if (needed <= static_cast<int64_t>(p->hw)) return now;
    uint64_t hw_at = div_up(static_cast<uint64_t>(needed), p->period) * p->period;
    return p->epoch.time_of(p->first_far_frame + static_cast<int64_t>(hw_at));
}

uint64_t avail_l(const struct pcm *p) {
    return p->capture ? p->hw - p->appl : p->hw + p->buffer - p->appl;
}

bool take_transfer_fault(Node *n, int *err) {
    unsigned left = n->xfer_fail_left.load(std::memory_order_acquire);
    while (left > 0) {
        if (n->xfer_fail_left.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
            *err = n->xfer_fail_err.load(std::memory_order_acquire);
            return true;
        }
    }
    return false;
}

void copy_to_ring_l(struct pcm *p, const uint8_t *data, uint64_t frames) {
    const size_t fb = p->frame_bytes;
    uint64_t pos = p->appl;
    while (frames > 0) {
        const uint64_t slot = pos % p->buffer;
        uint64_t n = p->buffer - slot;
        if (n > frames) n = frames;
        memcpy(p->ring.data() + slot * fb, data, n * fb);
        memset(p->fresh.data() + slot, 1, n);
        data += n * fb;
        pos += n;
        frames -= n;
    }
}

int transfer(struct pcm *p, uint8_t *data, unsigned int bytes) {
    const char *what = p->capture ? "cannot read stream data" : "cannot write stream data";
    std::unique_lock<std::mutex> lock(p->mu);
    auto fail = [&](int err) {
        set_error(p, what, err);
        p->lib_running = false;
        p->counters->transfer_errors.fetch_add(1);
        return -err;
    };
    int err = 0;
    if (take_transfer_fault(p->node, &err)) return fail(err);
    uint64_t left = bytes / p->frame_bytes;
    for (;;) {
        const int64_t now = orvhost::hostclock::now_ns();
        update_l(p, now);
        if (!p->lib_running && p->state != State::kDisconnected) {
            // As the library does: prepare (which also resumes) and, for capture, start.
            prepare_l(p);
            p->lib_running = true;
            if (p->capture) start_l(p, now);
        }
        switch (p->state) {
        case State::kDisconnected:
            return fail(ENODEV);
        case State::kSuspended:
            return fail(ESTRPIPE);
        case State::kXrun:
            if (p->flags & PCM_NORESTART) return fail(EPIPE);
            p->lib_running = false;  // re-prepared at the top of the loop
            continue;
        default:
            break;
        }
        uint64_t avail = avail_l(p);
        if (p->capture && avail > p->buffer) {
            // The ring holds one buffer; the hardware wrote over the oldest frames.
            const uint64_t lost = avail - p->buffer;
            p->appl += lost;
            p->counters->frames_lost.fetch_add(lost);
            avail = p->buffer;
        }
        const uint64_t n = avail < left ? avail : left;
        if (n > 0) {
            if (p->capture) {
                fill_capture(data, p->source, p->config.format, p->config.channels, p->config.rate,
                             p->first_far_frame + static_cast<int64_t>(p->appl), n);
            } else {
                copy_to_ring_l(p, data, n);
            }
            p->appl += n;
            data += n * p->frame_bytes;
            left -= n;
            p->counters->frames_transferred.fetch_add(n);
        }
        if (!p->capture && p->state == State::kPrepared && p->appl - p->hw >= p->start_threshold) {
            start_l(p, now);
        }
        if (left == 0) return 0;
        if (p->state != State::kRunning) start_l(p, now);  // a full ring always starts
        const uint64_t target = left < p->avail_min ? left : p->avail_min;
        const int64_t wake = time_for_avail_l(p, target, now);
        lock.unlock();
        orvhost::hostclock::sleep_until(wake);
        lock.lock();
    }
}

}  // namespace

extern "C" {

unsigned int pcm_format_to_bits(enum pcm_format format) {
    switch (format) {
    case PCM_FORMAT_S16_LE: return 16;
    case PCM_FORMAT_S32_LE: return 32;
    case PCM_FORMAT_S8: return 8;
    case PCM_FORMAT_S24_LE: return 32;
    case PCM_FORMAT_S24_3LE: return 24;
    default: return 0;  // no such format: no size
    }
}

struct pcm *pcm_open(unsigned int card, unsigned int device, unsigned int flags,
                     struct pcm_config *config) {
    auto *p = new (std::nothrow) pcm();
    if (p == nullptr) return nullptr;
    p->flags = flags;
    p->capture = (flags & PCM_IN) != 0;
    if (config != nullptr) p->config = *config;

    sync_root();
    Node *n = find_node(card, device, p->capture);
    p->counters = n != nullptr ? &n->counters : &unknown_counters();
    p->counters->opens.fetch_add(1);
    p->counters->handles_open.fetch_add(1);
    char what[96];
    snprintf(what, sizeof what, "cannot open device '/dev/snd/pcmC%uD%u%c'", card, device,
             p->capture ? 'c' : 'p');
    auto fail = [&](const char *text, int err) {
        set_error(p, text, err);
        p->counters->open_failures.fetch_add(1);
        return p;
    };
    if (n == nullptr) return fail(what, ENOENT);
    refresh_from_files(n);
    if (!card_present(card)) return fail(what, ENOENT);
    {
        std::lock_guard<std::mutex> lock(n->mu);
        if (n->open_fail_left > 0) {
            --n->open_fail_left;
            return fail(what, n->open_fail_err);
        }
        if (n->busy) return fail(what, EBUSY);
        if (config == nullptr) return fail("no pcm_config", EINVAL);
        if (config_misfit_l(n, *config) >= 0) return fail("cannot set hw params", EINVAL);
        n->busy = true;
        snapshot_source_l(n, &p->source);
        p->source_gen = n->settings_gen.load();
        p->seen_xrun = n->xrun_seq.load();
        p->seen_suspend = n->suspend_seq.load();
        if (!p->capture) {
            try {
                n->rec.reserve(n->settings.record_memory);
            } catch (const std::bad_alloc &) {
                return fail(what, ENOMEM);
            }
        }
        p->pcm_conf_path = n->conf_path;
        if (p->capture) {
            p->timing_path = capture_timing_path_l(n);
        } else {
            p->wav_path = record_path_l(n);
            if (!p->wav_path.empty()) p->timing_path = p->wav_path + ".timing";
            if (!n->settings.shortfall_path.empty()) {
                p->shortfall_path = orvhost::host_path(n->settings.shortfall_path);
            }
        }
        p->card_conf_path = n->dir + "/card" + std::to_string(card) + ".conf";
    }
    p->node = n;
    const struct pcm_config &c = p->config;
    p->frame_bytes = c.channels * pcm_format_to_bits(c.format) / 8;
    p->period = c.period_size;
    p->buffer = static_cast<uint64_t>(c.period_size) * c.period_count;
    // Zero thresholds take the library's defaults; a start beyond the ring
    // could never be met, so a full ring starts the stream.
    p->start_threshold = c.start_threshold != 0 ? c.start_threshold : p->capture ? 1 : p->buffer / 2;
    if (p->start_threshold > p->buffer) p->start_threshold = p->buffer;
    if (p->start_threshold == 0) p->start_threshold = 1;
    p->stop_threshold = c.stop_threshold != 0 ? c.stop_threshold : p->capture ? p->buffer * 10 : p->buffer;
    p->avail_min = c.avail_min > 0 ? static_cast<uint64_t>(c.avail_min) : 1;
    if (p->avail_min > p->buffer) p->avail_min = p->buffer;
    if (!p->capture) {
        try {
            p->ring.assign(p->buffer * p->frame_bytes, 0);
            p->fresh.assign(p->buffer, 0);
        } catch (const std::bad_alloc &) {
            // Ranges can be widened past what memory holds; fail like the driver would.
            std::lock_guard<std::mutex> lock(n->mu);
            n->busy = false;
            p->node = nullptr;
            return fail(what, ENOMEM);
        }
    }
    p->card_sig = file_sig(p->card_conf_path.c_str());
    p->pcm_sig = file_sig(p->pcm_conf_path.c_str());
    p->next_file_poll = real_monotonic_ns() + kFilePollNs;
    p->ready = true;
    write_shortfalls_l(p);  // the count starts again with the stream
    return p;
}

int pcm_close(struct pcm *pcm) {
    if (pcm == nullptr) {
        // The device's library dereferences it; say so instead of a bare SIGSEGV.
        fprintf(stderr, "pcm_close: null handle\n");
        abort();
    }
    if (pcm->ready) {
        std::lock_guard<std::mutex> lock(pcm->mu);
        advance_l(pcm, orvhost::hostclock::now_ns());  // what was played until now is recorded
        std::lock_guard<std::mutex> node_lock(pcm->node->mu);
        pcm->node->busy = false;
    }
    pcm->counters->closes.fetch_add(1);
    pcm->counters->handles_open.fetch_sub(1);
    if (pcm->ready) {
        std::lock_guard<std::mutex> node_lock(pcm->node->mu);
        write_counters_file_l(pcm->node);
    }
    delete pcm;
    return 0;
}

int pcm_is_ready(struct pcm *pcm) { return pcm != nullptr && pcm->ready ? 1 : 0; }

const char *pcm_get_error(struct pcm *pcm) {
    if (pcm == nullptr) return "";
    std::lock_guard<std::mutex> lock(pcm->mu);
    return pcm->error;
}

int pcm_read(struct pcm *pcm, void *data, unsigned int count) {
    if (pcm == nullptr || !pcm->ready) return -EBADF;
    if (!pcm->capture) return -EINVAL;
    return transfer(pcm, static_cast<uint8_t *>(data), count);
}

int pcm_write(struct pcm *pcm, const void *data, unsigned int count) {
    if (pcm == nullptr || !pcm->ready) return -EBADF;
    if (pcm->capture) return -EINVAL;
    return transfer(pcm, static_cast<uint8_t *>(const_cast<void *>(data)), count);
}

int pcm_wait(struct pcm *pcm, int timeout) {
    if (pcm == nullptr || !pcm->ready) return -EBADF;
    std::unique_lock<std::mutex> lock(pcm->mu);
    int64_t now = orvhost::hostclock::now_ns();
    const int64_t deadline = timeout < 0 ? INT64_MAX : now + static_cast<int64_t>(timeout) * 1000000;
    for (;;) {
        update_l(pcm, now);
        int64_t wake = deadline;
        switch (pcm->state) {
        case State::kSetup: return -EIO;  // never prepared: the poll reports an error
        case State::kXrun: return -EPIPE;
        case State::kSuspended: return -ESTRPIPE;
        case State::kDisconnected: return -ENODEV;
        case State::kPrepared:
            if (!pcm->capture && avail_l(pcm) >= pcm->avail_min) return 1;
            break;
        case State::kRunning: {
            if (avail_l(pcm) >= pcm->avail_min) return 1;
            const int64_t ready_at = time_for_avail_l(pcm, pcm->avail_min, now);
            if (ready_at < wake) wake = ready_at;
            break;
        }
        }
        if (now >= deadline) return 0;
        if (wake - now > kLongestSleepNs) wake = now + kLongestSleepNs;
        lock.unlock();
        orvhost::hostclock::sleep_until(wake);
        lock.lock();
        now = orvhost::hostclock::now_ns();
    }
}

int pcm_get_htimestamp(struct pcm *pcm, unsigned int *avail, struct timespec *tstamp) {
    if (pcm == nullptr || !pcm->ready) return -1;
    std::lock_guard<std::mutex> lock(pcm->mu);
    update_l(pcm, orvhost::hostclock::now_ns());
    if (pcm->state != State::kRunning) return -1;
    const uint64_t frames = avail_l(pcm);
    int64_t t = pcm->hw_time;
    if (!(pcm->flags & PCM_MONOTONIC)) t += orvhost::hostclock::realtime_offset_ns();
    if (avail != nullptr) *avail = frames > UINT_MAX ? UINT_MAX : static_cast<unsigned int>(frames);
    if (tstamp != nullptr) {
        tstamp->tv_sec = static_cast<time_t>(t / 1000000000);
        tstamp->tv_nsec = static_cast<long>(t % 1000000000);
    }
    return 0;
}

unsigned int pcm_get_buffer_size(struct pcm *pcm) {
    if (pcm == nullptr) return 0;
    return pcm->config.period_size * pcm->config.period_count;
}

unsigned int pcm_frames_to_bytes(struct pcm *pcm, unsigned int frames) {
    if (pcm == nullptr) return 0;
    return frames * pcm->config.channels * pcm_format_to_bits(pcm->config.format) / 8;
}

unsigned int pcm_bytes_to_frames(struct pcm *pcm, unsigned int bytes) {
    if (pcm == nullptr) return 0;
    const unsigned int frame = pcm->config.channels * pcm_format_to_bits(pcm->config.format) / 8;
    return frame == 0 ? 0 : bytes / frame;
}

}  // extern "C"

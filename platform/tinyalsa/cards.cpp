/*
 * Holds six virtual PCM nodes (cards 0 to 2, device 0, one playback and one capture each) and the
 * control API tests use to change their settings, arm faults and read counters, recordings and
 * timing segments. Settings arrive two ways: per-card and per-PCM .conf files under
 * <root>/sim/snd, re-read by refresh_from_files only when their stat signature changes, and the
 * control calls, which edit a node under its lock and bump settings_gen. A change of host root,
 * noticed by sync_root before node lookups, resets every node and card flag. Epoch models the far
 * side's clock with 128-bit integers, and Recorder streams playback bytes to a WAV file and a
 * bounded memory buffer.
 */
#include "cards.h"

#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "orvhost/hostroot.h"

namespace vcard_internal {

using orvhost::vcard::Counters;
using orvhost::vcard::PcmId;
using orvhost::vcard::Segment;
using orvhost::vcard::Source;

// ---- the far side's clock

namespace {
// 1e18: 1e9 ns per second times the 1e9 ppb denominator, so a span of dt ns holds dt * rate * (1e9
// + ppb) / 1e18 frames.
constexpr __int128 kNsScale = static_cast<__int128>(1000000000) * 1000000000;  // ns x ppb

// C++ division truncates toward zero; when the signs differ and there is a remainder, q is one too
// high, so -7 / 2 gives -3 and becomes -4.
__int128 floor_div(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
}  // namespace

// Floor keeps frame_at and time_of consistent. At rate 48000 and ppb 0, per is 4.8e13, and t - t0
// = 1e9 ns gives exactly n0 + 48000; one ns before t0 gives n0 - 1, not n0.
int64_t Epoch::frame_at(int64_t t) const {
    __int128 per = static_cast<__int128>(rate) * (1000000000 + ppb);  // frames per 1e18 ns
    return n0 + static_cast<int64_t>(floor_div(static_cast<__int128>(t - t0) * per, kNsScale));
}

int64_t Epoch::time_of(int64_t n) const {
    __int128 per = static_cast<__int128>(rate) * (1000000000 + ppb);
    __int128 num = static_cast<__int128>(n - n0) * kNsScale;
    // Ceil as minus the floor of the negation. At rate 48000, frame n0 + 1 gives 1e18 / 4.8e13 =
    // 20833.3, so 20834 ns; frame_at(t0 + 20834) is n0 + 1 while frame_at(t0 + 20833) is still n0.
    return t0 - static_cast<int64_t>(floor_div(-num, per));  // t0 + ceil(num / per)
}

// ---- counters

void AtomicCounters::clear_keep_handles() {
    // Every counter but handles_open goes to zero, so handles still open across a reset keep being
    // counted.
    for (auto *c : {&opens, &open_failures, &closes, &xruns, &frames_transferred, &frames_lost,
                    &underrun_frames, &transfer_errors, &params_queries}) {
        c->store(0);
    }
}

// Each field is loaded on its own, so fields updated meanwhile may come from different moments.
Counters AtomicCounters::load() const {
    Counters c;
    c.opens = opens.load();
    c.open_failures = open_failures.load();
    c.closes = closes.load();
    c.handles_open = handles_open.load();
    c.xruns = xruns.load();
    c.frames_transferred = frames_transferred.load();
    c.frames_lost = frames_lost.load();
    c.underrun_frames = underrun_frames.load();
    c.transfer_errors = transfer_errors.load();
    c.params_queries = params_queries.load();
    return c;
}

// ---- recorder

namespace {

// Creates every prefix that ends before a '/', then the whole path; the search starts at index 2
// so a leading '/' yields no empty name. For "/a/b/c" it makes "/a", "/a/b", "/a/b/c". Errors,
// including already existing, are ignored.
void mkdirs(const std::string &dir) {
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        ::mkdir(dir.substr(0, pos).c_str(), 0777);
    }
}

// No slash, or a file directly under "/", needs no directory.
void mkdirs_for(const std::string &file) {
    size_t slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0) mkdirs(file.substr(0, slash));
}

// Retries EINTR and loops over short writes; callers are not told when it stops early.
void write_all(int fd, const void *data, size_t bytes) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    while (bytes > 0) {
        ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // disk full: the recording ends there
        p += n;
        bytes -= static_cast<size_t>(n);
    }
}

// Little-endian, as the WAV format stores its size fields.
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// With an empty path the recording is memory only. The header is written with a data size of 0;
// write_file patches the sizes as data arrives.
bool Recorder::begin(const std::string &path, unsigned channels, unsigned rate, unsigned bits,
                     unsigned frame_bytes) {
    // frame_bytes_ is nonzero only between begin and close, so this detects a live recording in
    // the same format; frame_bytes itself is not compared.
    if (frame_bytes_ != 0 && path == path_ && channels == channels_ && rate == rate_ &&
        bits == bits_) {
        return false;
    }
    close();
    path_ = path;
    channels_ = channels;
    rate_ = rate;
    bits_ = bits;
    frame_bytes_ = frame_bytes;
    total_bytes_ = 0;
    file_bytes_ = 0;
    // clear keeps the capacity, so the reserved buffer is reused rather than freed.
    mem_.clear();
    if (!path.empty()) {
        mkdirs_for(path);
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            uint8_t header[kWavHeaderBytes];
            make_wav_header(header, channels, rate, bits, 0);
            write_all(fd_, header, sizeof header);
        } else {
            fprintf(stderr, "vcard: cannot write %s: %s\n", path.c_str(), strerror(errno));
        }
    }
    return true;
}

// Only grows capacity; a smaller limit later keeps the larger allocation. append never inserts
// past capacity, so after this it does not reallocate.
void Recorder::reserve(size_t bytes) {
    mem_limit_ = bytes;
    if (mem_.capacity() < bytes) mem_.reserve(bytes);
}

void Recorder::write_file(const uint8_t *data, size_t bytes) {
    if (fd_ < 0) return;
    write_all(fd_, data, bytes);
    file_bytes_ += bytes;
    // Keep the header true after every write, so a reader outside sees a whole file.
    uint32_t data_bytes = file_bytes_ > 0xFFFFFFFFull - 36 ? 0xFFFFFFFFu - 36
                                                            : static_cast<uint32_t>(file_bytes_);
    uint8_t field[4];
    put_le32(field, 36 + data_bytes);
    ssize_t rc = ::pwrite(fd_, field, 4, 4);
    put_le32(field, data_bytes);
    rc = ::pwrite(fd_, field, 4, 40);
    (void)rc;
}

// File and total_bytes_ get every byte, while memory keeps only what fits under mem_limit_. With
// limit 1000, 900 held and 256 appended, 100 bytes are kept and total grows by 256, so frames()
// counts the whole stream.
void Recorder::append(const uint8_t *data, size_t bytes) {
    if (frame_bytes_ == 0 || bytes == 0) return;
    write_file(data, bytes);
    size_t room = mem_limit_ > mem_.size() ? mem_limit_ - mem_.size() : 0;
    size_t keep = bytes < room ? bytes : room;
    if (keep > 0 && mem_.size() + keep <= mem_.capacity()) mem_.insert(mem_.end(), data, data + keep);
    total_bytes_ += bytes;
}

// Silence goes through append in 4096-byte pieces, so it reaches both the file and memory like
// real data.
void Recorder::append_zeros(size_t bytes) {
    static const uint8_t kZeros[4096] = {};
    while (bytes > 0) {
        size_t n = bytes < sizeof kZeros ? bytes : sizeof kZeros;
        append(kZeros, n);
        bytes -= n;
    }
}

// The fresh vector is reserved to mem_limit_ before the swap, so recording continues without
// reallocating in append; the caller gets the filled buffer.
std::vector<uint8_t> Recorder::take() {
    std::vector<uint8_t> out;
    out.reserve(mem_limit_);
    out.swap(mem_);
    return out;
}

// Zeroing frame_bytes_ makes append a no-op and frames() return 0, and lets the next begin start
// anew; the memory buffer stays until then.
void Recorder::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    frame_bytes_ = 0;
    path_.clear();
}

// ---- the cards

namespace {

// The fixed set find_node searches; every card starts present.
Node g_nodes[] = {{0, 0, false}, {0, 0, true}, {1, 0, false}, {1, 0, true}, {2, 0, false}, {2, 0, true}};
std::atomic<bool> g_present[kCardCount] = {{true}, {true}, {true}};
// Counters not tied to any node; totals() adds them in.
AtomicCounters g_unknown;

std::mutex g_root_mu;
std::string g_root;            // guarded by g_root_mu
// False until the first root sync, so that sync always resets, whatever the root string.
std::atomic<bool> g_have_root{false};

std::mutex g_card_file_mu;
Node::FileSig g_card_sig[kCardCount];  // guarded by g_card_file_mu
std::string g_card_error[kCardCount];  // guarded by g_card_file_mu

std::string snd_dir_of(const std::string &root) { return root + "/sim/snd"; }

// Card 1, device 0, capture gives "pcmC1D0c".
std::string pcm_name(unsigned card, unsigned device, bool capture) {
    char name[48];
    snprintf(name, sizeof name, "pcmC%uD%u%c", card, device, capture ? 'c' : 'p');
    return name;
}

std::string current_dir() {
    std::lock_guard<std::mutex> lock(g_root_mu);
    return snd_dir_of(g_root);
}

// Empty and absolute paths pass through; "a.wav" under "/r/sim/snd" becomes "/r/sim/snd/a.wav".
std::string resolve(const std::string &dir, const std::string &path) {
    return path.empty() || path[0] == '/' ? path : dir + "/" + path;
}

// Under node->mu.
void reset_node_l(Node *n, const std::string &dir) {
    // Returns the node to defaults under the new directory. busy, xrun_seq, suspend_seq and
    // handles_open are left alone. Clearing conf_sig makes the next refresh reread any existing
    // .conf file, and the settings_gen bump marks the change for its readers.
    n->settings = PcmSettings();
    n->wav.reset();
    n->open_fail_left = 0;
    n->params_fail_left = 0;
    n->xfer_fail_left.store(0);
    n->epoch_valid = false;
    n->rec.close();
    n->segments.clear();
    if (n->timing_fd >= 0) ::close(n->timing_fd);
    n->timing_fd = -1;
    n->dir = dir;
    n->conf_path = dir + "/" + pcm_name(n->card, n->device, n->capture) + ".conf";
    n->timing_path.clear();
    n->conf_sig = Node::FileSig();
    n->conf_error.clear();
    n->counters.clear_keep_handles();
    n->settings_gen.fetch_add(1);
}

// Runs with g_root_mu held, taking each node lock in turn and then the card-file lock, as the lock
// order allows.
void reset_all_l(const std::string &root) {
    std::string dir = snd_dir_of(root);
    for (Node &n : g_nodes) {
        std::lock_guard<std::mutex> lock(n.mu);
        reset_node_l(&n, dir);
    }
    {
        std::lock_guard<std::mutex> lock(g_card_file_mu);
        for (unsigned c = 0; c < kCardCount; ++c) {
            g_card_sig[c] = Node::FileSig();
            g_card_error[c].clear();
        }
    }
    for (auto &p : g_present) p.store(true);
    g_unknown.clear_keep_handles();
}

// Appends to out and returns false only when the file cannot be opened; a read error ends the text
// early but still counts as read.
bool read_text(const char *path, std::string *out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
        if (out->size() > (1u << 20)) break;  // a settings file, not a data file
    }
    ::close(fd);
    return true;
}

// Under node->mu. Loads a WAV source; the source plays silence when it cannot.
bool load_source_l(Node *n, const Source &source, const std::string &dir, std::string *error) {
    std::shared_ptr<const WavData> wav;
    if (source.kind == Source::Kind::kWav) {
        auto data = std::make_shared<WavData>();
        if (!load_wav(resolve(dir, source.wav_path), data.get(), error)) return false;
        wav = std::move(data);
    }
    n->settings.source = source;
    n->wav = std::move(wav);
    return true;
}

// Syncing first means a root change resets the nodes before one is handed out.
Node *node_of(const PcmId &id) {
    sync_root();
    return find_node(id.card, id.device, id.capture);
}

// settings_gen is bumped even when fn fails; false means either no such node or fn's own failure.
template <typename Fn>
bool with_node(const PcmId &id, Fn fn) {
    Node *n = node_of(id);
    if (n == nullptr) return false;
    std::lock_guard<std::mutex> lock(n->mu);
    bool ok = fn(n);
    n->settings_gen.fetch_add(1);
    return ok;
}

}  // namespace

Node *find_node(unsigned card, unsigned device, bool capture) {
    for (Node &n : g_nodes) {
        if (n.card == card && n.device == device && n.capture == capture) return &n;
    }
    return nullptr;
}

// Out-of-range cards count as absent.
bool card_present(unsigned card) { return card < kCardCount && g_present[card].load(); }

AtomicCounters &unknown_counters() { return g_unknown; }

// host_root is read before taking the lock; the reset happens only when the root differs from the
// last one seen.
void sync_root() {
    std::string root = orvhost::host_root();
    std::lock_guard<std::mutex> lock(g_root_mu);
    if (g_have_root.load() && root == g_root) return;
    g_root = root;
    g_have_root.store(true);
    reset_all_l(root);
}

// A missing file gives an all-default signature. Inode and ctime are included, so a replaced file
// of equal size and mtime still reads as changed.
Node::FileSig file_sig(const char *path) {
    Node::FileSig sig;
    struct stat st {};
    if (::stat(path, &st) != 0) return sig;
    sig.exists = true;
    sig.ino = st.st_ino;
    sig.size = static_cast<uint64_t>(st.st_size);
    sig.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    sig.ctime = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return sig;
}

// The card file and the PCM file are checked independently. A missing or empty card file leaves
// the card present with no error. A changed PCM file replaces the settings wholesale, defaults
// when the file is gone, and re-arms one-shot faults from it, overwriting counts set through the
// API.
void refresh_from_files(Node *n) {
    std::string dir = current_dir();  // g_root_mu first: never under a node lock
    if (n->card < kCardCount) {
        std::string path = dir + "/card" + std::to_string(n->card) + ".conf";
        Node::FileSig sig = file_sig(path.c_str());
        std::lock_guard<std::mutex> lock(g_card_file_mu);
        // The signature is stored before parsing, so a file with errors is not reparsed until it
        // changes again.
        if (!(sig == g_card_sig[n->card])) {
            g_card_sig[n->card] = sig;
            bool present = true;
            std::string text, errors;
            if (sig.exists && read_text(path.c_str(), &text)) {
                parse_card_conf(text.data(), text.size(), &present, &errors);
            }
            g_card_error[n->card] = errors;
            if (!errors.empty()) fprintf(stderr, "vcard: %s: %s\n", path.c_str(), errors.c_str());
            g_present[n->card].store(present);
        }
    }
    std::lock_guard<std::mutex> lock(n->mu);
    Node::FileSig sig = file_sig(n->conf_path.c_str());
    if (sig == n->conf_sig) return;
    n->conf_sig = sig;
    ParsedPcmConf parsed;
    std::string text;
    if (sig.exists && read_text(n->conf_path.c_str(), &text)) {
        parse_pcm_conf(text.data(), text.size(), &parsed);
    }
    n->settings = parsed.settings;
    // wav is dropped first, so a WAV that fails to load leaves settings.source naming it with no
    // data behind it.
    n->wav.reset();
    std::string why;
    if (!load_source_l(n, parsed.settings.source, dir, &why)) {
        if (!parsed.errors.empty()) parsed.errors += "; ";
        parsed.errors += why;
    }
    const OneShots &o = parsed.shots;
    n->open_fail_left = o.fail_open;
    n->open_fail_err = o.fail_open_err;
    n->params_fail_left = o.fail_params;
    // A zero error code means none was given, so EIO is used.
    n->xfer_fail_err.store(o.fail_transfer_err != 0 ? o.fail_transfer_err : EIO);
    n->xfer_fail_left.store(o.fail_transfer);
    // Each bump is one pending xrun or suspend request.
    if (o.xrun) n->xrun_seq.fetch_add(1);
    if (o.suspend) n->suspend_seq.fetch_add(1);
    n->conf_error = parsed.errors;
    if (!parsed.errors.empty()) {
        fprintf(stderr, "vcard: %s: %s\n", n->conf_path.c_str(), parsed.errors.c_str());
    }
    n->settings_gen.fetch_add(1);
}

void snapshot_source_l(Node *n, SourceSnapshot *out) {
    const Source &s = n->settings.source;
    out->kind = s.kind;
    out->sine_hz = s.sine_hz;
    out->sine_amplitude = s.sine_amplitude;
    out->count_default = s.count_channels.empty();
    // At most 8 channels fit the snapshot's array; an empty list sets count_default instead.
    out->count_channels = static_cast<unsigned>(s.count_channels.size() < 8 ? s.count_channels.size() : 8);
    for (unsigned i = 0; i < out->count_channels; ++i) out->count[i] = s.count_channels[i];
    // The shared_ptr copy shares the loaded data instead of copying samples.
    out->wav = n->wav;
    out->wav_loop = s.wav_loop;
}

Epoch epoch_for_start_l(Node *n, unsigned rate, int64_t now) {
    // 12.3456 ppm becomes 12346 ppb.
    int64_t ppb = llround(n->settings.ppm * 1000.0);
    // The first start puts frame 0 at now. With the same rate and ppb the old epoch is kept, so
    // the far side's count runs on across stops.
    if (!n->epoch_valid) {
        n->epoch = Epoch{now, 0, rate, ppb};
        n->epoch_valid = true;
    } else if (n->epoch.rate != rate || n->epoch.ppb != ppb) {
        // The far side goes on counting; only its pace changes from now.
        n->epoch = Epoch{now, n->epoch.frame_at(now), rate, ppb};
    }
    return n->epoch;
}

// The default name always uses the playback suffix. An empty explicit path resolves to "", which
// gives a memory-only recording.
std::string record_path_l(Node *n) {
    if (n->settings.record_default) {
        return n->dir + "/" + pcm_name(n->card, n->device, false) + ".wav";
    }
    return resolve(n->dir, n->settings.record_path);
}

std::string capture_timing_path_l(Node *n) {
    return n->dir + "/" + pcm_name(n->card, n->device, true) + ".timing";
}

void begin_segment_l(Node *n, const Segment &seg) {
    // Grows ahead as size * 2 + 64.
    if (n->segments.size() == n->segments.capacity()) n->segments.reserve(n->segments.size() * 2 + 64);
    n->segments.push_back(seg);
    // The timing file opens lazily on the first segment after a path is set, truncating it and
    // writing the header once per open.
    if (n->timing_fd < 0 && !n->timing_path.empty()) {
        mkdirs_for(n->timing_path);
        n->timing_fd = ::open(n->timing_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (n->timing_fd >= 0) {
            static const char kHeader[] = "# first_frame start_ns rate ppm\n";
            write_all(n->timing_fd, kHeader, sizeof kHeader - 1);
        }
    }
    if (n->timing_fd >= 0) {
        char line[128];
        // For example "0 123456789 48000 0.000".
        int len = snprintf(line, sizeof line, "%llu %lld %u %.3f\n",
                           static_cast<unsigned long long>(seg.first_frame),
                           static_cast<long long>(seg.start_ns), seg.rate, seg.ppm);
        write_all(n->timing_fd, line, static_cast<size_t>(len));
    }
}

// Rewrites the whole file each call; params_queries is not included, and an open failure is
// silently skipped.
void write_counters_file_l(Node *n) {
    const Counters c = n->counters.load();
    char text[512];
    int len = snprintf(text, sizeof text,
                       "opens %llu\nopen_failures %llu\ncloses %llu\nhandles_open %lld\nxruns %llu\n"
                       "frames_transferred %llu\nframes_lost %llu\nunderrun_frames %llu\n"
                       "transfer_errors %llu\n",
                       static_cast<unsigned long long>(c.opens), static_cast<unsigned long long>(c.open_failures),
                       static_cast<unsigned long long>(c.closes), static_cast<long long>(c.handles_open),
                       static_cast<unsigned long long>(c.xruns),
                       static_cast<unsigned long long>(c.frames_transferred),
                       static_cast<unsigned long long>(c.frames_lost),
                       static_cast<unsigned long long>(c.underrun_frames),
                       static_cast<unsigned long long>(c.transfer_errors));
    const std::string path = n->dir + "/" + pcm_name(n->card, n->device, n->capture) + ".counters";
    mkdirs_for(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    write_all(fd, text, static_cast<size_t>(len));
    ::close(fd);
}

void set_timing_path_l(Node *n, const std::string &path) {
    // The same path keeps the open file and its lines; a new one closes it so begin_segment_l
    // reopens and truncates.
    if (path == n->timing_path) return;
    if (n->timing_fd >= 0) ::close(n->timing_fd);
    n->timing_fd = -1;
    n->timing_path = path;
}

}  // namespace vcard_internal

// ---- the control API

namespace orvhost::vcard {

using namespace vcard_internal;

// Unlike sync_root, resets even when the root is unchanged.
void reset() {
    std::string root = orvhost::host_root();
    std::lock_guard<std::mutex> lock(g_root_mu);
    g_root = root;
    g_have_root.store(true);
    reset_all_l(root);
}

bool set_source(PcmId pcm, const Source &source, std::string *error) {
    std::string why;
    bool ok = false;
    // Checked before any lock, so an invalid source changes nothing.
    if (!valid_source(source, &why)) {
        // refused as a whole
    } else if (!with_node(pcm, [&](Node *n) { return load_source_l(n, source, n->dir, &why); })) {
        // A failed load fills why itself; an empty why can only mean no node was found.
        if (why.empty()) why = "no such PCM";
    } else {
        ok = true;
    }
    if (!ok && error != nullptr) *error = why;
    return ok;
}

bool set_clock_offset_ppm(PcmId pcm, double ppm) {
    // The negated test also rejects NaN; 100000 ppm is 1e8 ppb.
    if (!(fabs(ppm) <= 100000)) return false;
    return with_node(pcm, [ppm](Node *n) {
        n->settings.ppm = ppm;
        return true;
    });
}

bool set_range(PcmId pcm, enum pcm_param param, unsigned min, unsigned max) {
    // min == max pins the parameter to one value.
    if (param < 0 || param >= kParamCount || min > max) return false;
    return with_node(pcm, [=](Node *n) {
        n->settings.ranges[param] = Range{true, min, max};
        return true;
    });
}

bool clear_ranges(PcmId pcm) {
    return with_node(pcm, [](Node *n) {
        for (Range &r : n->settings.ranges) r = Range();
        return true;
    });
}

// Capture nodes never record. An empty path means memory only.
bool set_record(PcmId pcm, const std::string &wav_path) {
    if (pcm.capture) return false;
    return with_node(pcm, [&](Node *n) {
        n->settings.record_default = false;
        n->settings.record_path = wav_path;
        return true;
    });
}

bool set_record_memory(PcmId pcm, size_t bytes) {
    if (pcm.capture) return false;
    return with_node(pcm, [=](Node *n) {
        n->settings.record_memory = bytes;
        return true;
    });
}

bool set_shortfall_file(PcmId pcm, const std::string &device_path) {
    // Only empty or absolute paths are accepted.
    if (pcm.capture || (!device_path.empty() && device_path[0] != '/')) return false;
    return with_node(pcm, [&](Node *n) {
        n->settings.shortfall_path = device_path;
        return true;
    });
}

// err must be a positive errno value; count 0 disarms.
bool fail_opens(PcmId pcm, unsigned count, int err) {
    if (err <= 0) return false;
    return with_node(pcm, [=](Node *n) {
        n->open_fail_left = count;
        n->open_fail_err = err;
        return true;
    });
}

bool fail_params(PcmId pcm, unsigned count) {
    return with_node(pcm, [=](Node *n) {
        n->params_fail_left = count;
        return true;
    });
}

bool fail_transfers(PcmId pcm, unsigned count, int err) {
    if (err <= 0) return false;
    return with_node(pcm, [=](Node *n) {
        // The error is stored before the count, so code that sees the new count also sees its
        // error.
        n->xfer_fail_err.store(err);
        n->xfer_fail_left.store(count);
        return true;
    });
}

bool xrun(PcmId pcm) {
    return with_node(pcm, [](Node *n) {
        n->xrun_seq.fetch_add(1);
        return true;
    });
}

bool suspend(PcmId pcm) {
    return with_node(pcm, [](Node *n) {
        n->suspend_seq.fetch_add(1);
        return true;
    });
}

bool set_card_present(unsigned card, bool present) {
    // Syncing first keeps a pending root reset from wiping the flag afterwards; a changed card
    // file can still overwrite it.
    sync_root();
    if (card >= kCardCount) return false;
    g_present[card].store(present);
    return true;
}

Counters counters(PcmId pcm) {
    Node *n = node_of(pcm);
    // An unknown PCM reads as all zeros.
    return n == nullptr ? Counters() : n->counters.load();
}

// Sums each node's separately loaded counters plus g_unknown; the total is not one atomic
// snapshot.
Counters totals() {
    sync_root();
    Counters t = g_unknown.load();
    for (Node &n : g_nodes) {
        Counters c = n.counters.load();
        t.opens += c.opens;
        t.open_failures += c.open_failures;
        t.closes += c.closes;
        t.handles_open += c.handles_open;
        t.xruns += c.xruns;
        t.frames_transferred += c.frames_transferred;
        t.frames_lost += c.frames_lost;
        t.underrun_frames += c.underrun_frames;
        t.transfer_errors += c.transfer_errors;
        t.params_queries += c.params_queries;
    }
    return t;
}

std::vector<uint8_t> recorded(PcmId pcm) {
    Node *n = node_of(pcm);
    if (n == nullptr) return {};
    std::lock_guard<std::mutex> lock(n->mu);
    // Copies the memory buffer under the lock; take_recorded hands it over instead.
    return n->rec.memory();
}

std::vector<uint8_t> take_recorded(PcmId pcm) {
    Node *n = node_of(pcm);
    if (n == nullptr) return {};
    std::lock_guard<std::mutex> lock(n->mu);
    return n->rec.take();
}

std::vector<Segment> segments(PcmId pcm) {
    Node *n = node_of(pcm);
    if (n == nullptr) return {};
    std::lock_guard<std::mutex> lock(n->mu);
    return n->segments;
}

std::string config_error(PcmId pcm) {
    Node *n = node_of(pcm);
    // For an existing node, empty means the last file read had no errors.
    if (n == nullptr) return "no such PCM";
    std::lock_guard<std::mutex> lock(n->mu);
    return n->conf_error;
}

std::string config_dir() {
    sync_root();
    return current_dir();
}

std::string config_path(PcmId pcm) {
    return config_dir() + "/" + pcm_name(pcm.card, pcm.device, pcm.capture) + ".conf";
}

std::string card_config_path(unsigned card) {
    return config_dir() + "/card" + std::to_string(card) + ".conf";
}

std::string timing_path(PcmId pcm) {
    // Capture timing has a fixed name; playback timing follows the recording file, as in
    // "/r/sim/snd/pcmC0D0p.wav.timing", and is "" when there is no file.
    if (pcm.capture) return config_dir() + "/" + pcm_name(pcm.card, pcm.device, true) + ".timing";
    Node *n = node_of(pcm);
    if (n == nullptr) return "";
    std::lock_guard<std::mutex> lock(n->mu);
    std::string wav = record_path_l(n);
    return wav.empty() ? "" : wav + ".timing";
}

}  // namespace orvhost::vcard

// Keeps the process-wide state of the simulated audio client. Settings sit behind one mutex and
// are rebuilt from defaults by reset() and patched by audio.conf text. Live tracks and records sit
// in a registry behind a second mutex, alongside atomic counters and id sources. PeriodClock maps
// audio-clock times to 48 kHz device periods and to stream frames. WavWriter converts frames into
// a fixed stage and rewrites the header sizes at each flush, while parse_wav turns a WAV image
// into 32-bit samples for the capture source. The public test API reads and changes this state
// under the same locks, and a static object calls reset() at load so the defaults are in place.
#define LOG_TAG "AudioSim"

#include "sim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <audio_utils/format.h>
#include <log/log.h>
#include <orvhost/hostclock.h>
#include <orvhost/hostroot.h>

#include "record.h"
#include "track.h"

namespace orvhost::audio::detail {

int64_t audio_now() { return orvhost::hostclock::now_ns(); }

void sleep_until(int64_t deadline_ns) { orvhost::hostclock::sleep_until(deadline_ns); }

// The condition variable runs on CLOCK_MONOTONIC so that the absolute deadlines wait_for builds
// from clock_gettime(CLOCK_MONOTONIC) mean the same clock; on the default realtime clock a
// wall-clock jump would stretch or cut each wait.
Monitor::Monitor() {
    pthread_mutex_init(&mMutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&mCond, &attr);
    pthread_condattr_destroy(&attr);
}

Monitor::~Monitor() {
    pthread_cond_destroy(&mCond);
    pthread_mutex_destroy(&mMutex);
}

// Returns after one timed wait, whether woken, timed out or woken spuriously; the result is not
// checked, so callers must test their own condition again.
void Monitor::wait_for(int64_t ns) {
    // Real time whatever the audio clock: this only bounds a wait for a call.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Absolute deadline in ns, split back into seconds and a tv_nsec below one billion; e.g. now 5
    // s + 900,000,000 ns plus 200 ms gives at = 6,100,000,000, so tv_sec 6 and tv_nsec
    // 100,000,000.
    const int64_t at = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec + ns;
    ts.tv_sec = static_cast<time_t>(at / 1000000000LL);
    ts.tv_nsec = static_cast<long>(at % 1000000000LL);
    pthread_cond_timedwait(&mCond, &mMutex, &ts);
}

// Whole periods completed by `now`; times at or before t0 count none. The 128-bit product keeps
// elapsed * 48000 from overflowing. Example: 240-frame periods (5 ms) and 12,000,000 ns elapsed
// give 576e9 / 240e9 = 2.4, floored to 2.
uint64_t PeriodClock::periods_by(int64_t now) const {
    if (now <= t0) return 0;
    __int128 elapsed = now - t0;
    return static_cast<uint64_t>(elapsed * kDeviceRate / (static_cast<__int128>(period_frames) * 1000000000));
}

// Inverse of periods_by. With 240-frame periods, k = 3 ends exactly 15,000,000 ns after t0. With
// 1-frame periods, k = 1 is 20833.33 ns: 20833 would give periods_by 0.99998 → 0, while the
// rounded-up 20834 gives 1.00003 → 1.
int64_t PeriodClock::period_end(uint64_t k) const {
    __int128 ns = static_cast<__int128>(k) * period_frames * 1000000000 / kDeviceRate;
    // Round up so that a sleeper waking at this time finds the period complete.
    if ((static_cast<__int128>(k) * period_frames * 1000000000) % kDeviceRate != 0) ns += 1;
    return t0 + static_cast<int64_t>(ns);
}

// Stream frames carried by the first k periods, floored. Flooring the running total keeps the
// per-period counts summing exactly: at 44100 Hz with 240-frame periods, k = 1 gives 220 and k = 2
// gives 441, so period 2 carries 221.
uint64_t PeriodClock::frames_after(uint64_t k) const {
    return static_cast<uint64_t>(static_cast<__int128>(k) * period_frames * rate / kDeviceRate);
}

namespace {

// Guards g_settings; last in the lock order, so nothing else is locked while it is held.
std::mutex g_settings_mutex;
Settings g_settings;

std::mutex g_registry_mutex;  // first in the lock order
// The registry holds shared_ptrs, so each registered Track or Record stays alive while listed
// here; reset() clears both lists.
std::vector<std::shared_ptr<Track>> g_tracks;
std::vector<std::shared_ptr<Record>> g_records;
// Pre-incremented by next_track_id/next_record_id, so ids start at 1; reset() does not touch them,
// so ids never repeat within a process.
std::atomic<int> g_track_ids{0};
std::atomic<int> g_record_ids{0};

// Settings' own initializers plus the minimum buffer sizes of both sides; reset() installs this.
Settings default_settings() {
    Settings s;
    s.track.min_frames = kTrackMinFrames;
    s.record.min_frames = kRecordMinFrames;
    return s;
}

struct StatusName {
    const char *name;
    status_t value;
};
// Looked up both ways: by name in parse_status and by value in status_name. OK and NO_ERROR are
// both 0, so status_name(0) gives the first, "NO_ERROR".
const StatusName kStatusNames[] = {
    {"NO_ERROR", android::NO_ERROR},
    {"OK", android::OK},
    {"UNKNOWN_ERROR", android::UNKNOWN_ERROR},
    {"NO_MEMORY", android::NO_MEMORY},
    {"INVALID_OPERATION", android::INVALID_OPERATION},
    {"BAD_VALUE", android::BAD_VALUE},
    {"NAME_NOT_FOUND", android::NAME_NOT_FOUND},
    {"PERMISSION_DENIED", android::PERMISSION_DENIED},
    {"NO_INIT", android::NO_INIT},
    {"ALREADY_EXISTS", android::ALREADY_EXISTS},
    {"DEAD_OBJECT", android::DEAD_OBJECT},
    {"WOULD_BLOCK", android::WOULD_BLOCK},
    {"TIMED_OUT", android::TIMED_OUT},
    {"UNKNOWN_TRANSACTION", android::UNKNOWN_TRANSACTION},
};

// A known name wins; otherwise strtol with base 0 takes decimal, 0x hex or leading-0 octal, e.g.
// "-19" → -19, "0x10" → 16. The whole text must be consumed and fit in 32 bits, so "12abc" fails.
// The empty check is needed because strtol on "" returns 0 with `end` at the terminator.
bool parse_status(const std::string &text, status_t *out) {
    for (const auto &n : kStatusNames) {
        if (text == n.name) {
            *out = n.value;
            return true;
        }
    }
    char *end = nullptr;
    errno = 0;
    long v = strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<status_t>(v);
    return true;
}

// The leading '-' test is needed because strtoul accepts a minus sign and wraps the value instead
// of failing, so "-1" would otherwise pass as a huge number.
bool parse_u32(const std::string &text, uint32_t *out) {
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// v != v holds only for NaN, so "nan" is refused.
bool parse_double(const std::string &text, double *out) {
    char *end = nullptr;
    double v = strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || v != v) return false;
    *out = v;
    return true;
}

// One "key value..." line of audio.conf over `s`; false (and `s` untouched)
// when the line is not understood.
bool apply_line(const std::vector<std::string> &w, Settings *s) {
    // A blank or comment-only line has no words and counts as understood.
    if (w.empty()) return true;
    const std::string &key = w[0];
    // Key split at the first dot: "track.min_frames" → side "track", name "min_frames". Side picks
    // the SideConfig; I/O errors, WAV and source settings live in Settings itself.
    const size_t dot = key.find('.');
    if (dot == std::string::npos) return false;
    const std::string side = key.substr(0, dot);
    const std::string name = key.substr(dot + 1);
    if (side != "track" && side != "record") return false;
    const bool track = side == "track";
    SideConfig &c = track ? s->track : s->record;
    uint32_t u = 0;
    status_t st = 0;
    // Each branch needs the exact word count and a parsable value; any failed check falls through
    // to the final return false, leaving `s` unchanged. The error branch takes write_error only on
    // the track side and read_error only on the record side, with a negative status and a call
    // count, e.g. "track.write_error -32 3" arms three failed writes.
    if (name == "min_frame_count_status" && w.size() == 2 && parse_status(w[1], &st)) {
        c.min_frame_count_status = st;
    } else if (name == "set_status" && w.size() == 2 && parse_status(w[1], &st)) {
        c.set_status = st;
    } else if (name == "start_status" && w.size() == 2 && parse_status(w[1], &st)) {
        c.start_status = st;
    } else if (name == "min_frames" && w.size() == 2 && parse_u32(w[1], &u) && u > 0) {
        c.min_frames = u;
    } else if (name == "period_frames" && w.size() == 2 && parse_u32(w[1], &u) && u > 0 && u <= 48000) {
        c.period_frames = u;
    } else if (name == (track ? "write_error" : "read_error") && w.size() == 3 && parse_status(w[1], &st) &&
               st < 0 && parse_u32(w[2], &u)) {
        (track ? s->write_status : s->read_status) = st;
        (track ? s->write_calls : s->read_calls) = static_cast<int>(u);
    } else if (track && name == "keep_ms" && w.size() == 2 && parse_u32(w[1], &u)) {
        s->keep_ms = u;
    } else if (track && name == "wav" && w.size() == 2 && (w[1] == "0" || w[1] == "1")) {
        s->wav = w[1] == "1";
    } else if (track && name == "wav_max_s" && w.size() == 2 && parse_u32(w[1], &u)) {
        s->wav_max_s = u;
    } else if (!track && name == "source" && w.size() >= 2) {
        // Starts from the current source so a partial line keeps the other fields, e.g. "tone 440"
        // keeps the earlier dBFS. It is stored only at the end, so "record.source tone -5" changes
        // nothing.
        Source src = s->source;
        double d = 0;
        if (w[1] == "silence" && w.size() == 2) {
            src.kind = Source::kSilence;
        } else if (w[1] == "tone" && w.size() <= 4) {
            src.kind = Source::kTone;
            if (w.size() >= 3) {
                // Frequency must be positive.
                if (!parse_double(w[2], &d) || d <= 0) return false;
                src.tone_hz = d;
            }
            if (w.size() == 4) {
                // Level must be at or below 0 dBFS.
                if (!parse_double(w[3], &d) || d > 0) return false;
                src.tone_dbfs = d;
            }
        } else if (w[1] == "counting" && w.size() <= 3) {
            src.kind = Source::kCounting;
            if (w.size() == 3) {
                // Counting's low byte must fit a byte: "0x11" passes, "256" fails.
                if (!parse_u32(w[2], &u) || u > 0xFF) return false;
                src.low_byte = static_cast<uint8_t>(u);
            }
        } else if (w[1] == "wav" && w.size() == 3) {
            // Only the path is kept; the file is not read here.
            src.kind = Source::kWav;
            src.wav_path = w[2];
        } else {
            return false;
        }
        s->source = src;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Exposed for the parser's fuzzer and tests: applies a whole audio.conf text.
int apply_config_text(const std::string &text, Settings *s) {
    std::istringstream in(text);
    std::string line;
    int bad = 0;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (!apply_line(w, s)) {
            ++bad;
            __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "audio.conf:%d: ignored \"%s\"", lineno, line.c_str());
        }
    }
    return bad;
}

// The file is read before taking the settings lock, keeping file I/O outside it. It is applied
// into g_settings itself, so its values also stay for later current_settings() calls. A missing or
// empty file leaves the settings as they are.
Settings load_settings() {
    std::string text;
    {
        std::ifstream f(sim_dir() + "/audio.conf");
        if (f) {
            std::stringstream ss;
            ss << f.rdbuf();
            text = ss.str();
        }
    }
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    if (!text.empty()) apply_config_text(text, &g_settings);
    return g_settings;
}

Settings current_settings() {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    return g_settings;
}

// Counts down under the settings lock, so two concurrent callers cannot both take the last armed
// failure. Example: write_calls 3 makes three calls return write_status, then NO_ERROR.
status_t take_io_failure(Side side) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    int &calls = side == Side::kTrack ? g_settings.write_calls : g_settings.read_calls;
    if (calls <= 0) return android::NO_ERROR;
    --calls;
    return side == Side::kTrack ? g_settings.write_status : g_settings.read_status;
}

// Function-local static: built on first use, with thread-safe initialization guaranteed by C++11.
GlobalCounters &counters() {
    static GlobalCounters c;
    return c;
}

// Creates each ancestor in turn, ignoring mkdir errors such as EEXIST. For host root "/h":
// find('/', 2) → 2 makes "/h", then 6 makes "/h/sim", then npos makes the whole "/h/sim/audio" and
// ends the loop.
std::string sim_dir() {
    std::string dir = orvhost::host_root() + "/sim/audio";
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        mkdir(dir.substr(0, pos).c_str(), 0777);
    }
    return dir;
}

int next_track_id() { return ++g_track_ids; }
int next_record_id() { return ++g_record_ids; }

void register_track(const std::shared_ptr<Track> &t) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_tracks.push_back(t);
}

void register_record(const std::shared_ptr<Record> &r) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    g_records.push_back(r);
}

// Writes a sibling ".tmp" file, then renames it over `path`. Short writes resume where they
// stopped and EINTR is retried. If the temporary file cannot be opened, `path` is left untouched.
void write_text_file(const std::string &path, const std::string &text) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    ::rename(tmp.c_str(), path.c_str());  // readers never see half a file
}

// Unknown values give "?".
const char *status_name(status_t status) {
    for (const auto &n : kStatusNames) {
        if (n.value == status) return n.name;
    }
    return "?";
}

// ---- WAV ----

namespace {

// Little-endian store of the low `bytes` bytes of v, as WAV header fields need.
void put_le(uint8_t *p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

// The canonical header: RIFF, a 16-byte fmt chunk, then the data chunk header.
constexpr size_t kWavHeader = 44;
constexpr size_t kStageBytes = 64 * 1024;

}  // namespace

WavWriter::~WavWriter() { close(); }

bool WavWriter::open(const std::string &path, audio_format_t format, uint32_t channels, uint32_t rate,
                     uint64_t max_frames) {
    // A writer already open is flushed and closed first.
    close();
    mSrcFormat = format;
    // Q8.23 has no WAV form: it goes out as 32-bit.
    mFileFormat = format == AUDIO_FORMAT_PCM_8_24_BIT ? AUDIO_FORMAT_PCM_32_BIT : format;
    mChannels = channels;
    mSrcFrameSize = audio_bytes_per_sample(format) * channels;
    mFileFrameSize = audio_bytes_per_sample(mFileFormat) * channels;
    mMaxFrames = max_frames;
    mFrames = 0;
    // Trimmed to whole file frames so that frame-wise fills end exactly at the stage end: 24-bit
    // packed stereo (6-byte frames) gives 65536 - 65536 % 6 = 65532 bytes. The zero guard covers
    // channels == 0.
    mStage.assign(kStageBytes - kStageBytes % (mFileFrameSize ? mFileFrameSize : 1), 0);
    mStaged = 0;
    // A reader mid-stream finds the file whole and at most 100 ms of audio
    // behind, as the PCM recordings are.
    mFlushBytes = std::min(mStage.size(), std::max<size_t>(1, rate / 10) * mFileFrameSize);
    mFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (mFd < 0) {
        __android_log_print(ANDROID_LOG_WARN, LOG_TAG, "cannot create %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    mPath = path;
    // Header with both sizes for empty data: RIFF size 36 is the 44 bytes less the 8 of the RIFF
    // header. Format tag 3 marks float and 1 marks integer PCM; flush() fills in the real sizes.
    uint8_t h[kWavHeader] = {};
    const bool is_float = mFileFormat == AUDIO_FORMAT_PCM_FLOAT;
    const uint32_t bits = static_cast<uint32_t>(audio_bytes_per_sample(mFileFormat) * 8);
    memcpy(h, "RIFF", 4);
    put_le(h + 4, 36, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4);
    put_le(h + 20, is_float ? 3 : 1, 2);
    put_le(h + 22, channels, 2);
    put_le(h + 24, rate, 4);
    put_le(h + 28, static_cast<uint32_t>(rate * mFileFrameSize), 4);
    put_le(h + 32, static_cast<uint32_t>(mFileFrameSize), 2);
    put_le(h + 34, bits, 2);
    memcpy(h + 36, "data", 4);
    put_le(h + 40, 0, 4);
    // pwrite leaves the file offset at 0, so the lseek to 44 is what makes later write() calls
    // land after the header instead of over it.
    if (pwrite(mFd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) ||
        lseek(mFd, static_cast<off_t>(sizeof h), SEEK_SET) < 0) {
        ::close(mFd);
        mFd = -1;
        return false;
    }
    return true;
}

// Copies raw bytes into the stage, flushing each time it fills.
void WavWriter::put(const uint8_t *bytes, size_t n) {
    while (n > 0) {
        size_t take = std::min(n, mStage.size() - mStaged);
        memcpy(mStage.data() + mStaged, bytes, take);
        mStaged += take;
        bytes += take;
        n -= take;
        if (mStaged == mStage.size()) flush();
    }
}

void WavWriter::append(const void *frames, size_t count) {
    if (mFd < 0) return;
    // Frames past max_frames are dropped without error; mFrames never exceeds the cap.
    count = static_cast<size_t>(std::min<uint64_t>(count, mMaxFrames - mFrames));
    const uint8_t *src = static_cast<const uint8_t *>(frames);
    // Convert in pieces that fit the stage, straight into it.
    while (count > 0) {
        // Room counted in whole file frames; a full stage is flushed and the loop retries.
        size_t room = (mStage.size() - mStaged) / mFileFrameSize;
        if (room == 0) {
            flush();
            continue;
        }
        size_t n = std::min(count, room);
        // Converts n * channels samples from the stream's format to the file's, e.g. Q8.23 to
        // 32-bit.
        memcpy_by_audio_format(mStage.data() + mStaged, mFileFormat, src, mSrcFormat, n * mChannels);
        mStaged += n * mFileFrameSize;
        src += n * mSrcFrameSize;
        count -= n;
        mFrames += n;
    }
    // Flushes only once a flush's worth is staged: 4799 frames of 16-bit stereo (19196 bytes) stay
    // staged, and the 4800th frame reaches 19200 and flushes.
    if (mStaged >= mFlushBytes) flush();
}

void WavWriter::append_silence(uint64_t count) {
    if (mFd < 0) return;
    count = std::min<uint64_t>(count, mMaxFrames - mFrames);
    // Unsigned 8-bit silence is 0x80; every other format's is 0.
    const uint8_t fill = mFileFormat == AUDIO_FORMAT_PCM_8_BIT ? 0x80 : 0;
    while (count > 0) {
        size_t room = (mStage.size() - mStaged) / mFileFrameSize;
        if (room == 0) {
            flush();
            continue;
        }
        size_t n = static_cast<size_t>(std::min<uint64_t>(count, room));
        memset(mStage.data() + mStaged, fill, n * mFileFrameSize);
        mStaged += n * mFileFrameSize;
        count -= n;
        mFrames += n;
    }
    if (mStaged >= mFlushBytes) flush();
}

// Writes the stage, then rewrites the RIFF size at offset 4 (data + 36) and the data size at
// offset 40. Both are clamped to UINT32_MAX, the largest a WAV field holds. Sizes come from
// mFrames, the frames accepted so far. pwrite at fixed offsets leaves the append offset where it
// is.
void WavWriter::flush() {
    if (mFd < 0) return;
    size_t off = 0;
    while (off < mStaged) {
        ssize_t n = ::write(mFd, mStage.data() + off, mStaged - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    mStaged = 0;
    const uint64_t data = mFrames * mFileFrameSize;
    uint8_t size[4];
    put_le(size, static_cast<uint32_t>(std::min<uint64_t>(data + 36, UINT32_MAX)), 4);
    (void)!pwrite(mFd, size, 4, 4);
    put_le(size, static_cast<uint32_t>(std::min<uint64_t>(data, UINT32_MAX)), 4);
    (void)!pwrite(mFd, size, 4, 40);
}

// mFd = -1 turns later close() calls, including the destructor's, into no-ops.
void WavWriter::close() {
    if (mFd < 0) return;
    flush();
    ::close(mFd);
    mFd = -1;
}

// Walks the chunks after the 12-byte RIFF/WAVE header; `avail` is the number of bytes left after a
// chunk's 8-byte header. A data chunk found before any fmt chunk leaves channels at 0, so the
// image is refused.
bool parse_wav(const uint8_t *bytes, size_t size, WavData *out) {
    if (size < 12 || memcmp(bytes, "RIFF", 4) != 0 || memcmp(bytes + 8, "WAVE", 4) != 0) return false;
    uint32_t tag = 0, channels = 0, rate = 0, bits = 0;
    const uint8_t *data = nullptr;
    size_t data_size = 0;
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t *chunk = bytes + pos;
        uint64_t len = get_le(chunk + 4, 4);
        const size_t avail = size - pos - 8;
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (len < 16 || len > avail) return false;
            tag = get_le(chunk + 8, 2);
            channels = get_le(chunk + 10, 2);
            rate = get_le(chunk + 12, 4);
            bits = get_le(chunk + 22, 2);
            // In the extensible form the real tag is the first two bytes of the sub-format, 24
            // bytes into the chunk's data.
            if (tag == 0xFFFE && len >= 26) tag = get_le(chunk + 32, 2);  // extensible: sub-format
        } else if (memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            // A data length of 4000 with 40 bytes present keeps 40.
            data_size = static_cast<size_t>(std::min<uint64_t>(len, avail));  // a cut file keeps what is there
            break;
        }
        // Other chunks are skipped along with the pad byte after an odd length. A length that runs
        // past the end moves pos to the end and stops the walk.
        pos += 8 + static_cast<size_t>(std::min<uint64_t>(len + (len & 1), avail));
        if (len > avail) break;
    }
    // Needs a data chunk and a fmt chunk with 1 to 64 channels and a nonzero rate.
    if (data == nullptr || channels == 0 || channels > 64 || rate == 0) return false;
    audio_format_t format;
    if (tag == 1 && bits == 8) format = AUDIO_FORMAT_PCM_8_BIT;
    else if (tag == 1 && bits == 16) format = AUDIO_FORMAT_PCM_16_BIT;
    else if (tag == 1 && bits == 24) format = AUDIO_FORMAT_PCM_24_BIT_PACKED;
    else if (tag == 1 && bits == 32) format = AUDIO_FORMAT_PCM_32_BIT;
    else if (tag == 3 && bits == 32) format = AUDIO_FORMAT_PCM_FLOAT;
    else return false;
    const size_t frame = audio_bytes_per_sample(format) * channels;
    // A partial trailing frame is dropped: 42 bytes of 16-bit stereo give 10 frames.
    const size_t frames = data_size / frame;
    out->channels = channels;
    out->rate = rate;
    out->samples.resize(frames * channels);
    // Every supported format becomes 32-bit PCM, the Q0.31 samples the capture source reads.
    memcpy_by_audio_format(out->samples.data(), AUDIO_FORMAT_PCM_32_BIT, data, format, frames * channels);
    return true;
}

// Reads the whole file into memory before parsing; a file that cannot be opened gives false.
bool read_wav_file(const std::string &path, WavData *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return parse_wav(bytes.data(), bytes.size(), out);
}

}  // namespace orvhost::audio::detail

// ---- public test API ----

namespace orvhost::audio {

using namespace detail;

SideConfig config(Side side) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    return side == Side::kTrack ? g_settings.track : g_settings.record;
}

// Zero sizes take defaults: min_frames becomes the side's kTrackMinFrames or kRecordMinFrames, and
// period_frames becomes 240. audio.conf instead refuses zero.
void configure(Side side, const SideConfig &c) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    SideConfig fixed = c;
    if (fixed.min_frames == 0) fixed.min_frames = side == Side::kTrack ? kTrackMinFrames : kRecordMinFrames;
    if (fixed.period_frames == 0) fixed.period_frames = 240;
    (side == Side::kTrack ? g_settings.track : g_settings.record) = fixed;
}

// Arms `status` for the next `calls` reads or writes, which take_io_failure hands out one by one;
// calls <= 0 arms none.
void fail_io(Side side, status_t status, int calls) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    (side == Side::kTrack ? g_settings.write_status : g_settings.read_status) = status;
    (side == Side::kTrack ? g_settings.write_calls : g_settings.read_calls) = calls;
}

void set_source(const Source &source) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_settings.source = source;
}

void set_track_wav(bool on) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_settings.wav = on;
}

void set_track_keep_ms(uint32_t ms) {
    std::lock_guard<std::mutex> lock(g_settings_mutex);
    g_settings.keep_ms = ms;
}

// The registry lock and the settings lock are taken one after the other, never nested. Clearing
// the lists drops the registry's references, and each object is destroyed when its last other
// reference goes.
void reset() {
    {
        std::lock_guard<std::mutex> lock(g_registry_mutex);
        g_tracks.clear();
        g_records.clear();
    }
    {
        std::lock_guard<std::mutex> lock(g_settings_mutex);
        g_settings = default_settings();
    }
    GlobalCounters &c = detail::counters();
    for (auto *a : {&c.tracks_created, &c.tracks_destroyed, &c.records_created, &c.records_destroyed, &c.writes,
                    &c.frames_written, &c.write_errors, &c.underrun_frames, &c.reads, &c.frames_read,
                    &c.read_errors, &c.overrun_frames}) {
        a->store(0);
    }
}

// Each counter is loaded on its own, so a call made while streams run can mix values from slightly
// different moments.
Counters counters() {
    GlobalCounters &c = detail::counters();
    Counters out;
    out.tracks_created = c.tracks_created;
    out.tracks_destroyed = c.tracks_destroyed;
    out.records_created = c.records_created;
    out.records_destroyed = c.records_destroyed;
    out.writes = c.writes;
    out.frames_written = c.frames_written;
    out.write_errors = c.write_errors;
    out.underrun_frames = c.underrun_frames;
    out.reads = c.reads;
    out.frames_read = c.frames_read;
    out.read_errors = c.read_errors;
    out.overrun_frames = c.overrun_frames;
    return out;
}

std::vector<int> track_ids() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    std::vector<int> ids;
    for (const auto &t : g_tracks) ids.push_back(t->id());
    return ids;
}

// snapshot runs under the registry lock, keeping the order registry, then stream lock.
bool played(int id, Played *out) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (const auto &t : g_tracks) {
        if (t->id() == id) {
            t->snapshot(out);
            return true;
        }
    }
    return false;
}

// Same lookup as played(), passing true as snapshot's second argument.
bool take_played(int id, Played *out) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (const auto &t : g_tracks) {
        if (t->id() == id) {
            t->snapshot(out, true);
            return true;
        }
    }
    return false;
}

std::vector<int> record_ids() {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    std::vector<int> ids;
    for (const auto &r : g_records) ids.push_back(r->id());
    return ids;
}

// Copies the first record with this id through Record::snapshot, under the registry lock.
bool recorded(int id, Captured *out) {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    for (const auto &r : g_records) {
        if (r->id() == id) {
            r->snapshot(out);
            return true;
        }
    }
    return false;
}

int64_t now_ns() { return audio_now(); }

}  // namespace orvhost::audio

// The defaults must be in place before anything reads them.
namespace {
// Defined after g_settings, the mutexes and the vectors, so within this file those are constructed
// before this constructor runs reset().
struct InitSettings {
    InitSettings() { orvhost::audio::reset(); }
} g_init_settings;
}  // namespace

// Shared machinery of the host audio client: settings, counters, the registry
// of tracks and records, the period clock, and WAV files.
//
// Lock order: registry lock (sim.cpp), then one Track or Record lock, then
// the settings lock. The settings lock is never held while taking another.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <orvhost/audioclient.h>
#include <system/audio.h>
#include <utils/Errors.h>

namespace orvhost::audio::detail {

// Both the output mixer and the input run at this rate, whatever the stream's.
constexpr uint32_t kDeviceRate = 48000;
// 960 frames = 20 ms at 48 kHz: a normal track's minimum buffer.
constexpr size_t kTrackMinFrames = 960;
// 1920 frames = two 20 ms input periods: a record's minimum buffer.
constexpr size_t kRecordMinFrames = 1920;

// The audio clock: CLOCK_MONOTONIC, or the virtual clock the sound cards
// share (orvhost/hostclock.h).
int64_t audio_now();
void sleep_until(int64_t deadline_ns);

// Mutex and condition variable on CLOCK_MONOTONIC; every wait is bounded.
class Monitor {
public:
    Monitor();
    ~Monitor();
    void lock() { pthread_mutex_lock(&mMutex); }
    void unlock() { pthread_mutex_unlock(&mMutex); }
    void wait_for(int64_t ns);  // real time, called with the lock held
    void broadcast() { pthread_cond_broadcast(&mCond); }

private:
    pthread_mutex_t mMutex;
    pthread_cond_t mCond;
};

// Periods of a device clock: period k (k >= 1) completes at
// t0 + k * period_frames / 48 kHz, and carries the stream frames between
// frames_after(k - 1) and frames_after(k) at the stream's rate.
struct PeriodClock {
    int64_t t0 = 0;
    uint64_t done = 0;  // periods accounted so far
    uint32_t rate = kDeviceRate;
    uint32_t period_frames = 240;

    uint64_t periods_by(int64_t now) const;
    int64_t period_end(uint64_t k) const;
    uint64_t frames_after(uint64_t k) const;
};

struct Settings {
    SideConfig track;
    SideConfig record;
    status_t write_status = android::NO_ERROR;
    int write_calls = 0;
    status_t read_status = android::NO_ERROR;
    int read_calls = 0;
    Source source;
    uint32_t keep_ms = 60000;
    uint32_t wav_max_s = 600;
    bool wav = true;
};

// Settings now, with <root>/sim/audio/audio.conf applied over them (once per
// call: a failure count in the file is armed again each time it is read).
Settings load_settings();
// Applies an audio.conf text over `s`; returns the number of lines ignored.
int apply_config_text(const std::string &text, Settings *s);
Settings current_settings();
// Takes one injected I/O failure, if any is armed; NO_ERROR otherwise.
status_t take_io_failure(Side side);

struct GlobalCounters {
    std::atomic<uint64_t> tracks_created{0}, tracks_destroyed{0};
    std::atomic<uint64_t> records_created{0}, records_destroyed{0};
    std::atomic<uint64_t> writes{0}, frames_written{0}, write_errors{0}, underrun_frames{0};
    std::atomic<uint64_t> reads{0}, frames_read{0}, read_errors{0}, overrun_frames{0};
};
GlobalCounters &counters();

// <host root>/sim/audio, created on demand.
std::string sim_dir();
int next_track_id();
int next_record_id();

class Track;
class Record;
void register_track(const std::shared_ptr<Track> &t);
void register_record(const std::shared_ptr<Record> &r);

// Writes a WAV file as frames arrive; the header's sizes are brought up to
// date at every flush, so a reader always finds a valid file.
class WavWriter {
public:
    ~WavWriter();
    bool open(const std::string &path, audio_format_t format, uint32_t channels, uint32_t rate,
              uint64_t max_frames);
    void append(const void *frames, size_t count);  // frames in the stream's format
    void append_silence(uint64_t count);
    void flush();
    void close();
    const std::string &path() const { return mPath; }

private:
    void put(const uint8_t *bytes, size_t n);
    int mFd = -1;
    std::string mPath;
    audio_format_t mSrcFormat = AUDIO_FORMAT_PCM_16_BIT;
    audio_format_t mFileFormat = AUDIO_FORMAT_PCM_16_BIT;
    size_t mSrcFrameSize = 0, mFileFrameSize = 0;
    uint32_t mChannels = 0;
    uint64_t mMaxFrames = 0, mFrames = 0;
    std::vector<uint8_t> mStage;  // preallocated: no allocation while playing
    size_t mStaged = 0;
    size_t mFlushBytes = 0;  // 100 ms of audio, or the whole stage
};

// A WAV file read whole into 32-bit samples (Q0.31), for the capture source.
struct WavData {
    uint32_t channels = 0;
    uint32_t rate = 0;
    std::vector<int32_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / channels : 0; }
};
// Parses a WAV image (PCM 8/16/24/32 bits or 32-bit float). False when it is
// not one; never reads outside `bytes`.
bool parse_wav(const uint8_t *bytes, size_t size, WavData *out);
bool read_wav_file(const std::string &path, WavData *out);

// Writes `text` to `path` whole (replacing it).
void write_text_file(const std::string &path, const std::string &text);

const char *status_name(status_t status);

}  // namespace orvhost::audio::detail

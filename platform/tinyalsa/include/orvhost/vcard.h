// Control of the host's virtual sound cards, for tests and tools.
//
// Cards: 0 = the codec (device 0: playback "speaker", capture "microphones"),
// 1 = the USB gadget (device 0: capture carries what the PC plays, playback
// is what the PC records), 2 = the gadget's second configuration (as card 1).
// Every other card or device is missing.
//
// Each PCM has a far side: the PC (gadget cards) or the codec's converters.
// Its clock runs at the configured rate scaled by an offset in ppm; for a
// capture PCM it produces content (silence, a tone, a counting pattern, a WAV
// file), for a playback PCM it records what it takes from the ring into
// memory and a WAV file, with the time of each segment's first frame. The ring
// keeps what was written: where the writer fell behind, the far side plays
// the slot's old audio again (silence only where the ring never held data).
//
// The same settings can come from files under <host root>/sim/snd/ (see
// docs/host-platform.md). All state belongs to the host root: when the root
// changes, the cards start afresh. Every function here is thread-safe.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <tinyalsa/asoundlib.h>

namespace orvhost::vcard {

struct PcmId {
    unsigned card = 0;
    unsigned device = 0;
    bool capture = false;  // PCM_IN
};
inline PcmId playback_pcm(unsigned card, unsigned device = 0) { return {card, device, false}; }
inline PcmId capture_pcm(unsigned card, unsigned device = 0) { return {card, device, true}; }

// One channel of the counting pattern. The pattern counts the far side's
// frames from the moment it started (n = 0, 1, 2, ...; 32 bits). With w the
// format's valid bits (8, 16, 24 or 32): kLow gives n mod 2^w, kHigh gives
// (n >> w) mod 2^w, kConstant gives `value`; each as raw two's-complement bits.
struct CountChannel {
    enum Kind { kLow, kHigh, kConstant };
    Kind kind = kLow;
    int32_t value = 0;
};

// What the far side of a capture PCM plays.
struct Source {
    enum class Kind { kSilence, kSine, kCount, kWav };
    Kind kind = Kind::kSilence;
    double sine_hz = 1000.0;
    double sine_amplitude = 0.5;  // of full scale, every channel alike
    // Per channel, at most 8; channels beyond the list get 0. Empty: kLow,
    // kHigh, then 0 (16-bit stereo: left = low half, right = high half of n).
    std::vector<CountChannel> count_channels;
    // 16-bit PCM WAV; channel c plays file channel c mod the file's channels,
    // frame n plays file frame n (no resampling). Relative paths are taken
    // from <host root>/sim/snd/.
    std::string wav_path;
    bool wav_loop = true;  // false: once, then silence
};

// Counters per PCM; totals() adds every PCM and the opens of missing ones.
struct Counters {
    uint64_t opens = 0;              // pcm_open calls
    uint64_t open_failures = 0;      // of those, handles that were not ready
    uint64_t closes = 0;             // pcm_close calls (ready or not)
    int64_t handles_open = 0;        // handles not yet closed, ready or not: leaks show here
    uint64_t xruns = 0;              // overruns and underruns that stopped the stream
    uint64_t frames_transferred = 0; // frames moved by pcm_read / pcm_write
    uint64_t frames_lost = 0;        // capture: frames the full ring could not keep
    uint64_t underrun_frames = 0;    // playback: frames the far side played that were not written
                                     // since its last pass (stale audio, or silence)
    uint64_t transfer_errors = 0;    // reads and writes that returned an error
    uint64_t params_queries = 0;     // pcm_params_get calls
};

// A stretch of one stream as the far side saw it. Playback: frames
// [first_frame, ...) of the recording were played from start_ns on.
// Capture: the frame with counter value first_frame was the first the stream
// took, produced at start_ns. Frame first_frame + k belongs to
// start_ns + k * 1e9 / (rate * (1 + ppm / 1e6)) (CLOCK_MONOTONIC, or the
// virtual clock).
struct Segment {
    uint64_t first_frame = 0;
    int64_t start_ns = 0;
    unsigned rate = 0;
    double ppm = 0.0;
};

// Forgets settings, faults, counters (not handles_open), recordings and the far
// sides' clocks; cards become present. Open handles keep working.
void reset();

// Settings, kept until changed, reset() or a new host root. False for a
// PCM that does not exist or a bad value (`error` says why).
bool set_source(PcmId pcm, const Source &source, std::string *error = nullptr);
// The far side's clock offset: +200 = it runs fast (48009.6 frames per second
// at 48 kHz). Takes effect when the stream next starts.
bool set_clock_offset_ppm(PcmId pcm, double ppm);
// Narrows (or widens) what pcm_params_get reports and pcm_open accepts.
bool set_range(PcmId pcm, enum pcm_param param, unsigned min, unsigned max);
bool clear_ranges(PcmId pcm);
// Where the far side of a playback PCM writes its WAV file ("" = no file;
// default <host root>/sim/snd/pcmC<card>D<device>p.wav) and how many bytes it
// keeps in memory for recorded() (default 8 MiB, reserved at open).
bool set_record(PcmId pcm, const std::string &wav_path);
bool set_record_memory(PcmId pcm, size_t bytes);

// A playback PCM's far side as the USB gadget driver: it counts the periods
// it found short (frames it played that were not written since its last
// pass) and keeps the count, in decimal, in the file at `device_path` (a
// device path, mapped under the host root; "" = none). The count starts at
// 0 with every open and the file is rewritten whenever it changes.
bool set_shortfall_file(PcmId pcm, const std::string &device_path);

// Faults, armed until used.
bool fail_opens(PcmId pcm, unsigned count, int err);       // next opens fail with err
bool fail_params(PcmId pcm, unsigned count);               // next pcm_params_get give null
bool fail_transfers(PcmId pcm, unsigned count, int err);   // next reads/writes return -err
// Events for the handle open now, seen by its next transfer, wait or timestamp
// (an xrun waits until the stream runs).
bool xrun(PcmId pcm);
bool suspend(PcmId pcm);
// An absent card: opens fail with ENOENT, pcm_params_get gives null, and open
// handles of the card report ENODEV (a USB disconnect).
bool set_card_present(unsigned card, bool present);

Counters counters(PcmId pcm);
Counters totals();
// What the far side of a playback PCM recorded (the PCM's own format, byte
// for byte), up to the memory limit; frames are added as the hardware pointer
// passes them, so a live stream shows what was played by its last call.
std::vector<uint8_t> recorded(PcmId pcm);
// recorded(), handed over: the memory starts empty again (the file goes on
// untouched), so a long run can be read in pieces under a small limit.
std::vector<uint8_t> take_recorded(PcmId pcm);
std::vector<Segment> segments(PcmId pcm);
// Why the PCM's config file was last refused in part ("" when it was not).
std::string config_error(PcmId pcm);

// <host root>/sim/snd and the files in it.
std::string config_dir();
std::string config_path(PcmId pcm);        // .../pcmC1D0c.conf
std::string card_config_path(unsigned card);  // .../card1.conf
std::string timing_path(PcmId pcm);        // capture: .../pcmC1D0c.timing; playback: <wav>.timing

// The time base, shared with the audio client (orvhost/hostclock.h). Real by
// default (CLOCK_MONOTONIC). The virtual clock stands still until advanced;
// a call that blocks to a deadline moves it there at once, so a
// single-threaded test runs minutes of stream in no time. The stepped clock
// makes such a call wait until the test moves the clock past its deadline,
// for tests where several threads block on it.
void use_virtual_clock(int64_t start_ns);
void use_stepped_clock(int64_t start_ns);
void advance_clock(int64_t ns);
void use_real_clock();
int64_t clock_now_ns();

}  // namespace orvhost::vcard

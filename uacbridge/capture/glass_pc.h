// The writer of the gadget's playback PCM and its silence fill.
#pragma once

#include <stdint.h>

#include <atomic>

#include <tinyalsa/asoundlib.h>

class Audio_Device;

// Last value sampled from the gadget driver's data_insufficient counter;
// cleared when the writer opens its PCM and after each silence fill.
extern std::atomic<int32_t> glitch_counter;

// When the gadget ran short (glitch_counter at 3 or more) and the PCM gives a
// timestamp, writes min(free frames, 8 x period_size) bytes of silence.
// Called with pcm_mutex held and `pcm` open. True when it wrote.
bool dynamic_pcm_compensate(Audio_Device *device, struct pcm_config *config);

// One sample of the glitch counter; acts only for SIGALRM, the signal whose
// timer the sampling thread stands in for.
void counter_reader(int signo);

// (Re)arms the daemon's one sampling timer: the next sample comes one
// kGlitchFirst from now, later ones every kGlitchPeriod. The sampling runs on
// its own thread, never inside a signal handler.
void glitch_sampler_arm();

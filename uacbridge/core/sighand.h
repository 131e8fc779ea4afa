// SIGUSR1 ends the streaming thread that receives it. Two variants, one per
// side, so the line lands under that side's tag.
#pragma once

void sighand_tracker(int signo);   // "UAC_DEVICE.tracker": pc_glass, speaker_data_thread
void sighand_recorder(int signo);  // "UAC_DEVICE.recorder": glass_pc and its sources

// Installs `handler` for SIGUSR1 with an empty mask and no flags.
void install_sighand(void (*handler)(int));

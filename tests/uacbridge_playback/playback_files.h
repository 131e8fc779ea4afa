// The readers of what the host stand-ins leave under the root (WAVs,
// sidecars, timing, counters, the log) live in the simulator's library;
// these tests keep their names for them.
#pragma once

#include "sim_files.h"

namespace playfiles {
using namespace uacsim;
}  // namespace playfiles

// What each virtual PCM accepts: its hardware ranges, narrowed or widened by settings.
#pragma once

#include <tinyalsa/asoundlib.h>

#include "cards.h"

namespace vcard_internal {

struct Ranges {
    unsigned min[kParamCount];
    unsigned max[kParamCount];
};

// Under node->mu.
Ranges effective_ranges_l(const Node *node);
// Under node->mu: the first parameter the configuration breaks, or -1.
int config_misfit_l(const Node *node, const struct pcm_config &config);

}  // namespace vcard_internal

// The pool's hand-offs run once per block in the streaming loops: after the
// pool is made they must not allocate.
#include <gtest/gtest.h>
#include "../testing/alloc_counter.h"
#include "audio_device.h"

namespace {

TEST(PoolAllocations, HandOffsReuseTheirListNodes) {
    Audio_Device dev;
    dev.request_buffer_list(64, 8);
    struct Case {
        const char *name;
        void (*cycle)(Audio_Device &);
    };
    const Case cases[] = {
            {"free to avail to free",
             [](Audio_Device &d) {
                 d.push_avail(d.free_buffer_get());
                 d.push_free(d.buffer_get());
             }},
            // The sink's overload drop and pause drain.
            {"drop of the oldest",
             [](Audio_Device &d) {
                 d.push_avail(d.free_buffer_get());
                 d.push_avail(d.free_buffer_get());
                 d.drop_oldest(0);
             }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.cycle(dev);  // the first hand-off may park a node
        const uint64_t before = counted_allocations();
        for (int i = 0; i < 1000; ++i) c.cycle(dev);
        EXPECT_EQ(counted_allocations() - before, 0u);
        EXPECT_EQ(dev.free_count() + dev.avail_count(), 8u);
    }
}

}  // namespace

// The main of the test programs whose library threads (listeners, receivers,
// the DSP thread) run until the process is gone, as on the device. They
// leave without static destructors, which would pull the platform stand-ins'
// state from under those threads.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
}

// chmod of a device path that the platform refuses: another owner or a
// read-only mount, injected per path and root.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "orvhost/hostroot.h"
#include "orvhost/scoped_root.h"

namespace {

TEST(FsSeam, ChmodFailsWhereInjected) {
    const char *const kPath = "/mnt/uac_tmp/uacfifo";
    {
        orvhost::ScopedHostRoot root;
        ASSERT_EQ(orvhost::write_device_file(kPath, ""), 0);
        orvhost::fail_chmod(kPath, EROFS);
        errno = 0;
        EXPECT_EQ(chmod(kPath, 0666), -1);
        EXPECT_EQ(errno, EROFS);
        EXPECT_EQ(chmod("/mnt/uac_tmp", 0777), 0);  // other paths are not touched
        orvhost::fail_chmod(kPath, 0);
        EXPECT_EQ(chmod(kPath, 0640), 0);
        struct stat st;
        ASSERT_EQ(stat(kPath, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        orvhost::fail_chmod(kPath, EPERM);
    }
    // A new root starts without failures.
    orvhost::ScopedHostRoot root;
    ASSERT_EQ(orvhost::write_device_file(kPath, ""), 0);
    EXPECT_EQ(chmod(kPath, 0666), 0);
}

}  // namespace

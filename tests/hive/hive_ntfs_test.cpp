// trenlist on a SOFTWARE hive where it lives: the image's NTFS partition.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hive_trenlist.h"

namespace {

using namespace hive_trenlist;
using test_hive::Exported;

// The hive where it lives: on the image's NTFS partition, here a file system
// made by mkntfs, loop-mounted with ntfs-3g (as is, and with POSIX
// permissions kept, where the hive's mode and owner are not this process's).
class NtfsImageTest : public HiveTrenlistTest {
 protected:
  void SetUp() override {
    HiveTrenlistTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "mounting the NTFS image needs root";
    if (system("command -v mkntfs >/dev/null && command -v ntfs-3g >/dev/null") != 0) {
      GTEST_SKIP() << "mkntfs or ntfs-3g is not installed (Debian package ntfs-3g)";
    }
    image = dir.File("ntfs.img");
    mountPoint = dir.File("mnt");
    ASSERT_EQ(Shell("truncate -s 16M " + image + " && mkntfs -F -Q -q " + image + " 2>/dev/null && mkdir " + mountPoint), 0);
  }
  void TearDown() override {
    if (mounted) Shell("umount " + mountPoint);
  }
  static int Shell(const std::string& command) { return system(command.c_str()); }
  // False when this machine refuses the mount (a container without FUSE).
  bool Mount(const std::string& options) {
    mounted = Shell("ntfs-3g -o loop" + options + " " + image + " " + mountPoint + " 2>/dev/null") == 0;
    return mounted;
  }
  void Unmount() {
    ASSERT_EQ(Shell("umount " + mountPoint), 0);
    mounted = false;
  }

  std::string image, mountPoint;
  bool mounted = false;
};

TEST_F(NtfsImageTest, EnrolsAnImageOnItsNtfsPartition) {
  for (const std::string options : {"", ",permissions"}) {
    SCOPED_TRACE("mounted with -o loop" + options);
    if (!Mount(options)) GTEST_SKIP() << "this machine refuses to mount the NTFS image (ntfs-3g -o loop)";
    const std::string config = mountPoint + "/Windows/System32/config";
    ASSERT_EQ(Shell("mkdir -p " + config), 0);
    hive = config + "/SOFTWARE";
    test_hive::WriteHive(hive, Machine("", false, false));
    if (!options.empty()) {
      ASSERT_EQ(Shell("chmod 600 " + hive + " && chown 65534 " + hive), 0);
    }

    const Result first = Run();
    EXPECT_EQ(first.out, kPrerequisites + kStandardFound + kStandardCreated);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.status, 0);
    EXPECT_FALSE(FileExists(hive + ".tmp"));
    struct stat kept {};
    ASSERT_EQ(stat(hive.c_str(), &kept), 0);
    if (!options.empty()) {
      EXPECT_EQ(kept.st_mode & 07777, 0600u);
      EXPECT_EQ(kept.st_uid, 65534u);
    }
    Unmount();  // what the next boot of the image will find
    ASSERT_TRUE(Mount(options));
    EXPECT_EQ(Exported(hive), Expected("standard-edition-32-bit-windows.txt"));
    EXPECT_NE(Run().out.find("Torvo Standard is already TideRunner enabled\n"), std::string::npos);
    Unmount();
  }
}

}  // namespace

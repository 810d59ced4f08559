/*
 * Checks GetSysDiskInfo, GetSysMemInfo and RunShellCommand. The probes read kernel tables through
 * a ProcSource, so these tests point its paths at files in a temporary directory and swap in a
 * statfs callback; DiskFixture bundles both, with the callback answering from a map keyed by mount
 * point. Disk sizes are whole units of 2^20 bytes. A probe returns no value, rather than an empty
 * list, when nothing usable is found. The last disk and memory test runs against the live host.
 */
#include "utils/host_probes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "support/test_env.h"
#include "utils/log.h"

namespace {

using utils::Json;
using utils::ProcSource;
using utils::StatFsResult;

// Collects an object's keys so a test can demand the exact set of fields, with none extra.
std::set<std::string> keysOf(const Json& obj) {
  std::set<std::string> keys;
  for (const auto& [k, v] : obj.items()) keys.insert(k);
  return keys;
}

// A mountinfo line for the fixture tables.
std::string mountinfoLine(int id, const std::string& dev_id, const std::string& mountpoint,
                          const std::string& fstype, const std::string& source) {
  // Fields follow the kernel mountinfo layout: mount id, parent id, major:minor, root, mount
  // point, options, one optional field, the '-' separator, type, source and super options. The
  // mount point goes in unchanged, so callers write octal escapes such as \040 themselves.
  return std::to_string(id) + " 1 " + dev_id + " / " + mountpoint + " rw,relatime shared:1 - " +
         fstype + " " + source + " rw\n";
}

// Fixture tables plus a fake statfs answering from a map.
class DiskFixture {
 public:
  // Every kernel path is redirected into the temporary directory. The callback looks usage up at
  // call time, so tests can fill the map after construction. A mount point missing from the map
  // fails with a permission error.
  DiskFixture() {
    source.mountinfo_path = dir / "mountinfo";
    source.mounts_path = dir / "mounts";
    source.dev_dir = dir / "dev";
    source.sys_dir = dir / "sys";
    source.statfs = [this](const std::string& mountpoint, StatFsResult* out) {
      auto it = usage.find(mountpoint);
      if (it == usage.end()) {
        out->error = "permission denied";
        return false;
      }
      *out = it->second;
      return true;
    };
  }
  void WriteMountinfo(const std::string& content) {
    testenv::WriteFile(source.mountinfo_path, content);
  }

  testenv::TempDir dir;
  ProcSource source;
  std::map<std::string, StatFsResult> usage;
};

// With one-byte blocks the block count equals the byte count. Free and available equal the total,
// so nothing counts as used.
StatFsResult bytesFs(uint64_t total_bytes) {
  StatFsResult r;
  r.block_size = 1;
  r.blocks = total_bytes;
  r.blocks_free = total_bytes;
  r.blocks_available = total_bytes;
  r.inodes_total = 10;
  return r;
}

// Worked example: a 10 GiB total is 10240 units. Blocks minus free blocks is 2.5 GiB, or 2560
// used. The 7.25 GiB available gives 7424 free. UsedPercent divides used by used plus available
// (2560 / 9984 × 100, about 25.6), not by the total. The \040 in the second mount point is decoded
// to a blank before statfs is asked.
TEST(GetSysDiskInfoTest, TenGibExample) {
  DiskFixture fx;
  fx.WriteMountinfo(mountinfoLine(21, "8:1", "/data", "ext4", "/dev/sdb1") +
                    mountinfoLine(22, "8:2", "/mnt/my\\040disk", "xfs", "/dev/sdc1"));
  const uint64_t gib = 1ULL << 30;
  StatFsResult st;
  st.block_size = 4096;
  st.blocks = 10 * gib / 4096;
  st.blocks_free = st.blocks - (gib * 5 / 2) / 4096;  // 2.5 GiB used
  st.blocks_available = (gib * 29 / 4) / 4096;        // 7.25 GiB available
  st.inodes_total = 655360;
  fx.usage["/data"] = st;
  fx.usage["/mnt/my disk"] = st;

  auto list = utils::GetSysDiskInfo(fx.source);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  const Json& rec = (*list)[0];
  EXPECT_EQ(keysOf(rec),
            (std::set<std::string>{"Device", "Mountpoint", "Filesystem", "TotalSizeMB",
                                   "UsedSpaceMB", "FreeSpaceMB", "UsedPercent", "InodesTotal"}));
  EXPECT_EQ(rec["Device"], "/dev/sdb1");
  EXPECT_EQ(rec["Mountpoint"], "/data");
  EXPECT_EQ(rec["Filesystem"], "ext4");
  EXPECT_EQ(rec["TotalSizeMB"], 10240);
  EXPECT_EQ(rec["UsedSpaceMB"], 2560);
  EXPECT_EQ(rec["FreeSpaceMB"], 7424);
  EXPECT_TRUE(rec["TotalSizeMB"].is_number_integer());
  EXPECT_DOUBLE_EQ(rec["UsedPercent"].get<double>(), 2560.0 / 9984.0 * 100.0);
  EXPECT_EQ(rec["InodesTotal"], 655360);
  EXPECT_EQ((*list)[1]["Mountpoint"], "/mnt/my disk");
  EXPECT_EQ((*list)[1]["Filesystem"], "xfs");
}

TEST(GetSysDiskInfoTest, SizesRoundHalfAwayFromZeroAndZeroIsLeftOut) {
  struct Case {
    uint64_t bytes;
    int64_t want_mb;  // 0: left out of the list
  };
  // Totals round half away from zero: 1.5 units gives 2, 0.5 gives 1, 2.5 gives 3, and one byte
  // under half gives 0. A mount whose total rounds to 0 is left out, so /m2 and /m4 drop.
  const Case cases[] = {
      {1572864, 2},                // 1.5 units
      {524288, 1},                 // 0.5 units
      {524287, 0},  {2621440, 3},  // 2.5 units
      {0, 0},
  };
  DiskFixture fx;
  std::string table;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string mp = "/m" + std::to_string(i);
    table +=
        mountinfoLine(30 + static_cast<int>(i), "0:5" + std::to_string(i), mp, "tmpfs", "tmpfs");
    fx.usage[mp] = bytesFs(cases[i].bytes);
  }
  fx.WriteMountinfo(table);
  auto list = utils::GetSysDiskInfo(fx.source);
  ASSERT_TRUE(list.has_value());
  std::map<std::string, int64_t> got;
  for (const auto& rec : *list) got[rec["Mountpoint"]] = rec["TotalSizeMB"].get<int64_t>();
  std::map<std::string, int64_t> want;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].want_mb != 0) want["/m" + std::to_string(i)] = cases[i].want_mb;
  EXPECT_EQ(got, want);
  // Order follows the mount table.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]["Mountpoint"], "/m0");
  EXPECT_EQ((*list)[2]["Mountpoint"], "/m3");
}

// When every mount rounds to zero, the probe returns no value, not an empty list.
TEST(GetSysDiskInfoTest, OnlyEmptyPseudoFileSystemsGiveNoList) {
  DiskFixture fx;
  fx.WriteMountinfo(mountinfoLine(1, "0:20", "/proc", "proc", "proc") +
                    mountinfoLine(2, "0:21", "/sys", "sysfs", "sysfs"));
  fx.usage["/proc"] = bytesFs(0);
  fx.usage["/sys"] = bytesFs(0);
  EXPECT_FALSE(utils::GetSysDiskInfo(fx.source).has_value());
}

// A mount whose statfs fails is skipped and logged to standard error with a date and time prefix.
// The log names the device rather than the mount point, and the other mounts are still listed.
TEST(GetSysDiskInfoTest, UnreadableUsageIsReportedOnStandardErrorAndSkipped) {
  DiskFixture fx;
  fx.WriteMountinfo(mountinfoLine(1, "8:1", "/locked", "ext4", "/dev/sdz") +
                    mountinfoLine(2, "8:2", "/open", "ext4", "/dev/sdy"));
  fx.usage["/open"] = bytesFs(8 << 20);
  testing::internal::CaptureStderr();
  auto list = utils::GetSysDiskInfo(fx.source);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["Device"], "/dev/sdy");
  EXPECT_THAT(err, testing::MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                         "failed to get usage for /dev/sdz: permission denied\n"));
}

// Mapper names are followed through their symlink, so vg-root becomes dm-3. /dev/root is looked up
// in the sys block directory by the mount's major:minor, and the last part of that link's target
// gives sda1. Results carry the /dev prefix, not the fixture directory. A missing mapper link, or
// a major:minor with no sys entry, leaves the name as it was.
TEST(GetSysDiskInfoTest, MapperAndRootDevicesAreResolved) {
  DiskFixture fx;
  namespace fs = std::filesystem;
  fs::create_directories(fx.dir / "dev/mapper");
  testenv::WriteFile(fx.dir / "dev/dm-3", "");
  fs::create_directory_symlink("../dm-3", fx.dir / "dev/mapper/vg-root");
  fs::create_directories(fx.dir / "sys/dev/block");
  fs::create_directories(fx.dir / "sys/devices/pci0000:00/block/sda/sda1");
  fs::create_directory_symlink("../../devices/pci0000:00/block/sda/sda1",
                               fx.dir / "sys/dev/block/8:1");
  fx.WriteMountinfo(mountinfoLine(1, "254:3", "/", "ext4", "/dev/mapper/vg-root") +
                    mountinfoLine(2, "8:1", "/boot", "ext4", "/dev/root") +
                    mountinfoLine(3, "254:9", "/gone", "ext4", "/dev/mapper/missing") +
                    mountinfoLine(4, "8:9", "/other", "ext4", "/dev/root"));
  for (const char* mp : {"/", "/boot", "/gone", "/other"}) fx.usage[mp] = bytesFs(8 << 20);
  auto list = utils::GetSysDiskInfo(fx.source);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0]["Device"], "/dev/dm-3");
  EXPECT_EQ((*list)[1]["Device"], "/dev/sda1");
  EXPECT_EQ((*list)[2]["Device"], "/dev/mapper/missing");  // unresolvable: kept as named
  EXPECT_EQ((*list)[3]["Device"], "/dev/root");
}

// No mountinfo file is written here, so the probe falls back to the mounts table, whose lines give
// source, mount point, type and options. \040 is decoded there too, and the zero-sized proc mount
// is dropped.
TEST(GetSysDiskInfoTest, FallsBackToMountsAndFailsWithoutEither) {
  DiskFixture fx;
  testenv::WriteFile(fx.source.mounts_path,
                     "/dev/sda1 /srv\\040files ext4 rw,relatime 0 0\nproc /proc proc rw 0 0\n");
  fx.usage["/srv files"] = bytesFs(3 << 20);
  fx.usage["/proc"] = bytesFs(0);
  auto list = utils::GetSysDiskInfo(fx.source);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0]["Device"], "/dev/sda1");
  EXPECT_EQ((*list)[0]["Mountpoint"], "/srv files");
  EXPECT_EQ((*list)[0]["TotalSizeMB"], 3);

  // With both tables missing, the probe returns no value and logs the open error to standard
  // output. The logger and stdio are flushed before the capture ends so that buffered text is
  // caught.
  ProcSource none = fx.source;
  none.mounts_path = fx.dir / "no-mounts";
  testing::internal::CaptureStdout();
  auto missing = utils::GetSysDiskInfo(none);
  utils::LogFlush();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(missing.has_value());
  EXPECT_THAT(out, testing::HasSubstr("failed to get partitions: open " + none.mounts_path +
                                      ": no such file or directory"));
}

// Used memory is the total less free, buffers, cached and reclaimable slab: 8,000,000 − 3,200,000
// = 4,800,000 KiB, or 4687.5 units, which rounds to 4688 and is 60 percent of the total. The total
// of 7812.5 units rounds to 7813, and free at 976.6 rounds to 977.
TEST(GetSysMemInfoTest, ExampleReport) {
  testenv::TempDir dir;
  ProcSource src;
  src.meminfo_path = dir / "meminfo";
  testenv::WriteFile(src.meminfo_path,
                     "MemTotal:        8000000 kB\n"
                     "MemFree:         1000000 kB\n"
                     "MemAvailable:    5000000 kB\n"
                     "Buffers:          100000 kB\n"
                     "Cached:          2000000 kB\n"
                     "SwapCached:            0 kB\n"
                     "SReclaimable:     100000 kB\n"
                     "HugePages_Total:       0\n");
  auto rec = utils::GetSysMemInfo(src);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(keysOf(*rec),
            (std::set<std::string>{"TotalMB", "UsedMB", "FreeMB", "UsedPercent", "AvailableMB"}));
  EXPECT_EQ((*rec)["TotalMB"], 7813);
  EXPECT_EQ((*rec)["UsedMB"], 4688);
  EXPECT_EQ((*rec)["FreeMB"], 977);
  EXPECT_DOUBLE_EQ((*rec)["UsedPercent"].get<double>(), 60.0);
  EXPECT_EQ((*rec)["AvailableMB"], 4883);  // 5,000,000 KiB = 4882.8 units
  EXPECT_TRUE((*rec)["TotalMB"].is_number_integer());
}

// Without MemAvailable the probe estimates the value, taking the page cache as Active(file) plus
// Inactive(file), 800,000 KiB. No zoneinfo file exists yet at this point, so no watermark is
// subtracted.
TEST(GetSysMemInfoTest, AvailableEstimatedWhenNotReported) {
  testenv::TempDir dir;
  ProcSource src;
  src.meminfo_path = dir / "meminfo";
  src.zoneinfo_path = dir / "zoneinfo";
  testenv::WriteFile(src.meminfo_path,
                     "MemTotal:        8000000 kB\n"
                     "MemFree:         1000000 kB\n"
                     "Buffers:          100000 kB\n"
                     "Cached:          2000000 kB\n"
                     "Active(file):     500000 kB\n"
                     "Inactive(file):   300000 kB\n"
                     "SReclaimable:     100000 kB\n");
  // Without watermarks: free + page cache + reclaimable slab = 1,900,000 KiB.
  auto rec = utils::GetSysMemInfo(src);
  ASSERT_TRUE(rec.has_value());
  // 1,900,000 KiB is 1855.47 units, which rounds to 1855.
  EXPECT_EQ((*rec)["AvailableMB"], 1855);

  // Low watermarks of 4000 KiB in all: each of the three parts gives up 4000 KiB.
  long page = sysconf(_SC_PAGESIZE);
  // zoneinfo gives the low watermark in pages, so 4000 KiB is converted with the host page size
  // (1000 pages on 4096-byte pages). The estimate then becomes 996,000 + 796,000 + 96,000 KiB.
  long pages = 4000L * 1024 / page;
  testenv::WriteFile(src.zoneinfo_path,
                     "Node 0, zone   Normal\n  pages free     1\n"
                     "        min      1\n        low      " +
                         std::to_string(pages) + "\n        high     1\n");
  rec = utils::GetSysMemInfo(src);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ((*rec)["AvailableMB"], 1844);  // 1,888,000 KiB = 1843.75 units
}

// An unreadable meminfo gives no record and logs the open error to standard output, which is
// flushed before the capture ends.
TEST(GetSysMemInfoTest, UnreadableReportGivesNoRecord) {
  ProcSource src;
  src.meminfo_path = "/nonexistent/meminfo";
  testing::internal::CaptureStdout();
  auto rec = utils::GetSysMemInfo(src);
  utils::LogFlush();
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(rec.has_value());
  EXPECT_THAT(out, testing::HasSubstr("failed to get memory info: open /nonexistent/meminfo: "
                                      "no such file or directory"));
}

// Reads the real host, so it checks only plausible values: a root mount, positive sizes, and used
// memory no greater than the total.
TEST(HostProbesTest, LiveHostAnswers) {
  auto disks = utils::GetSysDiskInfo();
  ASSERT_TRUE(disks.has_value());
  bool has_root = false;
  for (const auto& rec : *disks) {
    EXPECT_GT(rec["TotalSizeMB"].get<int64_t>(), 0);
    if (rec["Mountpoint"] == "/") has_root = true;
  }
  EXPECT_TRUE(has_root);

  auto mem = utils::GetSysMemInfo();
  ASSERT_TRUE(mem.has_value());
  EXPECT_GT((*mem)["TotalMB"].get<int64_t>(), 0);
  EXPECT_GT((*mem)["AvailableMB"].get<int64_t>(), 0);
  EXPECT_LE((*mem)["UsedMB"].get<int64_t>(), (*mem)["TotalMB"].get<int64_t>());
}

// On a non-zero exit the output is dropped, and the error is "shell: " followed directly by the
// captured standard error and then the status, as in "b" followed by "exit status 3". On success,
// standard error is discarded. A death by signal names the signal, and $0 shows that the command
// runs under bash.
TEST(RunShellCommandTest, OutputAndErrorForms) {
  struct Case {
    std::string command;
    std::string want_output;
    std::string want_error;
  };
  const Case cases[] = {
      {"printf a; printf b >&2; exit 3", "", "shell: baexit status 3"},
      {"printf 'line\\n'", "line\n", ""},
      {"echo out; echo dropped >&2", "out\n", ""},
      {"kill -TERM $$", "", "shell: signal: terminated"},
      {"echo \"$0\"", "bash\n", ""},
  };
  for (const auto& c : cases) {
    auto r = utils::RunShellCommand(c.command);
    EXPECT_EQ(r.output, c.want_output) << c.command;
    EXPECT_EQ(r.error, c.want_error) << c.command;
  }
  // An unknown command ends with status 127, and its name appears in the error text.
  auto r = utils::RunShellCommand("velmora-no-such-command-xyz");
  EXPECT_EQ(r.output, "");
  EXPECT_THAT(r.error, testing::StartsWith("shell: "));
  EXPECT_THAT(r.error, testing::HasSubstr("velmora-no-such-command-xyz"));
  EXPECT_THAT(r.error, testing::EndsWith("exit status 127"));
}

}  // namespace

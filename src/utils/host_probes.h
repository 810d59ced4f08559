// Looks at the host the console runs on: mounted file systems with their
// usage, the memory totals, and a shell command's output.
//
// Sizes are in units of 2^20 bytes, rounded to the nearest whole number with
// halves away from zero; percentages are not rounded. The figures come from
// the kernel's own tables under /proc and from statfs(2); the tables' paths
// sit in ProcSource so that tests can hand in fixture files.
//
// Thread-safety: no state is kept between calls; every call reads afresh.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "utils/process_runner.h"
#include "utils/values.h"

namespace utils {

// The statfs(2) figures a disk record is built from.
struct StatFsResult {
  uint64_t block_size = 0;        // the unit of the block counts
  uint64_t blocks = 0;            // total
  uint64_t blocks_free = 0;       // free, including those kept for the superuser
  uint64_t blocks_available = 0;  // free for unprivileged users
  uint64_t inodes_total = 0;
  std::string error;  // why the query failed
};

// Where the probes read from. The defaults are the live host's.
struct ProcSource {
  std::string mountinfo_path = "/proc/1/mountinfo";
  std::string mounts_path = "/proc/1/mounts";  // used when mountinfo cannot be opened
  std::string meminfo_path = "/proc/meminfo";
  std::string zoneinfo_path = "/proc/zoneinfo";  // for the available-memory estimate
  std::string dev_dir = "/dev";                  // where "/dev/..." device names live
  std::string sys_dir = "/sys";                  // for the real device behind /dev/root
  // The usage query of one mount point; empty means statfs(2). Returns false
  // and sets result->error on failure.
  std::function<bool(const std::string& mountpoint, StatFsResult* result)> statfs;
};

// Every mounted file system of size 1 or more (after rounding), in mount-table
// order, as records {Device, Mountpoint, Filesystem, TotalSizeMB, UsedSpaceMB,
// FreeSpaceMB, UsedPercent, InodesTotal}. No list (nullopt) when the mount
// table cannot be read (logged) or when no file system qualifies.
std::optional<Json> GetSysDiskInfo();
std::optional<Json> GetSysDiskInfo(const ProcSource& source);

// {TotalMB, UsedMB, FreeMB, UsedPercent, AvailableMB}; nullopt (logged) when
// the memory report cannot be read.
std::optional<Json> GetSysMemInfo();
std::optional<Json> GetSysMemInfo(const ProcSource& source);

struct ShellResult {
  std::string output;  // standard output on success, "" on failure
  std::string error;   // "" on success
  bool ok() const { return error.empty(); }
};

// Runs `bash -c command_line` in the console's working directory and
// environment, with empty standard input and no time limit.
ShellResult RunShellCommand(const std::string& command_line);

// The failure text of a program run: "shell: " followed directly by its
// standard error, its standard output and the run's error ("exit status 3").
std::string ShellErrorText(const ProcessResult& result);

}  // namespace utils

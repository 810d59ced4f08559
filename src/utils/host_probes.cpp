/*
 * Reports the host's mounted file systems and memory, and runs shell commands. For disks, the
 * mount table is read (mountinfo first, the older mounts table if that cannot be opened). Each
 * entry's device name is resolved through /dev/mapper links or /sys/dev/block, its usage is
 * queried, and it is turned into a JSON record. For memory, the meminfo figures are parsed into
 * bytes, and available memory is estimated from zoneinfo watermarks when the kernel gives no
 * figure. Every path and the usage query come from the ProcSource passed in, so no call touches
 * state shared with another.
 */
#include "utils/host_probes.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "utils/log.h"

namespace utils {
namespace {

constexpr double kMiB = 1048576.0;

// llround sends halves away from zero, so 1572864 bytes (1.5 MiB) becomes 2.
int64_t toMiB(double bytes) {
  return static_cast<int64_t>(std::llround(bytes / kMiB));
}

// Lowers only a leading capital that is not followed by another capital, so "No such file or
// directory" becomes "no such file or directory" while a text opening with an acronym keeps its
// case.
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

bool readWholeFile(const std::string& path, std::string* content, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "open " + path + ": " + errnoText(errno);
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  *content = ss.str();
  return true;
}

// Splits on runs of whitespace; a blank line yields no fields.
std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}

// Mount tables write blanks, tabs, line feeds and backslashes as octal escapes.
std::string unescapeOctal(const std::string& s) {
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within one byte (\377 is 255); "/mnt/a\040b"
    // becomes "/mnt/a b". Any other backslash is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] <= '3' && is_octal(s[i + 1]) &&
        is_octal(s[i + 2]) && is_octal(s[i + 3])) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

struct MountEntry {
  std::string device;
  std::string mountpoint;
  std::string fstype;
  std::string dev_id;  // "major:minor"; empty when the table does not give it
};

// /proc/PID/mountinfo: ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
std::vector<MountEntry> parseMountinfo(const std::string& content) {
  std::vector<MountEntry> entries;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto f = splitFields(line);
    auto sep = std::find(f.begin(), f.end(), "-");
    // Lines without the "-" separator, with fewer than six fixed fields before it, or without
    // type, source and superblock options after it, are skipped.
    if (f.size() < 6 || sep == f.end() || sep - f.begin() < 6 || f.end() - sep < 3) continue;
    MountEntry e;
    e.dev_id = f[2];
    e.mountpoint = unescapeOctal(f[4]);
    e.fstype = *(sep + 1);
    e.device = unescapeOctal(*(sep + 2));
    entries.push_back(std::move(e));
  }
  return entries;
}

// /proc/PID/mounts: SOURCE MOUNTPOINT TYPE OPTIONS DUMP PASS
std::vector<MountEntry> parseMounts(const std::string& content) {
  std::vector<MountEntry> entries;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto f = splitFields(line);
    if (f.size() < 3) continue;
    // This format has no device number, so dev_id stays empty and resolveRootDevice falls back to
    // stat on the mount point.
    entries.push_back({unescapeOctal(f[0]), unescapeOctal(f[1]), f[2], ""});
  }
  return entries;
}

bool readMountTable(const ProcSource& src, std::vector<MountEntry>* entries, std::string* error) {
  std::string content;
  if (readWholeFile(src.mountinfo_path, &content, error)) {
    *entries = parseMountinfo(content);
    return true;
  }
  // If mounts also fails, its error replaces the mountinfo one in *error.
  if (!readWholeFile(src.mounts_path, &content, error)) return false;
  *entries = parseMounts(content);
  return true;
}

// "/dev/mapper/vg-root" names a link to the real device node ("/dev/dm-0").
std::string resolveMapperDevice(const ProcSource& src, const std::string& device) {
  // substr(4) drops "/dev", so with dev_dir "/fx/dev", "/dev/mapper/vg-root" is looked up at
  // "/fx/dev/mapper/vg-root"; an unresolvable link leaves the mapper name.
  std::string on_host = src.dev_dir + device.substr(4);  // "/dev" -> dev_dir
  char resolved[PATH_MAX];
  if (realpath(on_host.c_str(), resolved) == nullptr) return device;
  std::string path = resolved;
  char dev_real[PATH_MAX];
  // dev_dir is resolved too, so the prefix test still matches when dev_dir is itself a link;
  // "/fx/dev/dm-0" is reported as "/dev/dm-0", and a target outside it comes back as resolved.
  std::string dev_dir = realpath(src.dev_dir.c_str(), dev_real) ? dev_real : src.dev_dir;
  if (path.rfind(dev_dir + "/", 0) == 0) return "/dev" + path.substr(dev_dir.size());
  return path;
}

// "/dev/root" is the kernel's alias of the root device; the block device
// with the mount's device number names the real one.
std::string resolveRootDevice(const ProcSource& src, const MountEntry& e) {
  std::string id = e.dev_id;
  if (id.empty()) {
    struct stat st {};
    if (stat(e.mountpoint.c_str(), &st) != 0) return e.device;
    // For example, major 8 and minor 1 give "8:1".
    id = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  }
  std::string link = src.sys_dir + "/dev/block/" + id;
  char target[PATH_MAX];
  // readlink does not terminate the text, so only the n bytes returned are used.
  ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return e.device;
  std::string t(target, static_cast<size_t>(n));
  // "../../block/sda/sda1" gives "sda1". With no slash, npos + 1 wraps to 0 and the whole target
  // is kept.
  std::string base = t.substr(t.find_last_of('/') + 1);
  if (base.empty()) return e.device;
  return "/dev/" + base;
}

std::string realDevice(const ProcSource& src, const MountEntry& e) {
  if (e.device.rfind("/dev/mapper/", 0) == 0) return resolveMapperDevice(src, e.device);
  if (e.device == "/dev/root") return resolveRootDevice(src, e);
  return e.device;
}

bool liveStatfs(const std::string& mountpoint, StatFsResult* out) {
  struct statfs st {};
  if (statfs(mountpoint.c_str(), &st) != 0) {
    out->error = errnoText(errno);
    return false;
  }
  // f_frsize is the unit of the block counts; f_bsize is used only when it is zero.
  out->block_size = static_cast<uint64_t>(st.f_frsize > 0 ? st.f_frsize : st.f_bsize);
  out->blocks = st.f_blocks;
  out->blocks_free = st.f_bfree;
  out->blocks_available = st.f_bavail;
  out->inodes_total = st.f_files;
  return true;
}

// A line on standard error with the date and time in front, as a plain line
// logger writes it.
void stderrLine(const std::string& text) {
  time_t now = time(nullptr);
  struct tm tm_local {};
  localtime_r(&now, &tm_local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm_local);
  std::fprintf(stderr, "%s%s\n", stamp, text.c_str());
}

Json diskRecord(const std::string& device, const MountEntry& e, const StatFsResult& st) {
  double bsize = static_cast<double>(st.block_size);
  double total = static_cast<double>(st.blocks) * bsize;
  // min keeps the subtraction from wrapping if free exceeds total. The percentage leaves out the
  // superuser's reserve: 100 blocks, 30 free and 20 available give 70 used and 70/90, about 77.8.
  double used = static_cast<double>(st.blocks - std::min(st.blocks_free, st.blocks)) * bsize;
  double avail = static_cast<double>(st.blocks_available) * bsize;
  double percent = (used + avail) == 0 ? 0.0 : used / (used + avail) * 100.0;
  Json rec = Json::object();
  rec["Device"] = device;
  rec["Mountpoint"] = e.mountpoint;
  rec["Filesystem"] = e.fstype;
  rec["TotalSizeMB"] = toMiB(total);
  rec["UsedSpaceMB"] = toMiB(used);
  rec["FreeSpaceMB"] = toMiB(avail);
  rec["UsedPercent"] = percent;
  rec["InodesTotal"] = st.inodes_total;
  return rec;
}

// Figures of /proc/meminfo in bytes, by name.
std::map<std::string, double> parseMeminfo(const std::string& content) {
  std::map<std::string, double> values;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    auto f = splitFields(line.substr(colon + 1));
    if (f.empty()) continue;
    char* end = nullptr;
    // A "kB" value is scaled to bytes ("MemTotal: 16384 kB" gives 16777216); a figure without a
    // unit, such as a page count, is kept as it is.
    double v = std::strtod(f[0].c_str(), &end);
    if (end == f[0].c_str()) continue;
    if (f.size() > 1 && f[1] == "kB") v *= 1024;
    values[line.substr(0, colon)] = v;
  }
  return values;
}

// Sum of the zones' low watermarks in bytes; 0 when unknown.
double lowWatermarks(const ProcSource& src) {
  std::string content, error;
  if (!readWholeFile(src.zoneinfo_path, &content, &error)) return 0;
  double pages = 0;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    auto f = splitFields(line);
    // Every zone's "low" line is added up; the sum is in pages and is scaled by the page size.
    if (f.size() == 2 && f[0] == "low") pages += std::strtod(f[1].c_str(), nullptr);
  }
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The kernel's own MemAvailable estimate, for kernels that do not report it:
// free memory above the low watermarks, plus the page cache and reclaimable
// slab, each less what the kernel keeps back (half of it, at most the low
// watermark).
double estimateAvailable(const ProcSource& src, std::map<std::string, double>& m) {
  double low = lowWatermarks(src);
  double avail = m["MemFree"] - low;
  double pagecache = m["Active(file)"] + m["Inactive(file)"];
  avail += pagecache - std::min(pagecache / 2, low);
  double reclaimable = m["SReclaimable"];
  avail += reclaimable - std::min(reclaimable / 2, low);
  return std::max(avail, 0.0);
}

}  // namespace

std::optional<Json> GetSysDiskInfo() {
  return GetSysDiskInfo(ProcSource{});
}

std::optional<Json> GetSysDiskInfo(const ProcSource& source) {
  std::vector<MountEntry> entries;
  std::string error;
  if (!readMountTable(source, &entries, &error)) {
    LogError("failed to get partitions: %v", error);
    return std::nullopt;
  }
  Json list = Json::array();
  for (const auto& e : entries) {
    std::string device = realDevice(source, e);
    StatFsResult st;
    // An injected query takes precedence over the live statfs(2).
    bool ok = source.statfs ? source.statfs(e.mountpoint, &st) : liveStatfs(e.mountpoint, &st);
    if (!ok) {
      // One mount that cannot be queried is reported and skipped; the rest still go into the list.
      stderrLine("failed to get usage for " + device + ": " + st.error);
      continue;
    }
    Json rec = diskRecord(device, e, st);
    // The test is on the rounded size, so a file system under half a MiB is dropped as well.
    if (rec["TotalSizeMB"].get<int64_t>() == 0) continue;  // proc, sysfs, cgroup ...
    list.push_back(std::move(rec));
  }
  // An empty list gives nullopt like an unreadable table, but nothing is logged.
  if (list.empty()) return std::nullopt;
  return list;
}

std::optional<Json> GetSysMemInfo() {
  return GetSysMemInfo(ProcSource{});
}

std::optional<Json> GetSysMemInfo(const ProcSource& source) {
  std::string content, error;
  if (!readWholeFile(source.meminfo_path, &content, &error)) {
    LogError("failed to get memory info: %v", error);
    return std::nullopt;
  }
  auto m = parseMeminfo(content);
  double total = m["MemTotal"];
  double free = m["MemFree"];
  // Reclaimable slab counts as cache, so used is total minus free, buffers and cache, clamped at
  // 0: 1000 - 200 - 50 - 300 gives 450.
  double cached = m["Cached"] + m["SReclaimable"];
  double used = std::max(total - free - m["Buffers"] - cached, 0.0);
  // count is checked first because operator[] would insert a 0 MemAvailable.
  double available = m.count("MemAvailable") ? m["MemAvailable"] : estimateAvailable(source, m);
  Json rec = Json::object();
  rec["TotalMB"] = toMiB(total);
  rec["UsedMB"] = toMiB(used);
  rec["FreeMB"] = toMiB(free);
  // A zero or missing MemTotal gives 0 rather than a division by zero.
  rec["UsedPercent"] = total == 0 ? 0.0 : used / total * 100.0;
  rec["AvailableMB"] = toMiB(available);
  return rec;
}

std::string ShellErrorText(const ProcessResult& result) {
  // The three texts are joined without separators.
  return "shell: " + result.err + result.out + result.error;
}

ShellResult RunShellCommand(const std::string& command_line) {
  ProcessResult r = RunProcess({"bash", "-c", command_line});
  // On failure the output is dropped, so only the error text reaches the caller.
  if (!r.ok()) return {"", ShellErrorText(r)};
  return {std::move(r.out), ""};
}

}  // namespace utils

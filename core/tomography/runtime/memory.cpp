/*
 * Collects memory figures from sysconf, the resource limits, procfs and the cgroup files, and
 * turns them into a byte budget and a thread count. Each probe gives nullopt when its source has
 * no figure, so AvailableMemoryBytes can take the least of those known and fall back to the
 * physical total. ThreadReserveBytes and ThreadsThatFit deal with the other side: what one more
 * thread costs, and how many a budget holds. No figure is cached, so two calls can differ.
 */
#include "tomography/runtime/memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace pelimor {
namespace {

std::optional<std::uint64_t> MemAvailable() {
  std::ifstream meminfo("/proc/meminfo");
  std::string name;
  std::uint64_t kib = 0;
  std::string unit;
  // getline drops the unit, or an empty rest on lines without one, so that the next read starts at
  // a name.
  while (meminfo >> name >> kib) {
    std::getline(meminfo, unit);
    if (name == "MemAvailable:")
      return kib * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> ReadNumber(const char* path) {
  std::ifstream file(path);
  std::uint64_t value = 0;
  if (file >> value)
    return value;
  return std::nullopt;  // also "max"
}

std::optional<std::uint64_t> AddressSpaceLeft() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return std::nullopt;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  // If statm cannot be read, pages stays 0 and the whole limit counts as left.
  statm >> pages;
  const std::uint64_t used = pages * std::uint64_t(sysconf(_SC_PAGE_SIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

std::optional<std::uint64_t> CgroupLeft() {
  const std::optional<std::uint64_t> max = ReadNumber("/sys/fs/cgroup/memory.max");
  const std::optional<std::uint64_t> current = ReadNumber("/sys/fs/cgroup/memory.current");
  if (!max || !current)
    return std::nullopt;
  return *max > *current ? *max - *current : 0;
}

}  // namespace

std::uint64_t PhysicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0)
    return 0;
  return std::uint64_t(pages) * std::uint64_t(page_size);
}

std::uint64_t AvailableMemoryBytes() {
  std::optional<std::uint64_t> least;
  for (const std::optional<std::uint64_t> figure :
       {MemAvailable(), AddressSpaceLeft(), CgroupLeft()}) {
    if (figure)
      least = least ? std::min(*least, *figure) : *figure;
  }
  if (least)
    return std::max<std::uint64_t>(*least, 1);  // 0 means "not known"
  return PhysicalMemoryBytes();
}

std::uint64_t ThreadReserveBytes() {
  constexpr std::uint64_t kDefaultStack = std::uint64_t{8} << 20;
  constexpr std::uint64_t kMallocArena = std::uint64_t{64} << 20;
  constexpr std::uint64_t kGuard = std::uint64_t{64} << 10;
  rlimit stack{};
  const std::uint64_t stack_bytes =
      getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur > 0
          ? std::uint64_t(stack.rlim_cur)
          : kDefaultStack;
  // This asks whether a limit exists, not how much is left: an optional holding 0 still adds the
  // arena.
  return stack_bytes + kGuard + (AddressSpaceLeft() ? kMallocArena : 0);
}

int ThreadsThatFit(int wanted, std::uint64_t other_bytes, std::uint64_t per_thread,
                   std::uint64_t available) {
  if (available == 0 || wanted <= 1 || per_thread == 0)
    return std::max(wanted, 1);
  // Besides answering early, this keeps the unsigned subtraction below from wrapping.
  if (other_bytes >= available)
    return 1;
  // With 100 available, 40 for other things and 25 per thread, 60 / 25 gives 2 others, so 3
  // threads with the caller.
  const std::uint64_t others = (available - other_bytes) / per_thread;
  return static_cast<int>(std::min<std::uint64_t>(std::uint64_t(wanted), others + 1));
}

std::string MebibyteText(std::uint64_t bytes) {
  // Rounds up, so 1 byte reads as 1 MiB.
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB";
}

}  // namespace pelimor

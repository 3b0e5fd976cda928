// How much memory the machine, and this process, can still use: the figures that decide
// whether a run is refused before any work instead of ending in the out-of-memory killer.
#pragma once

#include <cstdint>
#include <string>

namespace pelimor {

// Physical memory of the machine, or 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();

// What this process can still take: the smallest of the kernel's MemAvailable, the room left
// under the address-space limit (ulimit -v, prlimit --as) and the room left in the memory
// cgroup, where each is known. 0 when none is.
std::uint64_t AvailableMemoryBytes();

// "1234 MiB", for messages.
std::string MebibyteText(std::uint64_t bytes);

}  // namespace pelimor

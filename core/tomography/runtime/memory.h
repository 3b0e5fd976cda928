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

// The address space a worker thread takes besides what it allocates: its stack, as the system
// gives it by default, and under an address-space limit a malloc arena of its own, which
// reserves 64 MiB of address space, though little of it is ever touched.
std::uint64_t ThreadReserveBytes();

// The most threads, at most wanted, whose per_thread bytes fit in available beside
// other_bytes, the calling thread being among them at no cost (other_bytes holds its share):
// wanted when available is 0 (not known), 1 when no other fits.
int ThreadsThatFit(int wanted, std::uint64_t other_bytes, std::uint64_t per_thread,
                   std::uint64_t available);

// "1234 MiB", for messages.
std::string MebibyteText(std::uint64_t bytes);

}  // namespace pelimor

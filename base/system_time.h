// Times as the system keeps them: 100-nanosecond ticks since 1601, as a FILETIME holds
// them, in one unsigned number that compares and subtracts.
#pragma once

#include <windows.h>

#include <cstdint>

namespace onefile {

/// The ticks a FILETIME holds.
inline uint64_t ticks_of(const FILETIME& time) { return uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime; }

/// The system time now, in ticks.
inline uint64_t system_time_now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ticks_of(now);
}

}  // namespace onefile

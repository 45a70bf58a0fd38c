// How the floors and the pass-through hand over to the child: as the launcher does.
#pragma once

#include <string>

namespace onefile::bench {

/// Starts `child` with inherited standard handles, waits for it and returns its exit
/// code; 1 when it cannot be started.
unsigned long run_child(const std::wstring& child);

}  // namespace onefile::bench

// Old builds clean up after themselves. With the packer's default target each build
// unpacks into a folder of its own, PARENT\NAME-ID, so every update leaves the previous
// build's folder behind. A launcher whose image carries the keep stamp records each start
// of its build as the folder's last-write time, and keeps a use mark while it runs; with a
// keep period, it removes the folders of its application's other builds (PARENT\NAME- and
// 16 hexadecimal digits, never its own) that nobody started within that period.
//
// All of it runs beside the child, on a background thread: a start pays only for the use
// mark and the thread. A removal takes the folder's unpack lock and its use mark, checks
// the mark and the age again, renames the folder to a tombstone and only then deletes the
// tombstone, touching nothing the private-cache check refuses and following no link.
// Nothing of it ever changes the run's output or exit status.
#pragma once

#include <windows.h>

#include "format/build_settings.h"

namespace onefile {

/// How long a launcher whose child has ended waits for the removal before it exits: a few
/// small folders are gone in that time, and what is left is finished at a later start.
constexpr DWORD kRemovalWaitMs = 500;

/// With a keep period (`keep_unused_days` 0 or more; kNoKeepPeriod means the target is not
/// a folder of each build's own) and a target of the form PARENT\NAME-ID: takes this
/// build's use mark, held until the launcher ends, and returns true. False for every other
/// target, which is then left alone throughout.
bool mark_build_in_use(int keep_unused_days);

/// Once the child runs, after mark_build_in_use returned true: reads the target's
/// last-write time and the application's sweep stamp, and when either is a day old or
/// more, starts the background thread. It records this start as the target's last-write
/// time and, with a keep period, removes old builds when no launcher of the application
/// went through PARENT for them within the last day.
void start_build_upkeep();

/// After the child has ended: waits for the background thread at most kRemovalWaitMs.
/// Work cut off there counts as done for the day; a launcher killed in the middle leaves
/// it to the next start.
void finish_build_upkeep();

}  // namespace onefile

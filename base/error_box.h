// The message box that shows a report's message where nobody would see it otherwise: the
// launcher's one piece of user interface. A GUI-subsystem launcher started from Explorer,
// a shortcut, the Start menu or a file association has no standard handles, and a console
// one started so gets a console of its own that closes as it ends.
//
// user32 is loaded from System32 only once a box is due, so a start that does not fail
// loads none, and the launcher imports nothing of it.
#pragma once

#include <cstddef>

namespace onefile {

/// Whether show_error_box may show a box: false (the default) keeps every report on its
/// stream alone. The top of the launcher sets it once at start, before anything can report:
/// true unless MORVIK_ONEFILE_NO_ERROR_DIALOG=1 or the build says --error-dialog never.
void set_error_box_allowed(bool allowed);

/// Shows the `bytes` bytes of UTF-8 at `message` in an error box titled with the launcher's
/// file name, and returns once the user has closed it. Returns at once, having shown
/// nothing, when boxes are not allowed, when the process's window station is not
/// interactive (a service, or a task with no desktop, where nobody could close the box),
/// or when user32 or the box cannot be had.
void show_error_box(const char* message, size_t bytes);

}  // namespace onefile

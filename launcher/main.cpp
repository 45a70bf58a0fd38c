#include <windows.h>

#include "launcher/main_sequence.h"

namespace onefile {
// The target-directory spec, a constant of each launcher build.
extern const wchar_t kTargetSpec[];
}  // namespace onefile

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return onefile::run_launcher(onefile::kTargetSpec); }

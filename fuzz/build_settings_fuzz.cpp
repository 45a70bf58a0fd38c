// The reader of the build settings, as the launcher meets the units after its spec's NUL:
// any units read without a step outside them, and settings that read well give the same
// settings again once written and read back.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "format/build_settings.h"
#include "fuzz/reading_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's units, so that the sanitizer sees any read past them.
  std::vector<uint16_t> units(size / 2);
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
  onefile::BuildSettings settings;
  onefile::SettingsRecord how =
      onefile::read_build_settings([&](size_t unit) { return units.data()[unit]; }, units.size(), settings);
  if (how != onefile::SettingsRecord::kRead) {
    if (settings.keep_unused_days != onefile::kNoKeepPeriod || settings.execution_level != onefile::ExecutionLevel::kAsInvoker ||
        settings.error_dialog != onefile::ErrorDialog::kAuto || settings.reuse_check != onefile::ReuseCheck::kContent) {
      onefile::fuzz::fail("a record that did not read left settings other than the defaults");
    }
    return 0;
  }
  if (settings.keep_unused_days < onefile::kNoKeepPeriod || settings.keep_unused_days > 0xFFFF) {
    onefile::fuzz::fail("a keep period outside what a unit holds");
  }
  std::vector<uint16_t> again(64);
  size_t written = onefile::write_build_settings(settings, [&](size_t unit, uint16_t value) { again.at(unit) = value; },
                                                 again.size());
  if (written == 0) onefile::fuzz::fail("settings that read could not be written");
  onefile::BuildSettings reread;
  if (onefile::read_build_settings([&](size_t unit) { return again.at(unit); }, written, reread) != onefile::SettingsRecord::kRead ||
      reread.keep_unused_days != settings.keep_unused_days || reread.execution_level != settings.execution_level ||
      reread.error_dialog != settings.error_dialog || reread.reuse_check != settings.reuse_check) {
    onefile::fuzz::fail("settings written from a record did not read back the same");
  }
  return 0;
}

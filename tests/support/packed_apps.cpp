/*
 * Lays out application folders around a copy of the probe program and runs the packer on them as a
 * separate process. The folder path that make_probe_app returns can be passed straight to
 * pack_app.
 */
#include "tests/support/packed_apps.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "tests/support/build_files.h"
#include "tests/support/test_bench.h"

namespace onefile::test {

std::wstring make_probe_app(const std::wstring& app, const std::wstring& main,
                            const std::vector<std::pair<std::wstring, std::string>>& files) {
  CreateDirectoryW(app.c_str(), nullptr);
  write_file(join(app, main), read_file(probe_path()));
  for (const auto& [file, content] : files) {
    // CreateDirectoryW makes one level at a time, so parents come first: a\b\c.txt makes a, then
    // a\b. For a folder that exists the call fails, which is ignored.
    for (size_t slash = file.find(L'\\'); slash != std::wstring::npos; slash = file.find(L'\\', slash + 1)) {
      CreateDirectoryW(join(app, file.substr(0, slash)).c_str(), nullptr);
    }
    write_file(join(app, file), content);
  }
  return app;
}

std::wstring pack_app(const std::wstring& app, const std::wstring& main, const std::wstring& output,
                      const std::wstring& extra) {
  RunOptions options;
  options.arguments = L"\"" + app + L"\" --main " + main + L" -o \"" + output + L"\" --quiet";
  if (!extra.empty()) options.arguments += L" " + extra;
  RunResult packing = run_program(built_file(kWindowsPacker), options);
  // EXPECT_EQ records a failure without leaving the function, so `output` is returned either way.
  EXPECT_EQ(packing.exit_code, 0u) << packing.err;
  return output;
}

}  // namespace onefile::test

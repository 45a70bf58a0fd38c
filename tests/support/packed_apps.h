// Application folders with the probe as main program, packed by the Windows onefile-pack
// as a user packs them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace onefile::test {

/// Makes the folder `app`: the probe as `main`, and text files by name, in the folders
/// their names give; returns `app`.
std::wstring make_probe_app(const std::wstring& app, const std::wstring& main,
                            const std::vector<std::pair<std::wstring, std::string>>& files);

/// Packs `app` into `output` with `--main main --quiet` and the `extra` arguments; a
/// failed pack fails the running test. Returns `output`.
std::wstring pack_app(const std::wstring& app, const std::wstring& main, const std::wstring& output,
                      const std::wstring& extra = L"");

}  // namespace onefile::test

// The application folder as the payload will carry it: which files, under which entry
// names, in which order, and what cannot be carried.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace onefile {

struct AppFile {
  std::u16string name;          // entry name: the path below the folder, "\" between parts
  std::filesystem::path source;  // where its bytes are read from
  uint64_t size = 0;
};

struct AppFolder {
  std::vector<AppFile> files;                  // the main program first, then entry order
  std::vector<std::u16string> empty_folders;  // folders with nothing in them, left out
};

/// The order of every entry after the main program: by entry name, compared as UTF-16
/// code units one by one (so "B.txt" < "a.txt" < "a\b.txt" < "ab.txt"), the same on every
/// platform and in every locale.
bool entry_order(const AppFile& left, const AppFile& right);

/// Walks `root` and returns its files with `main` (a relative path, "\" or "/" between
/// parts, letters matched without regard to ASCII case) first. Symbolic links that lead
/// to a file or folder inside `root` are carried as what they lead to, under the link's
/// name. Throws PackError naming the file for what the payload cannot carry: a name the
/// launcher or Windows refuses (entry_name_check.h), two names that differ only in ASCII
/// case, a link that leads outside `root`, to nothing, or into a loop, anything that is
/// no file or folder, and a main program that is missing or no Windows program.
AppFolder scan_app_folder(const std::filesystem::path& root, const std::string& main);

}  // namespace onefile

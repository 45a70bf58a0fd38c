/*
 * Turns an application folder on disk into a checked list of entries: files sorted by name with
 * the main program moved to the front, and empty folders apart. scan_app_folder first works out
 * the entry name the user's main program would have, then FolderWalker collects the tree, clashing
 * names are refused, and the main program is looked up in the sorted result. That lookup works
 * because both sides build names alike, as parts relative to the root joined by backslashes. A
 * problem found on the way ends the scan with a PackError.
 */
#include "packer/app_folder/app_folder.h"

#include <algorithm>
#include <map>

#include "packer/app_folder/entry_name_check.h"
#include "packer/common/whole_file.h"
#include "packer/common/pack_error.h"
#include "packer/pe/pe_image.h"
#include "packer/common/utf.h"

namespace fs = std::filesystem;

namespace onefile {
namespace {

std::string shown(const fs::path& path) { return "'" + path.u8string() + "'"; }

// Compares whole path parts, so with the root /x/app the path /x/application is outside, while the
// root itself counts as inside. Both paths must be canonical, or a ".." or a link could hide where
// they lead.
bool is_inside(const fs::path& canonical_root, const fs::path& canonical_path) {
  auto [root_end, path_end] = std::mismatch(canonical_root.begin(), canonical_root.end(), canonical_path.begin(),
                                            canonical_path.end());
  return root_end == canonical_root.end();
}

std::u16string component_name(const fs::path& file) {
#ifdef _WIN32
  return file.filename().u16string();
#else
  std::optional<std::u16string> name = utf8_to_utf16(file.filename().native());
  if (!name) throw PackError(shown(file) + ": the name is no valid UTF-8, so it has no Windows name");
  return *name;
#endif
}

class FolderWalker {
 public:
  explicit FolderWalker(const fs::path& root) : root_(fs::canonical(root)) {}

  // `prefix` is empty for the root and otherwise ends in a backslash, which is cut off again when
  // an empty folder is recorded: "sub\" becomes "sub". An empty root is recorded as ".".
  void walk(const fs::path& directory, const std::u16string& prefix) {
    chain_.push_back(fs::canonical(directory));
    // Gathered before any is visited, so the directory is closed again before the walk goes
    // deeper.
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) entries.push_back(entry);
    if (entries.empty()) folder_.empty_folders.push_back(prefix.empty() ? u"." : prefix.substr(0, prefix.size() - 1));
    for (const fs::directory_entry& entry : entries) visit(entry.path(), prefix);
    chain_.pop_back();
  }

  AppFolder take() { return std::move(folder_); }

 private:
  void visit(const fs::path& path, const std::u16string& prefix) {
    std::u16string component = component_name(path);
    if (auto problem = component_problem(component)) throw PackError(shown(path) + ": " + *problem);
    std::u16string name = prefix + component;
    if (auto problem = entry_name_problem(name)) throw PackError(shown(path) + ": " + *problem);

    // Looks at the entry itself without following it; a link would otherwise pass as the file or
    // folder it leads to and skip the checks below.
    fs::file_status status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      std::error_code error;
      fs::path target = fs::canonical(path, error);
      if (error) throw PackError(shown(path) + ": the symbolic link leads to nothing");
      if (!is_inside(root_, target)) {
        throw PackError(shown(path) + ": the symbolic link leads outside the folder, to " + shown(target));
      }
      // Only folders now being walked make a loop: a\back leading to a is refused, as a is on the
      // chain. A link to a folder beside it is walked, and its files are listed again under the
      // link's name.
      if (std::find(chain_.begin(), chain_.end(), target) != chain_.end()) {
        throw PackError(shown(path) + ": the symbolic link leads back into a folder that holds it (a loop)");
      }
      status = fs::status(target);
    }
    if (fs::is_directory(status)) {
      walk(path, name + u"\\");
    } else if (fs::is_regular_file(status)) {
      folder_.files.push_back({name, path, fs::file_size(path)});
    } else {
      throw PackError(shown(path) + ": neither a file nor a folder, so it cannot be carried");
    }
  }

  fs::path root_;
  // Canonical, so a loop that runs through several links is still recognised.
  std::vector<fs::path> chain_;  // the folders being walked, outermost first, as canonical paths
  AppFolder folder_;
};

// Names are compared whole, with folded case: "Readme.txt" and "README.TXT" clash. Must pass
// before the main program is looked up, which then can match one file at most.
void check_case_collisions(const std::vector<AppFile>& files) {
  std::map<std::u16string, const AppFile*> seen;
  for (const AppFile& file : files) {
    auto [it, added] = seen.emplace(fold_ascii_case(file.name), &file);
    if (!added) {
      throw PackError(shown(it->second->source) + " and " + shown(file.source) +
                      ": the names differ only in case, so on Windows they are one file");
    }
  }
}

// True for an empty path too, which lexically_relative gives when the two have no common base. The
// folder itself is "." and passes; it is refused later, as no file has its name.
bool leaves_folder(const fs::path& relative) { return relative.empty() || *relative.begin() == ".."; }

// Where the main program the user named lies in the folder: a path relative to it, with
// or without "./" in front, or an absolute path inside it. Throws PackError for one that
// lies outside.
fs::path main_in_folder(const fs::path& root, const std::string& main) {
  std::string text = main;
#ifndef _WIN32
  // Both packers take "\\" between parts, and no entry name holds one.
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  fs::path given = fs::u8path(text);
  fs::path folder = fs::absolute(root).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();  // written with a separator at its end
  // Worked out from the text alone, so a main program that is a link keeps the name the walker
  // lists it under.
  fs::path full = given.has_root_path() ? fs::absolute(given).lexically_normal() : (folder / given).lexically_normal();
  fs::path relative = full.lexically_relative(folder);
  if (leaves_folder(relative)) {
    // The folder or the path may be reached through links: compare where both lead.
    std::error_code error;
    fs::path real_folder = fs::canonical(root, error);
    // Accepts a path whose last parts don't exist, so a missing main program is reported as
    // missing rather than as outside.
    fs::path real_full = fs::weakly_canonical(full, error);
    if (!error) relative = real_full.lexically_relative(real_folder);
  }
  if (leaves_folder(relative)) {
    throw PackError("the main program '" + main + "' lies outside the application folder " + shown(root));
  }
  return relative;
}

std::u16string entry_name_of(const fs::path& relative) {
  std::u16string name;
  for (const fs::path& part : relative) {
    if (part == ".") continue;
    if (!name.empty()) name += u'\\';
    name += utf8_to_utf16(part.u8string()).value_or(u"");
  }
  return name;
}

// Why the main program the user named is no file of the folder, in the system's words.
[[noreturn]] void refuse_main(const fs::path& root, const fs::path& relative, const std::string& main) {
  // Only keeps is_directory from throwing: a path that can't be examined gets the second message.
  std::error_code error;
  if (fs::is_directory(root / relative, error)) {
    throw PackError("the main program '" + main + "' in the application folder " + shown(root) +
                    " is no file: " + std::make_error_code(std::errc::is_a_directory).message());
  }
  throw PackError("the main program '" + main + "' is not in the application folder " + shown(root) + ": " +
                  std::make_error_code(std::errc::no_such_file_or_directory).message());
}

void check_main_program(const AppFile& main) {
  if (!is_pe_program(read_file_head(main.source, win::kProgramSniffBytes, "main program"))) {
    throw PackError("the main program " + shown(main.source) + " is no Windows program (no PE executable header)");
  }
}

}  // namespace

// Compares UTF-16 units, independent of locale, so capitals come before small ASCII letters.
bool entry_order(const AppFile& left, const AppFile& right) { return left.name < right.name; }

AppFolder scan_app_folder(const fs::path& root, const std::string& main) {
  std::error_code error;
  fs::file_status status = fs::status(root, error);
  if (error || !fs::exists(status)) {
    // A missing folder can show in the status alone; the message below needs an error to describe.
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    throw PackError("cannot read the application folder " + shown(root) + ": " + error.message());
  }
  if (!fs::is_directory(status)) {
    throw PackError("the application folder " + shown(root) +
                    " is no folder: " + std::make_error_code(std::errc::not_a_directory).message());
  }
  // Checked first because entry_name_of turns a part it can't convert into an empty one.
  if (!utf8_to_utf16(main)) throw PackError("the main program name '" + main + "' is no valid UTF-8");
  fs::path main_relative = main_in_folder(root, main);
  std::u16string main_name = entry_name_of(main_relative);

  AppFolder folder;
  try {
    FolderWalker walker(root);
    walker.walk(root, u"");
    folder = walker.take();
  } catch (const fs::filesystem_error& failure) {
    throw PackError("cannot read " + shown(failure.path1()) + ": " + failure.code().message());
  }
  check_case_collisions(folder.files);
  std::sort(folder.files.begin(), folder.files.end(), entry_order);
  std::sort(folder.empty_folders.begin(), folder.empty_folders.end());

  auto main_file = std::find_if(folder.files.begin(), folder.files.end(), [&](const AppFile& file) {
    return fold_ascii_case(file.name) == fold_ascii_case(main_name);
  });
  if (main_file == folder.files.end()) refuse_main(root, main_relative, main);
  check_main_program(*main_file);
  // Moves the main program to the front and keeps the others in order: a, b, main, z becomes main,
  // a, b, z.
  std::rotate(folder.files.begin(), main_file, main_file + 1);
  return folder;
}

}  // namespace onefile

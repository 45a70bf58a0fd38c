// The target-directory spec the packer gives a packed program: the one asked for, checked
// against the launcher's expansion, or by default a folder of its own for each build.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace onefile {

/// How long the folder of a build that nobody starts stays, with the default target: two
/// weeks covers an application used every week or so, and its updates, which leave the
/// previous build's folder behind, then cost at most about two copies of it.
constexpr int kDefaultKeepUnusedDays = 14;

/// What would go wrong when the launcher expands `spec`, or nullopt when nothing can be
/// known to: an empty spec, an unknown or empty placeholder name, a "{" that no "}"
/// closes, or more literal text than the target directory holds.
std::optional<std::string> target_spec_problem(const std::u16string& spec);

/// Whether an elevated start of a program unpacking where `spec` names would run files
/// that its user's unelevated programs may change: a spec on {HOME}, {CACHE_DIR} or the
/// program's own folder, or one relative to the working folder. {TEMP} expands to the
/// system's temporary folder for an elevated start, and an absolute path is the author's
/// own choice.
bool elevated_start_uses_user_folder(const std::u16string& spec);

/// The default spec of one build: `root`\NAME-ID, where NAME is the base name of `main`
/// without its extension, reduced to A-Z a-z 0-9 . _ - (at most 64 of them; "app" when
/// none is left), and ID the 64-bit FNV-1a hash of the payload's bytes in 16 lower-case
/// hex digits.
std::u16string default_target_spec(const std::u16string& root, const std::string& main, std::string_view payload);

}  // namespace onefile

/*
 * Checks a target-directory spec before it is packed and builds the default one. Both checks walk
 * the spec with SpecTokenizer: target_spec_problem stops at the first problem it meets, while
 * elevated_start_uses_user_folder decides from the first token alone. The default spec depends
 * only on its arguments, so packing the same payload again under the same root and name gives the
 * same folder.
 */
#include "packer/target_folder/target_spec.h"

#include <cstdint>
#include <cstdio>

#include "format/fnv1a.h"
#include "format/path_spec_rules.h"
#include "packer/common/utf.h"

namespace onefile {
namespace {

constexpr size_t kNameCharacters = 64;

std::string quoted_name(const std::u16string& name) {
  constexpr size_t kShown = 40;
  return "{" + utf16_to_utf8(name.substr(0, kShown)) + (name.size() > kShown ? "..." : "") + "}";
}

bool safe_in_path(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = kFnv1a64OffsetBasis;
  // char may be signed; the cast feeds bytes from 0x80 up as 128 to 255.
  for (char byte : bytes) hash = fnv1a64_feed(hash, static_cast<uint8_t>(byte));
  return hash;
}

}  // namespace

bool elevated_start_uses_user_folder(const std::u16string& spec) {
  using Token = SpecToken<char16_t>;
  SpecTokenizer<char16_t> tokens(spec.data(), spec.size());
  Token first;
  if (!tokens.next(first)) return false;
  if (first.kind == Token::kPlaceholder) return first.placeholder != Placeholder::kTemp;
  // The length tests come first so that no index passes the token's end. "C:\Apps" is absolute,
  // but "C:Apps" and "\Apps" still depend on the current folder or drive and count as relative.
  bool absolute = (first.length >= 3 && first.text[1] == u':' && (first.text[2] == u'\\' || first.text[2] == u'/')) ||
                  (first.length >= 2 && first.text[0] == u'\\' && first.text[1] == u'\\');
  return !absolute;
}

std::optional<std::string> target_spec_problem(const std::u16string& spec) {
  if (spec.empty()) return "the spec is empty, which would put the files at the root of the current drive";
  using Token = SpecToken<char16_t>;
  size_t literal = 0;
  SpecTokenizer<char16_t> tokens(spec.data(), spec.size());
  for (Token token; tokens.next(token);) {
    std::string at = std::to_string(token.opened_at + 1);
    switch (token.kind) {
      case Token::kLiteral:
        literal += token.length;
        break;
      case Token::kPlaceholder:
        // Tested before the unknown names, so that "{}" gets a message of its own.
        if (token.length == 0) return "the placeholder at character " + at + " has no name";
        if (token.placeholder == Placeholder::kUnknown) {
          std::u16string name(token.text, token.length);
          return "unknown placeholder " + quoted_name(name) + "; the launcher would stop";
        }
        break;
      // The launcher drops these names silently, and the text with them.
      case Token::kRestartedName:
        return "the \"{\" at character " + at +
               " is not closed before the next \"{\"; the launcher would drop the text between them";
      case Token::kUnclosedName:
        return "the \"{\" at character " + at + " is never closed; the launcher would drop the rest of the spec";
    }
  }
  // Placeholder values are not known here, so a spec that passes can still expand to a longer
  // path.
  if (literal > kPathBufferUnits - 1) {
    return "the spec's literal text alone has " + std::to_string(literal) + " characters, more than the " +
           std::to_string(kPathBufferUnits - 1) + " of the launcher's target directory";
  }
  return std::nullopt;
}

std::u16string default_target_spec(const std::u16string& root, const std::string& main, std::string_view payload) {
  size_t base = main.find_last_of("\\/");
  std::string file = base == std::string::npos ? main : main.substr(base + 1);
  size_t dot = file.rfind('.');
  // A leading dot starts no extension: ".tool" stays whole, while "my.app.exe" becomes "my.app".
  if (dot != std::string::npos && dot > 0) file.resize(dot);
  std::u16string name;
  for (char c : file) {
    // Other characters are dropped, not replaced: "My App" gives "MyApp". The limit counts only
    // those kept.
    if (safe_in_path(c) && name.size() < kNameCharacters) name.push_back(static_cast<char16_t>(c));
  }
  if (name.empty()) name = u"app";
  // Sixteen zero-padded digits and the terminating null.
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(fnv1a64(payload)));
  std::u16string spec = root + u"\\" + name + u"-";
  for (const char* digit = id; *digit != '\0'; ++digit) spec.push_back(static_cast<char16_t>(*digit));
  return spec;
}

}  // namespace onefile

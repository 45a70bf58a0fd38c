/*
 * Finds the level attribute in a manifest's text and reads or replaces its value. Reading and
 * setting share one path: the manifest becomes markup with one char per unit, the scanner walks it
 * from '<' to '<' collecting values with their offsets, and level_values refuses a second value or
 * an unknown one. The values view the markup string, so it must outlive them. Setting refuses
 * UTF-16, where an offset counts units, not bytes.
 */
#include "packer/identity/manifest_level.h"

#include <vector>

#include "packer/pe/pe_image.h"

namespace onefile {
namespace {

constexpr std::string_view kElement = "requestedExecutionLevel";
constexpr std::string_view kAttribute = "level";
constexpr ExecutionLevel kLevels[] = {ExecutionLevel::kAsInvoker, ExecutionLevel::kHighestAvailable,
                                      ExecutionLevel::kRequireAdministrator};

// Where a level attribute's value lies in the manifest's text.
struct LevelValue {
  size_t at = 0;
  std::string_view text;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A UTF-16 manifest read as its ASCII markup: every other unit becomes '?', which no
// name or keyword holds, so offsets stay those of the units.
std::string markup_of(std::string_view manifest, bool& is_utf16) {
  // Little-endian is told by its byte order mark or, without one, by '<' followed by a zero byte;
  // big-endian by its mark alone.
  bool little = manifest.substr(0, 2) == "\xFF\xFE" || (manifest.size() >= 2 && manifest[0] == '<' && manifest[1] == '\0');
  bool big = manifest.substr(0, 2) == "\xFE\xFF";
  is_utf16 = little || big;
  if (!is_utf16) return std::string(manifest);
  std::string markup;
  // An odd last byte is dropped. The little-endian bytes 3C 00 61 00 give "<a"; a byte order mark
  // has a nonzero high byte and becomes '?'.
  for (size_t i = 0; i + 1 < manifest.size(); i += 2) {
    unsigned low = static_cast<unsigned char>(manifest[i + (big ? 1 : 0)]);
    unsigned high = static_cast<unsigned char>(manifest[i + (big ? 0 : 1)]);
    markup.push_back(high == 0 && low < 0x80 ? static_cast<char>(low) : '?');
  }
  return markup;
}

// Knows tags, quotes and the constructs to skip, but does not check nesting or decode character
// references, so a value is compared as it is spelled.
class MarkupScanner {
 public:
  explicit MarkupScanner(std::string_view text) : text_(text) {}

  // The value of every level attribute of a requestedExecutionLevel element, in order.
  std::vector<LevelValue> level_values() {
    std::vector<LevelValue> values;
    for (size_t at = text_.find('<'); at != std::string_view::npos; at = text_.find('<', at)) {
      // The order matters: "<!" also starts a comment and a CDATA section, and tried first it
      // would end "<!-- a > b -->" at the first '>'. Each branch moves `at` forward, so the loop
      // ends.
      if (skip(at, "<!--", "-->", "a comment") || skip(at, "<![CDATA[", "]]>", "a CDATA section") ||
          skip(at, "<?", "?>", "a processing instruction") || skip(at, "<!", ">", "a declaration")) {
        continue;
      }
      at = read_tag(at, values);
    }
    return values;
  }

 private:
  // Moves `at` past a construct that starts with `open`, when one starts there.
  bool skip(size_t& at, std::string_view open, std::string_view close, const char* what) {
    if (text_.compare(at, open.size(), open) != 0) return false;
    // The search starts after the opening, so the dashes of "<!-->" do not also count as the
    // closing ones.
    size_t end = text_.find(close, at + open.size());
    if (end == std::string_view::npos) throw WindowsFormatError(std::string("damaged manifest (") + what + " never ends)");
    at = end + close.size();
    return true;
  }

  size_t skip_spaces(size_t at) const {
    while (at < text_.size() && is_space(text_[at])) ++at;
    return at;
  }

  size_t name_end(size_t at) const {
    while (at < text_.size() && !is_space(text_[at]) && text_[at] != '>' && text_[at] != '/' && text_[at] != '=') ++at;
    return at;
  }

  // Reads the tag at `at` with its attributes, quotes respected; returns where it ends.
  size_t read_tag(size_t at, std::vector<LevelValue>& values) {
    size_t name_at = at + 1;
    size_t at_end = name_end(name_at);
    // In an end tag the name stops at '/' at once and is empty, so </requestedExecutionLevel> is
    // not wanted and need not have a level; its name is then passed over as an attribute without a
    // value.
    std::string_view name = text_.substr(name_at, at_end - name_at);
    if (size_t colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
    bool wanted = name == kElement;
    size_t found_before = values.size();
    at = at_end;
    for (;;) {
      at = skip_spaces(at);
      if (at >= text_.size()) throw WindowsFormatError("damaged manifest (a tag never ends)");
      if (text_[at] == '>') break;
      if (text_[at] == '/') {
        ++at;
        continue;
      }
      size_t attribute_end = name_end(at);
      std::string_view attribute = text_.substr(at, attribute_end - at);
      at = skip_spaces(attribute_end);
      if (at >= text_.size() || text_[at] != '=') continue;  // a name alone, which moved `at` on
      at = skip_spaces(at + 1);
      if (at >= text_.size() || (text_[at] != '"' && text_[at] != '\'')) {
        throw WindowsFormatError("damaged manifest (an attribute value has no quotes)");
      }
      size_t close = text_.find(text_[at], at + 1);
      if (close == std::string_view::npos) throw WindowsFormatError("damaged manifest (an attribute value never ends)");
      // With the opening quote at 10 and its partner at 20, the value starts at 11 and is 9 chars
      // long, as asInvoker is.
      if (wanted && attribute == kAttribute) values.push_back({at + 1, text_.substr(at + 1, close - at - 1)});
      at = close + 1;
    }
    // `values` gathers over the whole manifest, so the count from before this tag tells whether
    // this element gave a level.
    if (wanted && values.size() == found_before) {
      throw WindowsFormatError("damaged manifest (requestedExecutionLevel without a level)");
    }
    return at + 1;
  }

  std::string_view text_;
};

ExecutionLevel checked_level(std::string_view value) {
  for (ExecutionLevel level : kLevels) {
    if (value == execution_level_name(level)) return level;
  }
  throw WindowsFormatError("the manifest asks for the execution level '" + std::string(value) +
                           "', which Windows does not accept (asInvoker, highestAvailable or requireAdministrator)");
}

std::vector<LevelValue> level_values(const std::string& markup) {
  std::vector<LevelValue> values = MarkupScanner(markup).level_values();
  if (values.size() > 1) {
    throw WindowsFormatError("the manifest asks for an execution level " + std::to_string(values.size()) + " times");
  }
  // Checked here so that setting a level also refuses a manifest whose present value is unknown.
  for (const LevelValue& value : values) checked_level(value.text);
  return values;
}

}  // namespace

std::string_view execution_level_name(ExecutionLevel level) {
  switch (level) {
    case ExecutionLevel::kAsInvoker:
      return "asInvoker";
    case ExecutionLevel::kHighestAvailable:
      return "highestAvailable";
    case ExecutionLevel::kRequireAdministrator:
      return "requireAdministrator";
  }
  return "";
}

std::optional<ExecutionLevel> requested_execution_level(std::string_view manifest) {
  bool is_utf16 = false;
  std::string markup = markup_of(manifest, is_utf16);
  std::vector<LevelValue> values = level_values(markup);
  if (values.empty()) return std::nullopt;
  return checked_level(values.front().text);
}

std::string with_execution_level(std::string_view manifest, ExecutionLevel level) {
  bool is_utf16 = false;
  std::string markup = markup_of(manifest, is_utf16);
  if (is_utf16) {
    throw WindowsFormatError("the manifest is UTF-16; only a UTF-8 manifest can be given another execution level");
  }
  std::vector<LevelValue> values = level_values(markup);
  if (values.empty()) {
    throw WindowsFormatError("the manifest asks for no execution level (it has no requestedExecutionLevel)");
  }
  // The manifest is not UTF-16 here, so the markup is its exact copy and the offset holds in both.
  std::string changed(manifest);
  changed.replace(values.front().at, values.front().text.size(), execution_level_name(level));
  return changed;
}

}  // namespace onefile

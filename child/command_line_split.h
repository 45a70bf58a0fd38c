// Splitting a command line into its arguments as the system's CommandLineToArgvW does,
// into fixed buffers. The launcher splits its own command line with it, so that it
// needs no SHELL32; the code is a template over the UTF-16 unit type and needs nothing of
// Windows, so the fuzz target builds it on Linux too.
//
// The rules. Windows documents the backslashes, the leading white space and the empty
// line; the first argument's rule and that of two quotes inside quotes are what the
// system's own function gives (the differential test, against Wine's SHELL32):
// - The first argument: when the line starts with a quote, everything up to the next
//   quote, or to the end, and the next argument starts right after that quote; else
//   everything up to the first space or tab. Backslashes and other quotes in it are
//   literal. A line that starts with white space has an empty first argument.
// - Every later argument: space and tab outside quotes end it (a vertical tab, a line
//   feed or a carriage return do not). A quote opens or closes quoted text and is dropped,
//   except that two quotes inside quoted text give one literal quote and close it.
//   2n backslashes before a quote give n backslashes, and the quote acts as above;
//   2n + 1 give n backslashes and a literal quote; backslashes before anything else are
//   literal. White space at the end adds no argument; a quote alone there adds an empty
//   one.
// - An empty line has no argument here; the system's function then gives the program's
//   module path, which the launcher puts first anyway.
#pragma once

#include <cstddef>

namespace onefile {

/// Where a split writes: the arguments' text, each argument NUL-terminated, and a
/// pointer to each argument.
template <typename Unit>
struct SplitArguments {
  Unit* text;
  size_t text_capacity;
  const Unit** arguments;
  size_t argument_capacity;
  size_t count;
};

/// The text that a line of `length` units needs at most: an argument's text is never
/// longer than its units in the line, and the space or tab after it (or the closing quote
/// of a quoted first argument) makes room for its NUL, all but the last one's.
constexpr size_t split_text_units(size_t length) { return length + 1; }

/// The arguments that a line of `length` units holds at most: the first, then at most one
/// for every two units, an argument's first unit and the white space before it.
constexpr size_t split_argument_limit(size_t length) { return length / 2 + 1; }

namespace split_detail {

template <typename Unit>
class Writer {
 public:
  explicit Writer(SplitArguments<Unit>& out) : out_(out) { out_.count = 0; }
  bool start_argument() {
    if (out_.count == out_.argument_capacity) return false;
    out_.arguments[out_.count++] = out_.text + used_;
    return true;
  }
  bool put(Unit unit) {
    if (used_ == out_.text_capacity) return false;
    out_.text[used_++] = unit;
    return true;
  }
  bool put(Unit unit, size_t times) {
    for (size_t i = 0; i < times; ++i) {
      if (!put(unit)) return false;
    }
    return true;
  }

 private:
  SplitArguments<Unit>& out_;
  size_t used_ = 0;
};

template <typename Unit>
bool is_blank(Unit unit) {
  return unit == Unit(' ') || unit == Unit('\t');
}

}  // namespace split_detail

/// Splits the `length` units of `line` by the rules above into `out`, which holds
/// `out.count` arguments afterwards. False when the text or the pointers would not fit
/// (never with split_text_units and split_argument_limit of `length`); `out` is then
/// not to be read.
template <typename Unit>
bool split_command_line(const Unit* line, size_t length, SplitArguments<Unit>& out) {
  split_detail::Writer<Unit> writer(out);
  const Unit quote = Unit('"'), backslash = Unit('\\');
  if (length == 0) return true;
  size_t at = 0;
  if (!writer.start_argument()) return false;
  if (line[0] == quote) {
    for (at = 1; at < length && line[at] != quote; ++at) {
      if (!writer.put(line[at])) return false;
    }
    if (at < length) ++at;  // the closing quote
  } else {
    for (; at < length && !split_detail::is_blank(line[at]); ++at) {
      if (!writer.put(line[at])) return false;
    }
  }
  if (!writer.put(Unit(0))) return false;

  for (;;) {
    while (at < length && split_detail::is_blank(line[at])) ++at;
    if (at == length) return true;
    if (!writer.start_argument()) return false;
    bool quoted = false;
    while (at < length && (quoted || !split_detail::is_blank(line[at]))) {
      Unit unit = line[at];
      if (unit == backslash) {
        size_t run = 0;
        while (at + run < length && line[at + run] == backslash) ++run;
        at += run;
        bool before_quote = at < length && line[at] == quote;
        if (!writer.put(backslash, before_quote ? run / 2 : run)) return false;
        if (before_quote && run % 2 == 1) {
          if (!writer.put(quote)) return false;
          ++at;
        }
      } else if (unit == quote) {
        if (quoted && at + 1 < length && line[at + 1] == quote) {
          if (!writer.put(quote)) return false;
          at += 2;
          quoted = false;
        } else {
          quoted = !quoted;
          ++at;
        }
      } else {
        if (!writer.put(unit)) return false;
        ++at;
      }
    }
    if (!writer.put(Unit(0))) return false;
  }
}

}  // namespace onefile

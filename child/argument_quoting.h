// Quoting arguments for a command line, so that the system's splitting (and
// child/command_line_split.h) reads each back unchanged as any argument but the first.
// A template over the UTF-16 unit type that needs nothing of Windows, so the fuzz
// target builds it on Linux too.
#pragma once

#include <cstddef>

namespace onefile {

namespace quoting_detail {

// Space, tab, line feed, vertical tab and the double quote; a carriage return alone
// splits nothing, so it needs no quotes.
template <typename Unit>
bool needs_quotes(Unit unit) {
  return unit == Unit(' ') || unit == Unit('\t') || unit == Unit('\n') || unit == Unit('\v') || unit == Unit('"');
}

}  // namespace quoting_detail

/// Hands the NUL-terminated `argument`, quoted where the splitting needs it, to
/// `append(unit)` unit by unit: as it is when it is not empty and holds nothing that
/// splits or quotes, else in quotes. Backslashes are literal unless a quote follows
/// them: before a quote, and before the closing quote, each one is doubled.
template <typename Unit, typename Append>
void append_quoted_argument(const Unit* argument, Append&& append) {
  const Unit quote = Unit('"'), backslash = Unit('\\');
  bool plain = *argument != Unit(0);
  for (const Unit* at = argument; plain && *at != Unit(0); ++at) plain = !quoting_detail::needs_quotes(*at);
  if (plain) {
    for (const Unit* at = argument; *at != Unit(0); ++at) append(*at);
    return;
  }
  append(quote);
  for (const Unit* at = argument;;) {
    size_t backslashes = 0;
    while (at[backslashes] == backslash) ++backslashes;
    Unit next = at[backslashes];
    size_t written = next == Unit(0) || next == quote ? 2 * backslashes : backslashes;
    for (size_t i = 0; i < written; ++i) append(backslash);
    if (next == Unit(0)) break;
    if (next == quote) append(backslash);
    append(next);
    at += backslashes + 1;
  }
  append(quote);
}

/// Hands a command line to `append(unit)`: `first`, then the `count` arguments but the
/// first, each quoted by append_quoted_argument, one space before each.
template <typename Unit, typename Append>
void append_command_line(const Unit* first, const Unit* const* arguments, size_t count, Append&& append) {
  append_quoted_argument(first, append);
  for (size_t i = 1; i < count; ++i) {
    append(Unit(' '));
    append_quoted_argument(arguments[i], append);
  }
}

}  // namespace onefile

// Filling fixed buffers: a result that would not fit is never truncated, the run makes
// the abnormal stop instead.
#pragma once

#include <cstddef>

namespace onefile {

/// A NUL-terminated UTF-16 text in a fixed buffer of `capacity` units, NUL included.
struct WideBuffer {
  wchar_t* units;
  size_t capacity;
  size_t length;
};

/// Empties the buffer and returns its view.
WideBuffer empty_buffer(wchar_t* units, size_t capacity);

/// Appends `count` units, or one unit, or a NUL-terminated text; stops abnormally when
/// the text and the NUL after it do not fit.
void bounded_append(WideBuffer& buffer, const wchar_t* text, size_t count);
void bounded_append(WideBuffer& buffer, wchar_t unit);
void bounded_append(WideBuffer& buffer, const wchar_t* text);

/// Empties the buffer, then appends the text.
void bounded_copy(wchar_t* units, size_t capacity, const wchar_t* text);

}  // namespace onefile

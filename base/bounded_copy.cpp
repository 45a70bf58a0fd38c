/*
 * Each append ends in the counted overload, whose check keeps `length` below `capacity`, so the
 * NUL has room.
 */
#include "base/bounded_copy.h"

#include <cwchar>

#include "base/report.h"

namespace onefile {

WideBuffer empty_buffer(wchar_t* units, size_t capacity) {
  units[0] = L'\0';
  return WideBuffer{units, capacity, 0};
}

void bounded_append(WideBuffer& buffer, const wchar_t* text, size_t count) {
  // With capacity 8 and length 5, a count of 2 fits, while 3 stops: the last unit belongs to the
  // NUL.
  if (count >= buffer.capacity - buffer.length) abnormal_stop();
  wmemcpy(buffer.units + buffer.length, text, count);
  buffer.length += count;
  buffer.units[buffer.length] = L'\0';
}

void bounded_append(WideBuffer& buffer, wchar_t unit) { bounded_append(buffer, &unit, 1); }

void bounded_append(WideBuffer& buffer, const wchar_t* text) { bounded_append(buffer, text, wcslen(text)); }

void bounded_copy(wchar_t* units, size_t capacity, const wchar_t* text) {
  WideBuffer buffer = empty_buffer(units, capacity);
  bounded_append(buffer, text);
}

}  // namespace onefile

// The one hash: the reference values of 64-bit FNV-1a over bytes, and whole UTF-16 units
// fed as one step each, which is how the unpack lock's names are made.
#include "format/fnv1a.h"

#include <gtest/gtest.h>

#include <string>

namespace onefile {
namespace {

uint64_t hash_of(const std::u16string& units) {
  uint64_t hash = kFnv1a64OffsetBasis;
  for (char16_t unit : units) hash = fnv1a64_feed(hash, unit);
  return hash;
}

TEST(Fnv1a64, GivesTheReferenceValuesAndFeedsAUtf16UnitWhole) {
  const struct {
    std::u16string units;
    uint64_t hash;
  } rows[] = {
      {u"", 0xcbf29ce484222325},
      {u"a", 0xaf63dc4c8601ec8c},
      {u"foobar", 0x85944171f73967e8},
      // U+0142 in one step; its two bytes 42 01 would give 0x0912d307b5a9fecc.
      {u"\u0142", 0xaf62ff4c86007505},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.units));
    EXPECT_EQ(hash_of(row.units), row.hash);
  }
}

}  // namespace
}  // namespace onefile

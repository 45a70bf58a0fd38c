// The target spec record that onefile-pack needs in a stub, for the seed program that the
// packer packs. Short: the packer takes the capacity from the record itself.
#include "format/target_spec_record.h"

namespace {

constexpr uint32_t kSeedTargetSpecUnits = 64;

struct SeedTargetSpecRecord {
  char magic[onefile::kTargetSpecMagicBytes];
  uint32_t capacity;
  char16_t text[kSeedTargetSpecUnits];
};

__attribute__((used)) const SeedTargetSpecRecord seed_target_spec_record = {ONEFILE_TARGET_SPEC_MAGIC, kSeedTargetSpecUnits,
                                                                 u"{TEMP}\\.onefile_cache"};

}  // namespace

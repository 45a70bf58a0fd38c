// Where a packed executable carries its payload and the payload's entry index, as the PE
// resource writer names them.
#pragma once

#include "format/entry_index.h"
#include "packer/pe/resource_tree.h"
#include "format/payload_format.h"

namespace onefile {

/// RT_RCDATA 27 in the neutral language.
constexpr ResourceKey kPayloadResourceKey{kPayloadResourceType, kPayloadResourceId, win::kNeutralLanguage};

/// RT_RCDATA 28 in the neutral language.
constexpr ResourceKey kEntryIndexResourceKey{kPayloadResourceType, kEntryIndexResourceId, win::kNeutralLanguage};

}  // namespace onefile

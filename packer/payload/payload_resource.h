// Where a packed executable carries its payload, as the PE resource writer names it.
#pragma once

#include "packer/pe/resource_tree.h"
#include "payload/payload_format.h"

namespace onefile {

/// RT_RCDATA 27 in the neutral language.
constexpr ResourceKey kPayloadResourceKey{kPayloadResourceType, kPayloadResourceId, win::kNeutralLanguage};

}  // namespace onefile

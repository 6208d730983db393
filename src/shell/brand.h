// The product's names and version (kept in core, which the command line shares).
#pragma once

#include "core/brand.h"

namespace kelvaro::shell {

using core::BRAND;
using core::BRAND_EN;
using core::VERSION;

}  // namespace kelvaro::shell

// The automatic search's parameters as the settings record holds them.
#pragma once

#include "Options.h"
#include "SearchTypes.h"

// The search detector settings of `options`; the local-maximum window is always 31 (the stored
// value is kept for the settings file only). Out-of-range values are left to the search's clamp.
CSurfSearchParams SearchParamsOf(const COptions& options);

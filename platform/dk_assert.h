// DK_ASSERT for the layers above host/: its definition lives in the lowest
// layer (host/dk_assert.h), so that host/ checks its own invariants too.
#pragma once
#include "host/dk_assert.h"

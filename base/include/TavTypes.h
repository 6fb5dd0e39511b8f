// Basic types shared by every deliverable.
#pragma once

// Result of most operations: 0 success, any other value failure (the code returns 1).
using enumOK = int;
inline constexpr enumOK TAV_SUCCESS = 0;
inline constexpr enumOK TAV_FAILURE = 1;

// "Shell open": the desktop's handler for a file, started as `xdg-open FILE`
// from an argument vector. The result follows these codes:
// above 32 success, 2 file not found, 31 no associated handler.
#pragma once

#include <string>

inline constexpr int TAV_SHELL_OK = 33;
inline constexpr int TAV_SHELL_FILE_NOT_FOUND = 2;
inline constexpr int TAV_SHELL_NO_ASSOCIATION = 31;

int TavShellOpen(const std::string& path);

// The message-view text for a shell result of 32 or below.
std::string TavShellOpenErrorText(int result);

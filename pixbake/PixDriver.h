// The bitmap compiler's command line and driver.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Runs one compilation with args[0] the program path; returns the exit status.
int PixMain(const std::vector<std::string>& args, FILE* out, FILE* err);

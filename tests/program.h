// Runs a program outside the sandbox, for the checks of what ships.
#pragma once

#include <string>
#include <vector>

// Runs argv (argv[0] looked up in PATH) with extra environment entries;
// returns its exit status (-1 when it could not run or was killed) and what
// it wrote to standard output and error, together.
int runProgram(const std::vector<std::string>& argv, std::string* output,
               const std::vector<std::string>& environment = {});

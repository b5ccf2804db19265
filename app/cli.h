#pragma once

#include "app/options.h"
#include "run/run.h"

#include <cstdint>
#include <string>
#include <vector>

/// gorblet as a command-line tool: reads the options in `args` (the
/// program's name left out), runs, and returns the exit status: 0 when the
/// output was written, 1 when the run failed, 2 for a usage error. Errors
/// are one line on standard error; nothing waits for a key.
int command_line(const std::vector<std::string>& args);

/// The run the command line makes of `options` with `seed`: the streaming
/// engine, every setting as the options give it.
Request request_of(const Options& options, std::uint32_t seed);

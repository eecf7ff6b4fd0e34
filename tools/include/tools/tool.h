// SPDX-License-Identifier: MIT
// The ostrel tool as a library: everything but the process entry point, so
// tests link the same code the command runs.
#ifndef OSTREL_TOOLS_TOOL_H
#define OSTREL_TOOLS_TOOL_H

namespace ostrel::tool {

// Runs the command line `argv` on the process's standard streams and returns
// the exit status: 0 all records done, 1 some records failed, 2 a usage, key
// or I/O error.
int runTool(int argc, char** argv);

}  // namespace ostrel::tool

#endif

// SPDX-License-Identifier: MIT
// ostrel: bulk tokenizing on the command line.
#include "tools/tool.h"

int main(int argc, char** argv) {
    return ostrel::tool::runTool(argc, argv);
}

/*
 * Hands out kProjectVersion, which --version prints after the program's name.
 */
#include "cli/Program.h"
#include "cli/ProjectVersion.h"

namespace cli {

const char* ProjectVersion() { return kProjectVersion; }

}  // namespace cli

// The login server named on a robot program's command line: HOST[:PORT],
// read as every program reads a server's address (cli/HostPort.h).
#pragma once

#include "cli/HostPort.h"

namespace app {

using ServerAddress = cli::HostPort;

}  // namespace app

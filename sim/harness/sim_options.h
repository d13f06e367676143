// Command-line set-up of the simulated machine for korvel-sim-*.
#pragma once

#include <string>

namespace sim {

// Sets up TheMachine() from the options. defaultModel names the drive model of
// this build ("kt72m" or "rq35vw41"). Returns false with a message in error;
// sets *help when --help was given.
bool ConfigureMachine(int argc, char** argv, const std::string& defaultModel, bool* help,
                      std::string* error);

std::string HarnessUsage(void);

}  // namespace sim

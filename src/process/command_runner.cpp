// CommandRunner is an interface with no code of its own: PosixCommandRunner runs real
// programs and tests script their own fakes. Compiling the header here on its own keeps it
// self-contained.
#include "process/command_runner.h"

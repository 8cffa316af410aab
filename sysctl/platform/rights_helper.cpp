// Started by a run through sudo, as root: serves that run alone, over its
// standard input and output, until the run's end of them closes.
#include <unistd.h>

#include "platform/rights_broker.h"

int main() { return serveRights(STDIN_FILENO); }

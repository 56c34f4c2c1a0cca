// Entry point of the daemon.
#include "service/ovkelsrv.h"

int main() { return RunDaemon(); }

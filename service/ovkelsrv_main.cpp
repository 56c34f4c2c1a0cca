// Entry point of the daemon.
#include "service/ovkelsrv.h"

int main(int argc, char** argv) { return ov::RunServer(argc, argv); }

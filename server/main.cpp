// zubserve: the console server forwarder, serving one session in server mode.
#include "server/frontend.h"

int main(int argc, char** argv) { return zub::zubserve_main(argc, argv); }

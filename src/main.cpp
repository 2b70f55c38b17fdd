/*
 * Hands the whole command line to start_host, which never returns.
 */
#include "lib/start_host.hpp"

int main(int argc, char** argv) { tallowby::start_host(argc, argv); }

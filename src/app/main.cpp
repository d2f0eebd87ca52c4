/*
 * Passes the command line to runVelmora; if that returns, the exit status is 0.
 */
#include "app/startup.hpp"

int main(int argc, char** argv) { velmora::runVelmora(argc, argv); }

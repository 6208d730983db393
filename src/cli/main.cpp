/*
 * Hands the command line to the cli code and returns its status.
 */
#include "cli/cli.h"

int main(int argc, char** argv) { return kelvaro::cli::run(argc, argv); }

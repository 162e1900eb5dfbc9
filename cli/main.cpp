// tessarel: the command line of KVO Tessarel, for backups that the system's
// scheduler starts. See cli_main.hpp.
#include "cli_main.hpp"

int main(int argc, char** argv) { return tessarel_cli::cli_main(argc, argv); }

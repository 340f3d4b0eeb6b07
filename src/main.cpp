// The process entry: everything happens in the shell's run().
#include "shell/run.h"

int main(int argc, char** argv) { zamrel::run(argc, argv); }

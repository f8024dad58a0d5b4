// orrelin: the command-line front-end of the Orrelin restore service.
#include "cli/run.h"

int main(int argc, char** argv) { return orrelin::cli::runFrontEnd(argc, argv); }

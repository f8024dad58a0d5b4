// The whole of `orrelin`: reads the command line, starts the service beside it (or attaches
// to a running one), runs the command, ends the service, and returns the exit status.
#ifndef ORRELIN_CLI_RUN_H_
#define ORRELIN_CLI_RUN_H_

namespace orrelin::cli {

int runFrontEnd(int argc, char** argv);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_RUN_H_

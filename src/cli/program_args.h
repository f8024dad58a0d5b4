// The program's arguments as UTF-8 text, whatever the platform's code page. Per platform:
// program_args_posix.cpp (the bytes of argv), program_args_win.cpp (the UTF-16 command line).
#ifndef ORRELIN_CLI_PROGRAM_ARGS_H_
#define ORRELIN_CLI_PROGRAM_ARGS_H_

#include <string>
#include <vector>

namespace orrelin::cli {

// The arguments after the program's name.
std::vector<std::string> programArguments(int argc, char** argv);

}  // namespace orrelin::cli

#endif  // ORRELIN_CLI_PROGRAM_ARGS_H_

#pragma once

// The program's entry: creates the windows in their order, runs the message
// loop and runs the exit steps when it ends.
int runProgram(int argc, char** argv);

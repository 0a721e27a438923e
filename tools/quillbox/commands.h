// The quillbox subcommands. Each takes the arguments after its own name and returns the
// process exit code.
#pragma once

int RunPackCommand(int argc, char** argv);
int RunListCommand(int argc, char** argv);
int RunTestCommand(int argc, char** argv);
int RunExtractCommand(int argc, char** argv);

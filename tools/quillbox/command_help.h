// The help texts of the quillbox commands (command_help.cpp), one per command, printed by
// --help, and the one usage line that follows a usage error.
#pragma once
#include <stdio.h>

// "usage: SYNOPSIS", a blank line and the command's description and options.
void PrintCommandHelp(const char* command, FILE* to);
// "usage: SYNOPSIS (see quillbox COMMAND --help)", one line, after a usage error.
void PrintUsageLine(const char* command, FILE* to);
// The program's own help: every command's synopsis.
void PrintOverview(FILE* to);

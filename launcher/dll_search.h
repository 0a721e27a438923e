// Keeps the program from loading DLLs out of its own folder (packages run from download folders).
#pragma once

// Restricts the DLL search to System32 where the system has SetDefaultDllDirectories, and
// takes the current folder out of the search with SetDllDirectoryA("").
void RestrictDllSearch();

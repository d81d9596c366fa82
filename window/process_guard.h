#pragma once

// What the process guards itself against, first thing at start, before any library of ours or
// Qt's runs: one source per system says how (process_guard_posix.cpp, process_guard_windows.cpp).
// The private key the process holds reaches no crash dump and no other process of the user's,
// and no library from the working folder or from PATH is loaded into it by name.
void guard_process();

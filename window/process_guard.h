#pragma once

// What the process guards itself against, as the first call in main, before the application, the
// window or any key exists: one source per system says how (process_guard_linux.cpp,
// process_guard_windows.cpp). The libraries' static initialisers have run by then; they hold no
// key. On Linux the process leaves no core file and its memory is closed to the user's other
// processes. On Windows a crash report carries no heap, and no library from the working folder or
// from PATH is loaded by name; a dump that an administrator takes with a tool is not covered, nor
// is another process of the user's that opens this one.
void guard_process();

#pragma once

// What the process guards itself against, as the first call in main, before the application, the
// window or any key exists: one source per system says how (process_guard_linux.cpp,
// process_guard_windows.cpp). The libraries' static initialisers have run by then; they hold no
// key. On Linux the process leaves no core file and its memory is closed to the user's other
// processes. On Windows a crash report carries no heap, and no library from the working folder or
// from PATH is loaded by name, and the user's other processes may see and end the process but
// neither read its memory nor open its threads for more than a wait; a dump that an
// administrator takes with a tool is not covered.
void guard_process();

// On Windows a thread's context is a way into the process's memory: guard_process closes the
// threads it finds, and every thread started after it (by Qt, by Windows) closes itself as it
// starts, from the loader's thread callback. This closes, before each key is made, any thread that
// started without that callback (a thread may be made to skip it). Nothing to do on Linux, where a
// thread is no object of its own to open.
void guard_threads();

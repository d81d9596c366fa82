#pragma once

#include <exception>

// Says that the key folder could not be prepared. There is no box for that: one line goes to
// standard error, and a desktop notification to the user, who may have started the program from
// a menu and so has no terminal to read. No notification service: the line alone.
void report_folder_failure(const std::exception &failure);

#pragma once

#include <QMainWindow>
#include <memory>

// Qt's own texts (the names of actions that a screen reader reads, for one) in the desktop's
// language, where Qt has a translation for it. Call once the application exists.
void install_qt_translations();

// The tool's only window: a heading and `generate_button`, which runs generate_keys on each press.
std::unique_ptr<QMainWindow> make_main_window();

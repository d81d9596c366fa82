#pragma once

#include <memory>

class QWidget;

// The tool's only window: a heading and `generate_button`, which runs generate_keys on each press.
std::unique_ptr<QWidget> make_main_window();

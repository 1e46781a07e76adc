#pragma once
// What the running instance does when the program is launched again: one line on standard
// error and the single-instance event. The window is left as it is.
#include <string>

#include "shell/shell.hpp"

namespace app {

// "Single instance triggered with args: [\"/usr/bin/pixmint\", \"--x\"], cwd: /tmp"
std::string second_launch_line(const shell::Payload& payload);

void on_second_launch(const shell::Payload& payload, shell::EventSink& events);

}  // namespace app

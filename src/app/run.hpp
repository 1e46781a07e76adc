#pragma once
// Program entry: the command-line words run the command-line front; anything else opens the window.

namespace app {

int main_entry(int argc, char** argv);

}  // namespace app

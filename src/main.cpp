/*
 * Passes the arguments to app::main_entry and returns its result as exit status.
 */
#include "app/run.hpp"

int main(int argc, char** argv) { return app::main_entry(argc, argv); }

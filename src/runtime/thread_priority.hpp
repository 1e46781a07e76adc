#pragma once
// Compressions yield to the window: with background priority on, the threads that run them
// (the blocking pool and the data-parallel pool) take a lower scheduling priority, so that the
// window, the web view and the bridge stay quick while every core is busy encoding. Nothing is
// slower when the machine is otherwise idle. Off by default (the command line runs at full
// priority); the window turns it on before the first compression.
namespace runtime {

void set_background_priority(bool on);

// Called by a pool thread when it starts work: lowers its own priority once, if asked for.
void apply_background_priority();

}  // namespace runtime

#pragma once
// Whether informational diagnostic lines are written: start-up figures, completion lines
// ("✓ ..."), the statistics writer's progress. On by default, so the window logs as it
// always has; the command line turns them off unless asked for, so that its standard
// output carries only results. Warnings and errors are written either way.
namespace diagnostics {

void set_informational(bool on);
bool informational();

}  // namespace diagnostics

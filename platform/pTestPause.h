#pragma once
// Pauses at named steps of a run, for the tests that must be sure of an
// interleaving between the program and another process (a folder swapped
// for a link the moment it is made, a second run started while the first
// writes its file): a pause, not a sleep, makes the order certain. Only a
// build with the tests reads VANTOREL_TEST_PAUSE, once, the first time a
// step is passed (so it is set before the process starts); elsewhere a pause
// is nothing.
#include <string>

namespace vt::platform {

// Where VANTOREL_TEST_PAUSE is "STEP:PREFIX" or "STEP=DETAIL:PREFIX", the
// first time the process reaches that step (with that detail): opens the
// FIFO PREFIX.reached for writing, which the test opens to learn that the
// step is reached, writes the step and its detail there, and then waits
// until the test has opened the FIFO PREFIX.go for writing and closed it.
// Several steps, each with FIFOs of its own, are separated by ";" (two
// threads held at once: the writer at a file, the reader as it waits for
// the writer).
void PauseAt(const char* step, const std::string& detail = {});
// Whether a pause at `step` (with any detail) may still come: a caller that
// passes a step very often builds its detail only then.
bool PauseWanted(const char* step);

// Where VANTOREL_TEST_SHUFFLE is a number, a seed, the calling thread goes
// on at once, yields, or waits some microseconds, drawn anew at each call
// from that seed: the tests shuffle the timing of threads that meet (the
// ASPI-style layer's, which completes the program's commands) to show that
// a result does not depend on it. Only a build with the tests reads it;
// elsewhere it is nothing.
void ShuffleTiming();

}  // namespace vt::platform

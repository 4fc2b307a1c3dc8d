#pragma once
// The program: its start-up, and the composition root that makes its features.
namespace zel {

// Runs the application; returns only when it ends, with the process exit status.
int run();

}  // namespace zel

// The runner program: a long-running console agent. Everything it does is in internal/runner
// (entry.h); this file only hands over the command line.
#include <string>
#include <vector>

#include "internal/runner/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  return vantorra::runner::RunnerMain(args);
}

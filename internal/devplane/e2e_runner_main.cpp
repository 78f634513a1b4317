// Test-only: the runner program exactly as cmd/runner builds it, except that its local relay
// listens on a free port of 127.0.0.1 (the address it logs), so that an end-to-end test never
// takes the product's fixed relay port from another runner on the machine.
#include <string>
#include <vector>

#include "internal/runner/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  return vantorra::runner::RunnerMain(args, {.relay = {.address = "127.0.0.1:0"}});
}

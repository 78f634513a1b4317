// The development control plane: the runner API and a status page on 127.0.0.1 over a SQLite
// file, for development, demos and end-to-end tests only. Everything it does is in
// internal/devplane (entry.h); this file only hands over the command line.
#include <string>
#include <vector>

#include "internal/devplane/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  return vantorra::devplane::DevplaneMain(args);
}

// The development browser bridge: the bridge API on 127.0.0.1 backed by headless Chromium and a
// local sites folder, for development and tests only. Everything it does is in
// internal/devbridge (entry.h); this file only hands over the command line.
#include <string>
#include <vector>

#include "internal/devbridge/entry.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  return vantorra::devbridge::DevbridgeMain(args);
}

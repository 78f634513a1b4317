// The workbench program: the local control panel for the runner. Everything it does is in
// internal/workbench (entry.h); this file hands over the command line and plugs in the page.
#include <string>
#include <vector>

#include "internal/workbench/entry.h"
#include "internal/workbench/gui_handler.h"

int main(int argc, char** argv) {
  namespace workbench = vantorra::workbench;
  std::vector<std::string> args(argc > 0 ? argv + 1 : argv, argv + argc);
  return workbench::WorkbenchMain(args, {.gui_handler = workbench::PageHandler});
}

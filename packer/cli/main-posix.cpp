// onefile-pack on Linux: arguments and file names are UTF-8, and the packer finds its own
// folder (where the default stub lies) from Linux's /proc/self/exe.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "packer/cli/cli.h"

int main(int argc, char** argv) {
  onefile::Invocation invocation;
  invocation.arguments.assign(argv + 1, argv + argc);
  std::error_code error;
  invocation.own_directory = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  invocation.error_is_terminal = isatty(STDERR_FILENO) != 0;
  invocation.cores = std::max(1u, std::thread::hardware_concurrency());
  return onefile::run_cli(invocation, std::cout, std::cerr);
}

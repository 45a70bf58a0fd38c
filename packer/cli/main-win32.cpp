// onefile-pack on Windows: the wide command line is turned into UTF-8 for the parser, and
// the console is told to show UTF-8.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

#include "packer/cli/cli.h"

namespace {

std::string utf8(const wchar_t* text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes > 0 ? bytes - 1 : 0, '\0');
  if (bytes > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  SetConsoleOutputCP(CP_UTF8);
  // The C runtime buffers a redirected stderr fully; warnings and errors must come out
  // in order with the rest.
  setvbuf(stderr, nullptr, _IONBF, 0);
  onefile::Invocation invocation;
  for (int i = 1; i < argc; ++i) invocation.arguments.push_back(utf8(argv[i]));
  std::wstring module(32768, L'\0');
  module.resize(GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size())));
  invocation.own_directory = std::filesystem::path(module).parent_path();
  invocation.error_is_terminal = _isatty(_fileno(stderr)) != 0;
  invocation.cores = std::max(1u, std::thread::hardware_concurrency());
  int status = onefile::run_cli(invocation, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return status;
}

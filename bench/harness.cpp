// The benchmark harness: runs a launcher and its floor program in alternation under the
// same conditions, and prints markdown table rows with medians, minima and maxima.
//
//   bench-harness warm   --label L [--runs N] [--baseline B] --work DIR LAUNCHER FLOOR_WARM
//   bench-harness cold   --label L [--runs N] [--baseline B] --work DIR LAUNCHER FLOOR_COLD
//   bench-harness start  --label L [--runs N] [--batches K] [--baseline B] --work DIR LAUNCHER PASSTHROUGH FLOOR_WARM
//   bench-harness tax    --label L [--runs N] [--baseline B] --work DIR LAUNCHER PASSTHROUGH
//   bench-harness memory --label L [--runs N] --work DIR [--cold] PROGRAM [ARGUMENTS...]
//   bench-harness page-cost
//
// Every program runs with TEMP and TMP set to DIR\temp, so the launcher's target
// directory is DIR\temp\.onefile_cache, and with its standard handles on NUL. A baseline
// B is another launcher with the same payload (an earlier build, say): it takes its turn
// in the same alternation and gets a row of its own against the same floor.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// How often a start that Wine failed with ERROR_INTERNAL_ERROR is tried, and how far apart.
constexpr int kStartAttempts = 5;
constexpr DWORD kStartRetryPauseMs = 100;

struct Options {
  std::wstring command;
  std::wstring label;
  std::wstring work;
  std::wstring baseline;
  int runs = 7;
  bool cold = false;
  int batches = 1;
  std::vector<std::wstring> programs;
};

struct Measurement {
  double ms = 0;
  double peak_working_set_mib = 0;
  double peak_private_mib = 0;
};

struct Summary {
  double median, min, max;
};

Summary summarize(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

std::string utf8(const std::wstring& text) {
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), bytes, nullptr, nullptr);
  out.resize(bytes > 0 ? bytes - 1 : 0);
  return out;
}

std::string format(const Summary& s, const char* unit_format = "%.1f") {
  char median[32], min[32], max[32], out[128];
  snprintf(median, sizeof median, unit_format, s.median);
  snprintf(min, sizeof min, unit_format, s.min);
  snprintf(max, sizeof max, unit_format, s.max);
  snprintf(out, sizeof out, "%s (%s–%s)", median, min, max);
  return out;
}

class Bench {
 public:
  explicit Bench(const Options& options) : options_(options) {
    temp_ = options.work + L"\\temp";
    target_ = temp_ + L"\\.onefile_cache";
    trash_ = options.work + L"\\trash";
    CreateDirectoryW(options.work.c_str(), nullptr);
    CreateDirectoryW(temp_.c_str(), nullptr);
    CreateDirectoryW(trash_.c_str(), nullptr);
  }

  const std::wstring& target() const { return target_; }

  // Moves the target directory aside, which costs one rename however many files it holds;
  // bench/run.sh deletes the moved trees afterwards.
  void empty_target() {
    if (GetFileAttributesW(target_.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    std::wstring aside = trash_ + L"\\" + std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++moved_);
    if (!MoveFileW(target_.c_str(), aside.c_str())) throw std::runtime_error("cannot move the target directory aside");
  }

  Measurement run(const std::vector<std::wstring>& argv, bool sample_memory = false,
                  const std::map<std::wstring, std::wstring>& extra_environment = {}) {
    std::wstring line;
    for (const std::wstring& argument : argv) line += (line.empty() ? L"" : L" ") + (L"\"" + argument + L"\"");
    std::wstring environment = environment_block(extra_environment);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    // Wine fails about one start in 400 with ERROR_INTERNAL_ERROR, and the same start
    // moments later succeeds; the figure is the start that succeeded.
    BOOL created = FALSE;
    DWORD create_error = 0;
    for (int attempt = 1;; ++attempt) {
      QueryPerformanceCounter(&start);
      created = CreateProcessW(argv[0].c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               environment.data(), options_.work.c_str(), &startup, &process);
      create_error = GetLastError();
      if (created || create_error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) break;
      Sleep(kStartRetryPauseMs);
    }
    CloseHandle(in);
    CloseHandle(out);
    if (!created) throw std::runtime_error("cannot start " + utf8(argv[0]) + " (error " + std::to_string(create_error) + ")");
    Measurement result;
    if (sample_memory) {
      while (WaitForSingleObject(process.hProcess, 1) == WAIT_TIMEOUT) sample(process.hProcess, result);
      sample(process.hProcess, result);
    } else {
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    QueryPerformanceCounter(&end);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code != 0) throw std::runtime_error(utf8(argv[0]) + " ended with " + std::to_string(code));
    result.ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    return result;
  }

 private:
  // The peak working set and the private bytes, read while the process lives; Windows
  // keeps its peak private bytes too, Wine reports only the current value, so the
  // harness samples it every millisecond and keeps the largest.
  static void sample(HANDLE process, Measurement& result) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters)) return;
    constexpr double kMiB = 1024.0 * 1024.0;
    result.peak_working_set_mib = std::max(result.peak_working_set_mib, counters.PeakWorkingSetSize / kMiB);
    double private_bytes = std::max<double>(counters.PrivateUsage, counters.PeakPagefileUsage);
    result.peak_private_mib = std::max(result.peak_private_mib, private_bytes / kMiB);
  }

  std::wstring environment_block(const std::map<std::wstring, std::wstring>& extra) const {
    std::map<std::wstring, std::wstring> variables;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      std::wstring text = entry;
      size_t equals = text.find(L'=', 1);
      if (equals == std::wstring::npos) continue;
      std::wstring name = text.substr(0, equals);
      std::transform(name.begin(), name.end(), name.begin(), towupper);
      variables[name] = text;
    }
    FreeEnvironmentStringsW(block);
    variables[L"TEMP"] = L"TEMP=" + temp_;
    variables[L"TMP"] = L"TMP=" + temp_;
    for (const auto& [name, value] : extra) variables[name] = name + L"=" + value;
    std::wstring result;
    for (const auto& [name, text] : variables) {
      result += text;
      result.push_back(L'\0');
    }
    result.push_back(L'\0');
    return result;
  }

  Options options_;
  std::wstring temp_, target_, trash_;
  int moved_ = 0;
};

std::vector<double> times(const std::vector<Measurement>& runs) {
  std::vector<double> values;
  for (const Measurement& run : runs) values.push_back(run.ms);
  return values;
}

// The differences of the runs taken side by side: a start costs a few milliseconds more or
// less from one moment to the next, far more than the difference sought, and a pair run
// back to back shares its moment.
std::vector<double> paired_differences(const std::vector<Measurement>& ours, const std::vector<Measurement>& theirs) {
  std::vector<double> values;
  for (size_t i = 0; i < ours.size(); ++i) values.push_back(ours[i].ms - theirs[i].ms);
  return values;
}

void print_floor_row(const std::string& figure, const Options& options, const std::vector<Measurement>& launcher_runs,
                     const Summary& floor_summary) {
  Summary ours = summarize(times(launcher_runs));
  double ratio = ours.median / floor_summary.median;
  printf("| %s | %s | %s | %s | %.3f | %+.1f | ≤ 1.10 | %s |\n", figure.c_str(), utf8(options.label).c_str(),
         format(ours).c_str(), format(floor_summary).c_str(), ratio, ours.median - floor_summary.median,
         ratio <= 1.10 ? "met" : "missed");
}

// Launcher, floor and baseline take turns, so drifts of the machine touch all alike.
void compare_with_floor(const Options& options, bool cold) {
  Bench bench(options);
  const std::wstring& launcher = options.programs.at(0);
  const std::wstring& floor = options.programs.at(1);
  std::vector<Measurement> launcher_runs, floor_runs, baseline_runs;
  if (cold) {
    bench.empty_target();
  }
  bench.run({launcher});  // fills the cache (warm) and the system's file cache (both)
  for (int i = 0; i < options.runs; ++i) {
    if (cold) bench.empty_target();
    launcher_runs.push_back(bench.run({launcher}));
    if (cold) bench.empty_target();
    floor_runs.push_back(bench.run({floor, launcher, bench.target()}));
    if (options.baseline.empty()) continue;
    if (cold) bench.empty_target();
    baseline_runs.push_back(bench.run({options.baseline}));
  }
  std::string figure = cold ? "cold start" : "warm start";
  Summary floor_summary = summarize(times(floor_runs));
  print_floor_row(figure, options, launcher_runs, floor_summary);
  if (baseline_runs.empty()) return;
  // A change's cost is a few percent in a noise of tens when the machine is busy; the runs
  // taken back to back share their moment, so their differences show it best.
  char paired[96];
  snprintf(paired, sizeof paired, ", baseline (launcher − baseline, median of pairs: %+.1f ms)",
           summarize(paired_differences(launcher_runs, baseline_runs)).median);
  print_floor_row(figure + paired, options, baseline_runs, floor_summary);
}

// The launcher against the pass-through, which starts the same child and does nothing
// else; the warm floor on the same payload shows how much of the difference is the
// payload's own work, and the child alone what starting any process costs.
//
// The difference sought is a few milliseconds in a noise of tens, and one figure of 101
// pairs gave +4.0 to +7.1 ms for the same code in different runs. So the runs go in K batches, each
// batch gives the median of its paired differences, and the row gives the median of the
// batch medians with their range: with K independent batches, the true median lies outside
// that range with a chance of 2^(1-K), under 2 % for 7 batches.
void compare_start(const Options& options) {
  Bench bench(options);
  const std::wstring& launcher = options.programs.at(0);
  const std::wstring& passthrough = options.programs.at(1);
  const std::wstring& floor = options.programs.at(2);
  bench.run({launcher});
  // The child the launcher starts is the first payload entry, the probe, in the cache.
  std::wstring child = bench.target() + L"\\probe.exe";
  std::vector<Measurement> launcher_runs, floor_runs, passthrough_runs, direct_runs, baseline_runs;
  std::vector<double> overheads, floor_overheads, baseline_overheads, baseline_floor_overheads, over_baseline;
  for (int batch = 0; batch < options.batches; ++batch) {
    size_t first = launcher_runs.size();
    for (int i = 0; i < options.runs; ++i) {
      launcher_runs.push_back(bench.run({launcher}));
      floor_runs.push_back(bench.run({floor, launcher, bench.target()}));
      passthrough_runs.push_back(bench.run({passthrough, child}));
      direct_runs.push_back(bench.run({child}));
      if (!options.baseline.empty()) baseline_runs.push_back(bench.run({options.baseline}));
    }
    auto batch_median = [first](const std::vector<Measurement>& ours, const std::vector<Measurement>& theirs) {
      std::vector<Measurement> a(ours.begin() + first, ours.end()), b(theirs.begin() + first, theirs.end());
      return summarize(paired_differences(a, b)).median;
    };
    overheads.push_back(batch_median(launcher_runs, passthrough_runs));
    floor_overheads.push_back(batch_median(launcher_runs, floor_runs));
    if (options.baseline.empty()) continue;
    baseline_overheads.push_back(batch_median(baseline_runs, passthrough_runs));
    baseline_floor_overheads.push_back(batch_median(baseline_runs, floor_runs));
    over_baseline.push_back(batch_median(launcher_runs, baseline_runs));
  }
  Summary floor_summary = summarize(times(floor_runs));
  Summary pass = summarize(times(passthrough_runs));
  Summary direct = summarize(times(direct_runs));
  auto row = [&](const std::string& label, const std::vector<Measurement>& runs, const std::vector<double>& over_pass,
                 const std::vector<double>& over_floor) {
    Summary overhead = summarize(over_pass);
    Summary ms = summarize(times(runs));
    bool met = overhead.median <= 3.0;
    printf("| %s | %s | %.2f | %s | %s | %s | %s | %s | ≤ 3 ms | %s |\n", label.c_str(), format(ms).c_str(),
           ms.median / direct.median, format(floor_summary).c_str(), format(pass).c_str(), format(direct).c_str(),
           format(overhead, "%+.1f").c_str(), format(summarize(over_floor), "%+.1f").c_str(), met ? "met" : "missed");
  };
  row(utf8(options.label), launcher_runs, overheads, floor_overheads);
  if (options.baseline.empty()) return;
  row(utf8(options.label) + ", baseline (launcher − baseline, median of batch medians: " +
          format(summarize(over_baseline), "%+.1f") + " ms)",
      baseline_runs, baseline_overheads, baseline_floor_overheads);
}

// The warm-start tax as a user pays it: the packed program against its main program (the
// first entry, the probe) started directly from the unpacked folder, in alternation over a
// filled cache. The pass-through starts the same child from there too: it pays the second
// process that any launcher adds, which under Wine costs as much as the child's own start,
// so the launcher's own share of the tax is what it adds over the pass-through. A baseline
// launcher of the same payload takes its turn over the same cache, and the new launcher's
// tax is given as a share of the baseline's.
void compare_with_direct(const Options& options) {
  Bench bench(options);
  const std::wstring& launcher = options.programs.at(0);
  const std::wstring& passthrough = options.programs.at(1);
  bench.run({launcher});
  if (!options.baseline.empty()) bench.run({options.baseline});
  // A launcher with the metadata reuse check reads every file once more at the first start
  // after the racy span, and records them: the figures are of the starts after that one.
  Sleep(2500);
  bench.run({launcher});
  std::wstring child = bench.target() + L"\\probe.exe";
  std::vector<Measurement> launcher_runs, direct_runs, passthrough_runs, baseline_runs;
  for (int i = 0; i < options.runs; ++i) {
    launcher_runs.push_back(bench.run({launcher}));
    direct_runs.push_back(bench.run({child}));
    passthrough_runs.push_back(bench.run({passthrough, child}));
    if (!options.baseline.empty()) baseline_runs.push_back(bench.run({options.baseline}));
  }
  Summary direct = summarize(times(direct_runs));
  Summary passing = summarize(times(passthrough_runs));
  auto row = [&](const std::string& label, const std::vector<Measurement>& runs, const std::string& share) {
    Summary ms = summarize(times(runs));
    printf("| %s | %s | %s | %s | %s | %.2f | %s | %.2f | %s |\n", label.c_str(), format(ms).c_str(),
           format(direct).c_str(), format(passing).c_str(),
           format(summarize(paired_differences(runs, direct_runs)), "%+.1f").c_str(), ms.median / direct.median,
           format(summarize(paired_differences(runs, passthrough_runs)), "%+.1f").c_str(), ms.median / passing.median,
           share.c_str());
  };
  std::string share;
  if (!baseline_runs.empty()) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", summarize(paired_differences(launcher_runs, direct_runs)).median /
                                            summarize(paired_differences(baseline_runs, direct_runs)).median);
    share = text;
  }
  row(utf8(options.label), launcher_runs, share);
  if (!baseline_runs.empty()) row(utf8(options.label) + ", baseline", baseline_runs, "");
}

void measure_memory(const Options& options) {
  Bench bench(options);
  // The child sleeps, so the program is still alive, with its peaks, when it is read.
  std::map<std::wstring, std::wstring> sleep{{L"PROBE_SLEEP_MS", L"200"}};
  if (!options.cold) bench.run(options.programs, false, sleep);
  std::vector<double> working_set, private_bytes;
  for (int i = 0; i < options.runs; ++i) {
    if (options.cold) bench.empty_target();
    Measurement run = bench.run(options.programs, true, sleep);
    working_set.push_back(run.peak_working_set_mib);
    private_bytes.push_back(run.peak_private_mib);
  }
  printf("| %s | %s | %s | %s |\n", utf8(options.label).c_str(), options.cold ? "cold" : "warm",
         format(summarize(working_set)).c_str(), format(summarize(private_bytes)).c_str());
}

// The cost of touching a page of fresh memory for the first time. Every start pays it for
// the decoder's window and buffers and for each mapped file, and on some virtual machines
// it is tens of times what it is on bare hardware, which shows in the start overhead.
void measure_page_cost() {
  constexpr size_t kBytes = size_t{64} << 20, kPage = 4096;
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  auto* memory = static_cast<volatile char*>(VirtualAlloc(nullptr, kBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (memory == nullptr) throw std::runtime_error("VirtualAlloc failed");
  for (size_t offset = 0; offset < kBytes; offset += kPage) memory[offset] = 1;
  QueryPerformanceCounter(&end);
  VirtualFree(const_cast<char*>(memory), 0, MEM_RELEASE);
  double microseconds = 1e6 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  printf("%.2f\n", microseconds / (kBytes / kPage));
}

Options parse(int argc, wchar_t** argv) {
  Options options;
  if (argc < 2) throw std::runtime_error("usage: bench-harness warm|cold|start|tax|memory --label L --work DIR ...");
  options.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (options.programs.empty() && arg == L"--label" && i + 1 < argc) {
      options.label = argv[++i];
    } else if (options.programs.empty() && arg == L"--work" && i + 1 < argc) {
      options.work = argv[++i];
    } else if (options.programs.empty() && arg == L"--runs" && i + 1 < argc) {
      options.runs = _wtoi(argv[++i]);
    } else if (options.programs.empty() && arg == L"--baseline" && i + 1 < argc) {
      options.baseline = argv[++i];
    } else if (options.programs.empty() && arg == L"--cold") {
      options.cold = true;
    } else if (options.programs.empty() && arg == L"--batches" && i + 1 < argc) {
      options.batches = _wtoi(argv[++i]);
    } else {
      options.programs.push_back(arg);
    }
  }
  if (options.work.empty() || options.programs.empty() || options.runs < 1 || options.batches < 1) throw std::runtime_error("missing arguments");
  return options;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    if (argc == 2 && std::wstring(argv[1]) == L"page-cost") {
      measure_page_cost();
      return 0;
    }
    Options options = parse(argc, argv);
    if (options.command == L"warm") {
      compare_with_floor(options, false);
    } else if (options.command == L"cold") {
      compare_with_floor(options, true);
    } else if (options.command == L"start") {
      compare_start(options);
    } else if (options.command == L"tax") {
      compare_with_direct(options);
    } else if (options.command == L"memory") {
      measure_memory(options);
    } else {
      throw std::runtime_error("unknown command");
    }
    return 0;
  } catch (const std::exception& error) {
    fprintf(stderr, "bench-harness: %s\n", error.what());
    return 1;
  }
}

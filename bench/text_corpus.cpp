// Writes the benchmark's corpus of small files: 20,000 text-like files of 1 to 64 KiB,
// 100 to a folder, the same bytes on every machine for the same seed.
//
//   text-corpus OUT_DIRECTORY [FILES] [SEED] [MAX_KIB]
//
// Sizes are log-uniform between 1 KiB and MAX_KIB (default 64), as small files of real applications
// are (many small, few large). The text is lines of words drawn from a vocabulary that
// the seed also makes. The generator is written out here, not taken from <random>, so
// the corpus never depends on a library's choice of distribution algorithm.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kFilesPerFolder = 100;
constexpr double kMinBytes = 1024;

// splitmix64: small, fast, and fixed by its definition.
class Generator {
 public:
  explicit Generator(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t bound) { return next() % bound; }
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  uint64_t state_;
};

std::vector<std::string> make_vocabulary(Generator& random) {
  static const char kLetters[] = "etaoinshrdlcumwfgypbvkjxqz";
  std::vector<std::string> words;
  for (int i = 0; i < 4096; ++i) {
    size_t length = 2 + random.below(4) + random.below(6);
    std::string word;
    // Frequent letters come first in kLetters; squaring the draw favours them.
    for (size_t j = 0; j < length; ++j) {
      double u = random.unit();
      word.push_back(kLetters[static_cast<size_t>(u * u * 26)]);
    }
    words.push_back(word);
  }
  return words;
}

std::string make_text(Generator& random, const std::vector<std::string>& words, size_t bytes) {
  std::string text;
  text.reserve(bytes + 128);
  size_t column = 0;
  while (text.size() < bytes) {
    // A few words are very common, most are rare, as in real text.
    double u = random.unit();
    const std::string& word = words[static_cast<size_t>(u * u * u * words.size())];
    if (random.below(12) == 0) {
      text += std::to_string(random.below(100000));
    } else {
      text += word;
    }
    column += word.size() + 1;
    if (column > 60 + random.below(20)) {
      text += random.below(8) == 0 ? ".\n" : "\n";
      column = 0;
    } else {
      text.push_back(' ');
    }
  }
  text.resize(bytes);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: text-corpus OUT_DIRECTORY [FILES] [SEED] [MAX_KIB]\n");
    return 2;
  }
  std::filesystem::path out = argv[1];
  int files = argc > 2 ? atoi(argv[2]) : 20000;
  uint64_t seed = argc > 3 ? strtoull(argv[3], nullptr, 0) : 20240601;
  double max_bytes = 1024.0 * (argc > 4 ? atoi(argv[4]) : 64);
  Generator random(seed);
  std::vector<std::string> words = make_vocabulary(random);
  uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    char folder[32], name[32];
    snprintf(folder, sizeof folder, "d%03d", i / kFilesPerFolder);
    snprintf(name, sizeof name, "f%05d.txt", i);
    std::filesystem::create_directories(out / folder);
    size_t bytes = static_cast<size_t>(kMinBytes * std::pow(max_bytes / kMinBytes, random.unit()));
    std::string text = make_text(random, words, bytes);
    std::ofstream(out / folder / name, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    total += bytes;
  }
  printf("%d files, %llu bytes\n", files, static_cast<unsigned long long>(total));
  return 0;
}

// Runs a fuzz target without a fuzzing engine: over every file of a seed corpus, then over
// a fixed number of inputs mutated from them with a fixed seed, so the run is repeatable.
// Builds with any compiler; with clang, the same target also builds for libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<std::string> read_corpus(const std::filesystem::path& folder) {
  std::vector<std::string> inputs;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream stream(entry.path(), std::ios::binary);
    inputs.emplace_back(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  return inputs;
}

std::string mutate(std::string input, std::mt19937& random) {
  const int edits = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < edits; ++i) {
    const size_t at = input.empty() ? 0 : random() % input.size();
    switch (random() % 4) {
      case 0:
        input.insert(at, 1, static_cast<char>(random() % 256));
        break;
      case 1:
        if (!input.empty()) input.erase(at, 1);
        break;
      case 2:
        if (!input.empty()) input[at] = static_cast<char>(random() % 256);
        break;
      default:
        input.insert(at, input.substr(0, random() % (input.size() + 1)));
        break;
    }
  }
  return input;
}

void run(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER [MUTATIONS]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> corpus = read_corpus(argv[1]);
  const long mutations = argc > 2 ? std::stol(argv[2]) : 20000;
  std::mt19937 random(20261215);
  for (const std::string& input : corpus) run(input);
  for (long i = 0; i < mutations && !corpus.empty(); ++i) {
    run(mutate(corpus[random() % corpus.size()], random));
  }
  std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), mutations);
  return 0;
}

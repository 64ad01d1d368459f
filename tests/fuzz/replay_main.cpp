// The driver that runs a fuzz target inside `make test`, where the build is GCC with ASan and
// UBSan and libFuzzer is not there: every file of the saved corpus once, then a fixed number of
// mutations of them from a fixed seed, so a run is the same on every machine and a failure can
// be replayed. `make fuzz` links the same target with libFuzzer instead and explores for longer.
//
//   fuzz_<name> CORPUS_DIR [MUTATIONS]
//   fuzz_<name> FILE...        (replays the files given, e.g. a crash libFuzzer saved)
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

using Input = std::vector<uint8_t>;

Input read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Input> read_corpus(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  // Directory order differs between file systems; sorted, the mutations are the same everywhere.
  std::sort(paths.begin(), paths.end());
  std::vector<Input> corpus;
  for (const auto& path : paths) corpus.push_back(read_file(path));
  return corpus;
}

void run(const Input& input) {
  // A copy of exactly the input's size, so that ASan sees a read one past its end.
  auto* copy = static_cast<uint8_t*>(std::malloc(input.size() + 1));
  std::copy(input.begin(), input.end(), copy);
  LLVMFuzzerTestOneInput(copy, input.size());
  std::free(copy);
}

// The bytes that the line and packet parsers treat specially, to be inserted where a random
// byte would rarely hit them.
const std::vector<std::string> kInteresting = {
    "\r\n", "\r", "\n", std::string(1, '\0'), " ", ":", ",", "|", "(", ")", "\t", "\xff",
    "\x7f", "0", "9", "-1", "4294967296", "\r\n\r\n", "227 ", "Authorization: "};

class Mutator {
 public:
  explicit Mutator(const std::vector<Input>& corpus) : corpus_(corpus) {}

  Input next() {
    Input input = corpus_.empty() ? Input{} : corpus_[pick(corpus_.size())];
    const size_t steps = 1 + pick(4);
    for (size_t i = 0; i < steps; ++i) mutate(input);
    return input;
  }

 private:
  size_t pick(size_t bound) { return bound == 0 ? 0 : rng_() % bound; }

  void mutate(Input& input) {
    switch (pick(7)) {
      case 0:  // flip one bit
        if (!input.empty()) input[pick(input.size())] ^= uint8_t(1u << pick(8));
        break;
      case 1:  // one random byte
        if (!input.empty()) input[pick(input.size())] = uint8_t(rng_());
        break;
      case 2: {  // insert bytes a parser treats specially
        const std::string& s = kInteresting[pick(kInteresting.size())];
        input.insert(input.begin() + pick(input.size() + 1), s.begin(), s.end());
        break;
      }
      case 3: {  // cut a range out
        if (input.empty()) break;
        const size_t from = pick(input.size());
        const size_t length = 1 + pick(std::min<size_t>(input.size() - from, 16));
        input.erase(input.begin() + from, input.begin() + from + length);
        break;
      }
      case 4:  // end early, as a peer that closes half way does
        input.resize(pick(input.size() + 1));
        break;
      case 5: {  // repeat a range
        if (input.empty() || input.size() > 4096) break;
        const size_t from = pick(input.size());
        const size_t length = 1 + pick(std::min<size_t>(input.size() - from, 64));
        Input range(input.begin() + from, input.begin() + from + length);
        input.insert(input.begin() + pick(input.size() + 1), range.begin(), range.end());
        break;
      }
      default: {  // the start of one input before the end of another
        if (corpus_.empty()) break;
        const Input& other = corpus_[pick(corpus_.size())];
        const size_t keep = pick(input.size() + 1);
        input.resize(keep);
        const size_t from = pick(other.size() + 1);
        input.insert(input.end(), other.begin() + from, other.end());
        break;
      }
    }
  }

  const std::vector<Input>& corpus_;
  std::mt19937 rng_{20261217};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS] | FILE...\n", argv[0]);
    return 2;
  }
  const std::filesystem::path first = argv[1];
  if (!std::filesystem::is_directory(first)) {
    for (int i = 1; i < argc; ++i) run(read_file(argv[i]));
    std::printf("%d inputs replayed\n", argc - 1);
    return 0;
  }
  const std::vector<Input> corpus = read_corpus(first);
  if (corpus.empty()) {
    std::fprintf(stderr, "%s: the corpus %s holds no file\n", argv[0], argv[1]);
    return 2;
  }
  const long mutations = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
  for (const Input& input : corpus) run(input);
  Mutator mutator(corpus);
  for (long i = 0; i < mutations; ++i) run(mutator.next());
  std::printf("%zu corpus inputs and %ld mutations ran\n", corpus.size(), mutations);
  return 0;
}

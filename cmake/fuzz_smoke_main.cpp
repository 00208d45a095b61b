// A bounded stand-in for libFuzzer's driver, used where clang's libFuzzer is not the
// compiler of the build: it runs every corpus input once, then random inputs and
// mutations of the corpus until the time given in seconds is up. The seed is fixed so
// that a failure repeats.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Defined by the fuzz target that is linked with this driver.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Arguments from the second on are files or directories; the first is the time. Directories are
// read one level deep, and paths that are neither are passed over, as the error_code overloads
// report without throwing.
std::vector<std::vector<std::uint8_t>> load_corpus(int argc, char** argv) {
    std::vector<std::vector<std::uint8_t>> corpus;
    auto add_file = [&](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (int i = 2; i < argc; ++i) {
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            for (const auto& e : std::filesystem::directory_iterator(p, ec)) {
                if (e.is_regular_file()) add_file(e.path());
            }
        } else if (std::filesystem::is_regular_file(p, ec)) {
            add_file(p);
        }
    }
    return corpus;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, so only the corpus is run.
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    auto corpus = load_corpus(argc, argv);
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());

    // The picks also depend on the corpus and its order, so a repeat needs the same files.
    std::mt19937_64 rng(0x7e5c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::size_t runs = 0;
    std::vector<std::uint8_t> buf;
    // The clock is read once per 64 inputs, so the last batch may run past the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        for (int batch = 0; batch < 64; ++batch, ++runs) {
            // Three in four inputs are mutations, the rest random; an empty corpus leaves only
            // random ones and avoids a modulo by zero.
            if (!corpus.empty() && rng() % 4 != 0) {
                buf = corpus[rng() % corpus.size()];
                const int edits = 1 + static_cast<int>(rng() % 8);
                for (int e = 0; e < edits; ++e) {
                    switch (rng() % 4) {
                        case 0:
                            if (!buf.empty()) buf[rng() % buf.size()] = static_cast<std::uint8_t>(rng());
                            break;
                        case 1:
                            // Always cuts at least one byte: a size of 10 becomes 0 to 9.
                            if (!buf.empty()) buf.resize(rng() % buf.size());
                            break;
                        case 2:
                            // Inserts before an existing byte, or at the start when empty.
                            buf.insert(buf.begin() + static_cast<std::ptrdiff_t>(buf.empty() ? 0 : rng() % buf.size()),
                                       static_cast<std::uint8_t>(rng()));
                            break;
                        default:
                            // Flips one bit: 0x41 with bit 1 becomes 0x43.
                            if (!buf.empty()) buf[rng() % buf.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                            break;
                    }
                }
            } else {
                buf.resize(rng() % 512);
                for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
            }
            LLVMFuzzerTestOneInput(buf.data(), buf.size());
        }
    }
    // Reached only if no input ended the process, which is how a failure shows.
    std::printf("fuzz smoke: %zu corpus inputs, %zu generated inputs, no failure\n", corpus.size(), runs);
    return 0;
}

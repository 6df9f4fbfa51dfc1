// Writes the golden vectors whose names start with any of the given prefixes into a
// directory, one file each, as the starting corpus of a fuzz run.
#include <cstdio>
#include <fstream>
#include <string>

#include "testsupport/golden.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: golden_seeds <dir> <prefix>...\n");
        return 2;
    }
    int written = 0;
    for (int i = 2; i < argc; ++i) {
        for (const auto& [name, bytes] : vantor::testing::golden_with_prefix(argv[i])) {
            std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            ++written;
        }
    }
    std::printf("golden_seeds: %d seeds\n", written);
    return 0;
}

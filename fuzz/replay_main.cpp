// Runs a fuzz target over files and folders of inputs, without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A file that cannot be opened reads as an empty input, which is still run and counted.
int RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path path(argv[i]);
        // Only regular files directly inside a folder are run; subfolders are not entered.
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    count += RunFile(entry.path());
                }
            }
        } else {
            count += RunFile(path);
        }
    }
    std::printf("replayed %d inputs\n", count);
    // Exit status 1 when nothing was replayed, e.g. no arguments or only empty folders.
    return count > 0 ? 0 : 1;
}

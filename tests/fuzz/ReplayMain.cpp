// The main of a fuzz target built without libFuzzer: feeds files to LLVMFuzzerTestOneInput, so that
// the test command replays the seed corpus and every kept finding. Each argument is a file or a
// folder (its files, in name order; names starting with "." are skipped); a missing folder is an
// empty one. Fails when there was nothing to replay.

#include "FuzzTarget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path &argument)
{
    std::vector<std::filesystem::path> inputs;
    if (std::filesystem::is_regular_file(argument)) {
        inputs.push_back(argument);
    } else if (std::filesystem::is_directory(argument)) {
        for (const auto &entry : std::filesystem::directory_iterator(argument)) {
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
                inputs.push_back(entry.path());
        }
        std::sort(inputs.begin(), inputs.end());
    }
    return inputs;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        for (const std::filesystem::path &input : inputsOf(argv[i])) {
            std::ifstream file(input, std::ios::binary);
            const std::vector<char> bytes {std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>()};
            if (!file.eof() && file.fail()) {
                std::cerr << "replay: cannot read " << input << "\n";
                return 1;
            }
            std::cout << "replay: " << input.string() << " (" << bytes.size() << " bytes)" << std::endl;
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::cout << "replay: " << replayed << " inputs" << std::endl;
    return replayed > 0 ? 0 : 1;
}

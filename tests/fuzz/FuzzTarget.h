#pragma once

// What every fuzz target shares: the entry point libFuzzer (and the replay of kept inputs) calls,
// a check whose failure makes the input a finding, and the split of an input into pieces.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzz {

[[noreturn]] inline void propertyBroken(const char *condition, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
    std::abort();
}

inline std::string_view text(const std::uint8_t *data, std::size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// The input cut at every NUL byte: a list of strings, each of which may be empty.
inline std::vector<std::string> pieces(std::string_view input)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = input.find('\0', start);
        result.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            return result;
        start = end + 1;
    }
}

} // namespace fuzz

// A property of the code under test; an input for which it does not hold is a finding.
#define FUZZ_CHECK(condition) ((condition) ? void(0) : ::fuzz::propertyBroken(#condition, __FILE__, __LINE__))

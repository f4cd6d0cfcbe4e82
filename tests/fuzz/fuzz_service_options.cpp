// The video service's command line: "--name VALUE" and "--name=VALUE" options, fault modes included.
// A run has its library folder and a port in range; a failure says why; faults only with
// --allow-faults, each reading back from its own text.
//
// Input: the arguments (after the program's name), cut at NUL bytes.

#include "FuzzTarget.h"

#include "videoservice/Fault.h"
#include "videoservice/Options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace videoservice;
    const ParsedOptions parsed = parseOptions(fuzz::pieces(fuzz::text(data, size)));
    switch (parsed.action) {
    case ParsedOptions::Action::Fail:
        FUZZ_CHECK(!parsed.error.empty());
        break;
    case ParsedOptions::Action::Help:
        FUZZ_CHECK(parsed.error.empty());
        break;
    case ParsedOptions::Action::Run:
        FUZZ_CHECK(parsed.error.empty());
        FUZZ_CHECK(!parsed.config.library.empty());
        FUZZ_CHECK(parsed.config.port >= 0 && parsed.config.port <= 65535);
        FUZZ_CHECK(!parsed.config.bindAddress.empty());
        FUZZ_CHECK(parsed.config.faults.empty() || parsed.config.allowFaults);
        for (const auto &[name, fault] : parsed.config.faults) {
            FUZZ_CHECK(!name.empty());
            const std::optional<Fault> again = parseFault(fault.text());
            FUZZ_CHECK(again && again->kind == fault.kind && again->number == fault.number);
        }
        break;
    }
    return 0;
}

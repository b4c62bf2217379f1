// Cost of building the parameter line at full capacity, and how it grows
// with the number of arguments: it must grow linearly.
#include "launch_request.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

void build_line(benchmark::State &state, const std::vector<std::string> &arguments)
{
    std::vector<const char *> argv = {"quorvin", "prog"};
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // argc counts every pointer but the closing null: one argument gives four entries and argc 3.
    const int argc = static_cast<int>(argv.size() - 1);
    char line[PARAMETER_LINE_CAPACITY];
    // The length is taken once, outside the timed loop, so that the bytes-per-second figure is
    // iterations times this length.
    const size_t length = build_parameter_line(argc, argv.data(), line);
    for (auto _ : state) {
        benchmark::DoNotOptimize(build_parameter_line(argc, argv.data(), line));
        // Makes the writes into line count as seen, so the build in the loop is not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(length));
}

void one_long_argument(benchmark::State &state)
{
    // One argument of 1022 characters, the same count that the one-character case fills.
    build_line(state, {std::string(1022, 'x')});
}

void one_character_arguments(benchmark::State &state)
{
    // 511 of them fill 1022 characters.
    build_line(state, std::vector<std::string>(511, "a"));
}

void empty_arguments(benchmark::State &state)
{
    build_line(state, std::vector<std::string>(static_cast<size_t>(state.range(0)), ""));
    // N is the number of empty arguments, against which Complexity() fits the growth.
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(one_long_argument);
BENCHMARK(one_character_arguments);
// Runs 64, 128, 256, 512 and 1023 empty arguments.
BENCHMARK(empty_arguments)->RangeMultiplier(2)->Range(64, 1023)->Complexity();

BENCHMARK_MAIN();

// Compares builds of the module with each other and with glibc's iconv(3)
// on one corpus, in one process and in turns, so that the swings of a shared
// machine fall on every build alike. Used to measure each step of the work on
// the conversion loop.
//
//     compare_builds CORPUS.ucs2be [--output=BYTES] [--rounds=N] glibc A.so B.so ...
//
// Each converter converts the whole corpus, in one call or (--output) with
// that many bytes of output space per call, once per round, in an order
// shuffled each round; 200 rounds unless --rounds says otherwise. It prints
// the best and the median time (with the range) as MB (10^6 bytes) of input
// per second, and each converter's speed over the first one's, taken round
// by round, as a median with its range.
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Convert = std::function<std::size_t(char **, std::size_t *, char **, std::size_t *)>;

Convert load_module(const char *path)
{
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    using Open = void *(*)();
    using Iconv = std::size_t (*)(void *, char **, std::size_t *, char **, std::size_t *);
    const auto open = reinterpret_cast<Open>(dlsym(handle, "_icv_open"));
    const auto iconv_fn = reinterpret_cast<Iconv>(dlsym(handle, "_icv_iconv"));
    if (open == nullptr || iconv_fn == nullptr) {
        std::fprintf(stderr, "%s: not a conversion module\n", path);
        std::exit(2);
    }
    void *cd = open();
    return [iconv_fn, cd](char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
        return iconv_fn(cd, in, in_left, out, out_left);
    };
}

Convert open_glibc()
{
    iconv_t cd = iconv_open("GB18030", "UCS-2BE");
    return [cd](char **in, std::size_t *in_left, char **out, std::size_t *out_left) {
        return iconv(cd, in, in_left, out, out_left);
    };
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s CORPUS [--output=BYTES] [--rounds=N] glibc|MODULE.so...\n",
                     argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> input((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::size_t chunk = 0;  // 0: the whole output in one buffer
    int rounds = 200;
    std::vector<std::string> names;
    std::vector<Convert> converters;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--output=", 0) == 0) {
            chunk = std::stoul(arg.substr(9));
            continue;
        }
        if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::stoi(arg.substr(9));
            continue;
        }
        names.push_back(arg);
        converters.push_back(arg == "glibc" ? open_glibc() : load_module(argv[i]));
    }
    if (converters.empty() || rounds < 1) {
        std::fprintf(stderr, "nothing to compare\n");
        return 2;
    }
    const std::size_t space = chunk != 0 ? chunk : input.size() * 2 + 16;
    std::vector<char> output(space);
    std::vector<std::vector<double>> seconds(converters.size());
    std::vector<std::size_t> order(converters.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::mt19937 shuffle_order(1);
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle_order);
        for (const std::size_t k : order) {
            std::vector<char> in_copy = input;
            char *in = in_copy.data();
            std::size_t in_left = input.size();
            const auto start = std::chrono::steady_clock::now();
            std::size_t result = 0;
            do {
                char *out = output.data();
                std::size_t out_left = output.size();
                result = converters[k](&in, &in_left, &out, &out_left);
            } while (result == static_cast<std::size_t>(-1) && errno == E2BIG && chunk != 0);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (result == static_cast<std::size_t>(-1) || in_left != 0) {
                std::fprintf(stderr, "%s: conversion failed\n", names[k].c_str());
                return 1;
            }
            seconds[k].push_back(took.count());
        }
    }
    const auto mb_per_s = [&input](double s) { return static_cast<double>(input.size()) / s / 1e6; };
    for (std::size_t k = 0; k < converters.size(); ++k) {
        // The ratio to the first converter, round by round: both measured
        // within moments of each other.
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
            ratios.push_back(seconds[0][static_cast<std::size_t>(round)] /
                             seconds[k][static_cast<std::size_t>(round)]);
        const auto [fastest, slowest] = std::minmax_element(seconds[k].begin(), seconds[k].end());
        std::printf("%s: best %.0f MB/s, median %.0f (%.0f-%.0f); to the first: median %.2fx (%.2f-%.2f)\n",
                    names[k].c_str(), mb_per_s(*fastest), mb_per_s(median(seconds[k])),
                    mb_per_s(*slowest), mb_per_s(*fastest), median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    return 0;
}

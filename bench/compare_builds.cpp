// Compares builds of the module with each other and with glibc's iconv(3)
// on one corpus, in one process and in turns, so that the swings of a shared
// machine fall on every build alike. Used to measure each step of the work on
// the conversion loop.
//
//     compare_builds CORPUS.ucs2be glibc path/to/A.so path/to/B.so ...
//
// Each converter converts the whole corpus in one call, 200 times in turn
// with the others; the figure is the best time, as MB (10^6 bytes) of input
// per second.
#include <dlfcn.h>
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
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

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS glibc|MODULE.so...\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> input((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::vector<std::string> names;
    std::vector<Convert> converters;
    for (int i = 2; i < argc; ++i) {
        names.emplace_back(argv[i]);
        converters.push_back(names.back() == "glibc" ? open_glibc() : load_module(argv[i]));
    }
    std::vector<char> output(input.size() * 2 + 16);
    std::vector<double> best(converters.size(), 1e9);
    for (int round = 0; round < 200; ++round) {
        for (std::size_t k = 0; k < converters.size(); ++k) {
            std::vector<char> in_copy = input;
            char *in = in_copy.data();
            char *out = output.data();
            std::size_t in_left = input.size();
            std::size_t out_left = output.size();
            const auto start = std::chrono::steady_clock::now();
            const std::size_t result = converters[k](&in, &in_left, &out, &out_left);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (result == static_cast<std::size_t>(-1) || in_left != 0) {
                std::fprintf(stderr, "%s: conversion failed\n", names[k].c_str());
                return 1;
            }
            best[k] = std::min(best[k], took.count());
        }
    }
    for (std::size_t k = 0; k < converters.size(); ++k)
        std::printf("%s: %.0f MB/s\n", names[k].c_str(),
                    static_cast<double>(input.size()) / best[k] / 1e6);
    return 0;
}

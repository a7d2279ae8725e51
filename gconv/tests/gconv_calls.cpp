// Runs conversions through iconv(3) and prints what every call did, so that
// a test can run it under two gconv configurations (GCONV_PATH) and compare.
//
// Each line of standard input is one case: TO FROM ROOM HEX. The case is
// converted from the start of a reset descriptor with ROOM bytes of output a
// call, as a streaming caller would: after E2BIG, and after EILSEQ that made
// progress (which is how -c goes on), it calls again with a fresh buffer;
// then it flushes. Each case gives one line: the number of steps glibc
// chose, then for every call its result, errno, the input it consumed and
// its output in hex.

#include <gconv.h>
#include <iconv.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

namespace {

std::string hex(const char *data, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string unhex(const std::string &text)
{
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

constexpr auto failed = static_cast<std::size_t>(-1);

std::string run_case(iconv_t cd, std::string in, std::size_t room)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::ostringstream line;
    line << "steps " << static_cast<__gconv_t>(cd)->__nsteps << ':';
    char *ip = in.data();
    std::size_t il = in.size();
    std::string buffer(room, '\0');
    for (int calls = 0; calls < 100000; ++calls) {
        char *op = buffer.data();
        std::size_t ol = room;
        const std::size_t before = il;
        errno = 0;
        const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
        const int error = r == failed ? errno : 0;
        line << ' ' << static_cast<long long>(r) << '/' << error << '/' << before - il << '/'
             << hex(buffer.data(), room - ol);
        const bool progress = before != il || ol != room;
        if (r != failed || il == 0 || !progress || (error != E2BIG && error != EILSEQ))
            break;
    }
    char *op = buffer.data();
    std::size_t ol = room;
    const std::size_t r = iconv(cd, nullptr, nullptr, &op, &ol);
    line << " flush " << static_cast<long long>(r) << '/' << hex(buffer.data(), room - ol);
    return line.str();
}

}  // namespace

int main()
{
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    std::string text;
    while (std::getline(std::cin, text)) {
        std::istringstream fields(text);
        std::string to, from, input;
        std::size_t room = 0;
        fields >> to >> from >> room >> input;
        iconv_t &cd = open[{to, from}];
        if (cd == nullptr) {
            cd = iconv_open(to.c_str(), from.c_str());
            if (cd == reinterpret_cast<iconv_t>(-1)) {
                std::cout << "cannot open " << from << " -> " << to << std::endl;
                return 1;
            }
        }
        std::cout << run_case(cd, unhex(input), room) << '\n';
    }
    for (const auto &entry : open)
        iconv_close(entry.second);
    return 0;
}

// An iconv(3) descriptor, closed when it goes out of scope.
#ifndef ICV_TEST_ICONV_DESCRIPTOR_H
#define ICV_TEST_ICONV_DESCRIPTOR_H

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace icv_test {

// Passed when the test cannot go on without the pair: a pair that does not
// open then throws, with iconv_open's reason.
struct must_open_t {};
inline constexpr must_open_t must_open{};

class IconvDescriptor {
public:
    // A pair that does not open leaves the descriptor not ok(), with errno
    // saying why.
    IconvDescriptor(const std::string &to, const std::string &from)
        : cd_(iconv_open(to.c_str(), from.c_str()))
    {
    }
    IconvDescriptor(const std::string &to, const std::string &from, must_open_t)
        : IconvDescriptor(to, from)
    {
        if (!ok())
            throw std::runtime_error("iconv_open " + from + " -> " + to + ": " + std::strerror(errno));
    }
    ~IconvDescriptor()
    {
        if (ok())
            iconv_close(cd_);
    }
    IconvDescriptor(const IconvDescriptor &) = delete;
    IconvDescriptor &operator=(const IconvDescriptor &) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

}  // namespace icv_test

#endif

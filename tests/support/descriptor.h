// A conversion descriptor of the module, closed when it goes out of scope.
#ifndef ICV_TEST_DESCRIPTOR_H
#define ICV_TEST_DESCRIPTOR_H

#include <stdexcept>

#include "conv_desc.h"
#include "icv_gb18030.h"

namespace icv_test {

class Descriptor {
public:
    Descriptor() : cd_(_icv_open())
    {
        if (cd_ == reinterpret_cast<conv_desc *>(-1))
            throw std::runtime_error("_icv_open failed");
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() { _icv_close(cd_); }

    conv_desc *get() const { return cd_; }
    operator conv_desc *() const { return cd_; }
    conv_desc *operator->() const { return cd_; }

private:
    conv_desc *cd_;
};

}  // namespace icv_test

#endif

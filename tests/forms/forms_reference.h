// The reference files that Python's codecs wrote (make_reference.py), read
// from the folder the build passes as ICV_FORMS_REFERENCE_DIR.
#ifndef ICV_TESTS_FORMS_REFERENCE_H
#define ICV_TESTS_FORMS_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

namespace icv_test::forms {

inline std::vector<std::uint8_t> reference_file(const std::string &name)
{
    std::ifstream file(std::string(ICV_FORMS_REFERENCE_DIR) + "/" + name,
                       std::ios::binary | std::ios::ate);
    if (!file)
        throw std::runtime_error(name + " cannot be read");
    std::vector<std::uint8_t> data(static_cast<std::size_t>(file.tellg()));
    file.seekg(0);
    file.read(reinterpret_cast<char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return data;
}

}  // namespace icv_test::forms

#endif

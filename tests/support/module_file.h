// A module loaded from its file, and a descriptor of it. Every module exports
// the same three names, so a program that needs more than one module loads
// each by path instead of linking it.
#ifndef ICV_TEST_MODULE_FILE_H
#define ICV_TEST_MODULE_FILE_H

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "conv_desc.h"
#include "icv_gb18030.h"

namespace icv_test {

// The module at `path` and its entry points, unloaded with the object.
class ModuleFile {
public:
    explicit ModuleFile(const std::string &path)
    {
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr)
            throw std::runtime_error(dlerror());  // names the file and the reason
        open = reinterpret_cast<decltype(open)>(dlsym(handle_, "_icv_open"));
        iconv = reinterpret_cast<decltype(iconv)>(dlsym(handle_, "_icv_iconv"));
        close = reinterpret_cast<decltype(close)>(dlsym(handle_, "_icv_close"));
        if (open == nullptr || iconv == nullptr || close == nullptr) {
            dlclose(handle_);
            throw std::runtime_error(path + ": an entry point is missing");
        }
    }
    ModuleFile(const ModuleFile &) = delete;
    ModuleFile &operator=(const ModuleFile &) = delete;
    ~ModuleFile() { dlclose(handle_); }

    decltype(&_icv_open) open = nullptr;
    decltype(&_icv_iconv) iconv = nullptr;
    decltype(&_icv_close) close = nullptr;

private:
    void *handle_ = nullptr;
};

// A descriptor of a loaded module, closed with the object.
class ModuleDescriptor {
public:
    explicit ModuleDescriptor(const ModuleFile &m) : module_(m), cd_(m.open()) {}
    ModuleDescriptor(const ModuleDescriptor &) = delete;
    ModuleDescriptor &operator=(const ModuleDescriptor &) = delete;
    ~ModuleDescriptor() { module_.close(cd_); }

    conv_desc *get() const { return cd_; }
    const ModuleFile &module() const { return module_; }
    void reset() const { module_.iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    const ModuleFile &module_;
    conv_desc *cd_;
};

}  // namespace icv_test

#endif

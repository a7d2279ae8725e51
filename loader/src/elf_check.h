// Whether a file is a whole shared object for this machine, checked before
// it is handed to the run-time linker.  That linker maps a shared object's
// segments as its headers describe them and touches them; a segment that
// reaches past the end of a truncated file is then a SIGBUS, not an error
// from dlopen.  So the file must hold its headers, every segment the
// headers name and, since a complete file ends with it, its section header
// table.
#ifndef ICV_ELF_CHECK_H
#define ICV_ELF_CHECK_H

#include <string>

namespace icv {

// True for a complete shared object; otherwise false with detail set to
// "PATH: why".
bool elf_is_complete(const std::string &path, std::string &detail);

}  // namespace icv

#endif

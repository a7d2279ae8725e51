// icvconv --editions: which characters of a text the editions of GB18030
// code differently, so that a user can tell what moving the text from one
// edition to another changes.
#ifndef ICVCONV_EDITIONS_AUDIT_H
#define ICVCONV_EDITIONS_AUDIT_H

#include <string>
#include <string_view>
#include <vector>

namespace icvconv {

// Audits each file (or "-", standard input) as text in the code set
// `from` (a Unicode form or a GB code set, by name or alias): one line per
// edition-sensitive character or code found, in order of code point or of
// code, then a summary line, on standard output. Ill-formed input is
// reported on standard error as a conversion reports it, skipped, and
// counted. Returns the exit status: 0 when every file has been read
// through, 1 when a name is not known or a file cannot be read or the
// report cannot be written.
int audit_editions(std::string_view from, const std::vector<std::string> &files);

}  // namespace icvconv

#endif

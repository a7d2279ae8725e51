// Where a file may be cut into pieces that convert, each on its own, into
// exactly what one run over the whole file makes of them: only where a
// character starts, by the rule of the input's code set.
#ifndef ICVCONV_CUT_RULES_H
#define ICVCONV_CUT_RULES_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace icvconv {

struct CutRule {
    std::string_view code_set;
    // Every cut is at a multiple of this offset, and -c must skip a
    // multiple of it, or a run that drops a unit would fall out of step
    // with the pieces.
    std::size_t alignment;
    // Bytes a rule looks at before a place (bytes[at - before] must exist).
    std::size_t before;
    // Whether a character starts at bytes[at], where bytes[0] is at a file
    // offset that is a multiple of `alignment`, `at` is one too, and the
    // `before` bytes in front of `at` and two behind it are in `bytes`.
    bool (*starts_character)(std::span<const unsigned char> bytes, std::size_t at);
    // Whether a file that begins with `head` may be cut at all; null: yes.
    bool (*file_may_be_cut)(std::span<const unsigned char> head);
};

// The rule for a source code set (its module's name, compared without
// regard to case), or null: a pair without a rule converts on one thread.
const CutRule *cut_rule_for(std::string_view source_code_set);

// The first place at or after `from` in `bytes` (bytes[0] at a file offset
// that is a multiple of the rule's alignment) where a character starts and
// the rule has the bytes it looks at; nothing if there is none.
std::optional<std::size_t> find_cut(const CutRule &rule, std::span<const unsigned char> bytes,
                                    std::size_t from);

}  // namespace icvconv

#endif

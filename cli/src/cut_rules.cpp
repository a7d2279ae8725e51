#include "cut_rules.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>

#include "form_registry.h"
#include "icv_loader.h"

namespace icvconv {

namespace {

bool is_high_surrogate_lead(unsigned char byte) { return byte >= 0xD8 && byte <= 0xDB; }

// UCS-2: every unit is a character.
bool ucs2_start(std::span<const unsigned char>, std::size_t) { return true; }

// UTF-16: not between the two units of a surrogate pair, so not after a
// high surrogate.  The unit is judged alone, paired or not: a high
// surrogate that is not followed by a low one is an error at the high
// surrogate in either case, and cutting behind it would turn that error
// into an incomplete end of the piece.
bool utf16be_start(std::span<const unsigned char> bytes, std::size_t at)
{
    return !is_high_surrogate_lead(bytes[at - 2]);
}

bool utf16le_start(std::span<const unsigned char> bytes, std::size_t at)
{
    return !is_high_surrogate_lead(bytes[at - 1]);
}

// UTF-16 with a byte-order mark: read in host order unless the file starts
// with the other order's mark, and a piece must not start with what its
// module would take for a mark of either order (FE FF, FF FE) and act on,
// where the whole run converts U+FEFF or U+FFFE there.
constexpr bool host_is_little = std::endian::native == std::endian::little;

bool utf16_start(std::span<const unsigned char> bytes, std::size_t at)
{
    const bool mark = (bytes[at] == 0xFE && bytes[at + 1] == 0xFF) || (bytes[at] == 0xFF && bytes[at + 1] == 0xFE);
    return (host_is_little ? utf16le_start(bytes, at) : utf16be_start(bytes, at)) && !mark;
}

// A file marked with the other order's mark cannot be cut: only its first
// piece would see the mark, the others would be read in host order.
bool utf16_may_be_cut(std::span<const unsigned char> head)
{
    constexpr unsigned char other_first = host_is_little ? 0xFE : 0xFF;
    return !(head.size() >= 2 && head[0] == other_first && head[1] == (other_first ^ 0x01));
}

// UTF-8: at a byte that is not a continuation byte.  A well-formed
// character holds none in its later bytes; an ill-formed sequence is an
// error at its first byte, and with -c the run then goes on byte by byte,
// so a whole run also stops at every such byte.
bool utf8_start(std::span<const unsigned char> bytes, std::size_t at)
{
    return (bytes[at] & 0xC0) != 0x80;
}

// GB18030: behind a byte below 0x30, which no multi-byte code contains, so
// that the byte before the cut is a whole character.
bool gb18030_start(std::span<const unsigned char> bytes, std::size_t at)
{
    return bytes[at - 1] < 0x30;
}

// The rule of the registry's id, under a code set's name; none for
// cut_rule_id::none.
constexpr std::optional<CutRule> rule_of(std::string_view name, icv::forms::cut_rule_id id)
{
    using icv::forms::cut_rule_id;
    switch (id) {
    case cut_rule_id::ucs2: return CutRule{name, 2, 0, ucs2_start, nullptr};
    case cut_rule_id::utf16be: return CutRule{name, 2, 2, utf16be_start, nullptr};
    case cut_rule_id::utf16le: return CutRule{name, 2, 2, utf16le_start, nullptr};
    case cut_rule_id::utf16: return CutRule{name, 2, 2, utf16_start, utf16_may_be_cut};
    case cut_rule_id::utf8: return CutRule{name, 1, 0, utf8_start, nullptr};
    case cut_rule_id::gb18030: return CutRule{name, 1, 1, gb18030_start, nullptr};
    case cut_rule_id::none: break;
    }
    return std::nullopt;
}

// A rule's steps are the form's units, or a cut could fall inside one.
constexpr bool rules_step_by_units()
{
    return std::all_of(std::begin(icv::forms::forms), std::end(icv::forms::forms), [](const auto &form) {
        const auto rule = rule_of(form.name, form.cut);
        return !rule || rule->alignment == form.unit_width;
    });
}
static_assert(rules_step_by_units());

struct Rules {
    std::array<CutRule, std::size(icv::forms::forms) + 2 * std::size(icv::forms::code_sets)> rule{};
    std::size_t count = 0;

    constexpr void add(std::string_view name, icv::forms::cut_rule_id id)
    {
        if (const auto r = rule_of(name, id))
            rule[count++] = *r;
    }
};

// A rule under each name of the registry that a module's file may use for
// its source: each form's, each code set's on the GB side and the name of
// its gconv module's code set.
constexpr Rules rules = [] {
    Rules out;
    for (const icv::forms::form_row &form : icv::forms::forms)
        out.add(form.name, form.cut);
    for (const icv::forms::code_set_row &code_set : icv::forms::code_sets) {
        out.add(code_set.name, code_set.cut);
        if (!code_set.gconv_name.empty())
            out.add(code_set.gconv_name, code_set.cut);
    }
    return out;
}();

}  // namespace

const CutRule *cut_rule_for(std::string_view source_code_set)
{
    for (const CutRule &rule : std::span(rules.rule).first(rules.count)) {
        if (icv::same_name(rule.code_set, source_code_set))
            return &rule;
    }
    return nullptr;
}

std::optional<std::size_t> find_cut(const CutRule &rule, std::span<const unsigned char> bytes,
                                    std::size_t from)
{
    std::size_t at = std::max(from, rule.before);
    at = (at + rule.alignment - 1) / rule.alignment * rule.alignment;
    for (; at + 2 <= bytes.size(); at += rule.alignment) {
        if (rule.starts_character(bytes, at))
            return at;
    }
    return std::nullopt;
}

}  // namespace icvconv

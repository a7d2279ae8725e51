// glibc gconv module for GB18030-2000 and its later editions: the
// framework's entry points, and the step from INTERNAL to GB18030, built on
// the conversion core: its UCS-4 kernel converts the runs of characters (for
// a later edition through encode_as, which codes the few characters the
// edition moves itself), and its encoding of one code point converts a
// character that arrived split across calls. The step the other way is in
// gb18030_2000_decode.cpp, the steps straight between UTF-8 and GB18030-2000
// (2000 only: the editions go through INTERNAL) in gb18030_2000_utf8.cpp.
//
// INTERNAL is glibc's pivot: UCS-4 in host byte order, one 32-bit unit per
// character. Every conversion that ends in GB18030-2000, but for the one
// from UTF-8, ends in this step, so the step is always the last of its chain
// and writes straight into the caller's buffer.

#include <gconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "code_sets.h"
#include "code_space.h"
#include "encode.h"
#include "form_registry.h"
#include "forms.h"
#include "kernels.h"
#include "gconv_steps.h"

namespace {

using icv::gconv::stashed_count;

// Bytes per INTERNAL character, which the UCS-4 kernel reads, and the
// longest code it writes.
constexpr auto unit_size = static_cast<std::ptrdiff_t>(icv::core::ucs4_form::unit_size);
using icv::core::longest_code;

constexpr bool is_surrogate(std::uint32_t u) { return (u & 0xFFFFF800u) == 0xD800u; }

// The first unit of [p, end) that holds a surrogate, or end. Blocks of 32
// units are tested without a branch per unit, which the compiler turns
// into vector compares: a plain loop cost as much again as the kernel.
const unsigned char *next_surrogate(const unsigned char *p, const unsigned char *end)
{
    std::array<std::uint32_t, 32> block{};
    constexpr auto block_size = static_cast<std::ptrdiff_t>(sizeof block);
    static_assert(block_size == static_cast<std::ptrdiff_t>(block.size()) * unit_size);
    while (end - p >= block_size) {
        std::memcpy(block.data(), p, sizeof block);
        std::uint32_t hits = 0;
        for (const std::uint32_t u : block)
            hits |= static_cast<std::uint32_t>(is_surrogate(u));
        if (hits != 0)
            break;
        p += block_size;
    }
    for (; p != end; p += unit_size)
        if (is_surrogate(icv::core::ucs4_form::read(p)))
            return p;
    return end;
}

using icv::core::code_set;

struct conversion : icv::gconv::step_call {
    code_set set;

    void count_irreversible(std::size_t n)
    {
        if (irreversible != nullptr)
            *irreversible += n;
    }

    // Converts one character; false means stop, with status saying why.
    bool put(std::uint32_t u)
    {
        // A full buffer stops the step before the next character is even
        // looked at, so an illegal character right after it is reported by
        // the call that has room for it, with -c and without.
        if (out == out_end) {
            status = __GCONV_FULL_OUTPUT;
            return false;
        }
        // A surrogate is no character: refused, where the core's encoding
        // would write ?? for it. U+FFFE and U+FFFF are characters of
        // glibc's like any other scalar value, and take their codes.
        if (is_surrogate(u))
            return refused();
        const icv::core::code e = icv::core::encode_scalar(set, u);
        if (e.length == 0)
            return refused();
        if (static_cast<std::size_t>(out_end - out) < e.length) {
            status = __GCONV_FULL_OUTPUT;
            return false;
        }
        icv::core::store(out, e.bytes, e.length);
        out += e.length;
        if (e.replaced)
            count_irreversible(1);
        return true;
    }

    // The whole units through the core's kernel, which stops in front of a
    // character that does not fit (or a full buffer) and of one it refuses;
    // the same rules as put(), many characters at a time. The kernel writes
    // ?? for a surrogate, so it is given only the units before the next
    // one, and the surrogate is refused here. The kernel refuses U+FFFE and
    // U+FFFF as well (UCS-2 does), so put() takes a unit it stops at: the
    // two noncharacters are coded there, a value beyond U+10FFFF refused.
    void run()
    {
        const auto whole = static_cast<std::size_t>(in_end - in) / unit_size * unit_size;
        const unsigned char *const end = in + whole;
        // [in, clean) holds no surrogate; clean is a surrogate, or where the
        // last look ended. Each unit is looked at once, however many
        // refusals the run goes through.
        const unsigned char *clean = in;
        for (;;) {
            // Every character writes a byte at least, so the kernel cannot
            // take more units than the output has bytes: the look goes no
            // farther, or a large input into a small buffer (iconv(1) from
            // WCHAR_T hands over the whole file) would be scanned whole on
            // every call.
            const auto room = static_cast<std::size_t>(out_end - out);
            const unsigned char *const limit =
                static_cast<std::size_t>(end - in) / unit_size > room
                    ? in + static_cast<std::ptrdiff_t>(room) * unit_size
                    : end;
            if (clean < in)
                clean = in;
            if (clean < limit)
                clean = next_surrogate(clean, limit);
            icv::core::cursor c{in, std::min(clean, limit), out, out_end, 0};
            const int error = icv::core::encode_as<icv::core::read_ucs4>(set, c, icv::core::convert_ucs4);
            in = c.in;
            out = c.out;
            count_irreversible(c.replaced);
            if (error == E2BIG) {
                status = __GCONV_FULL_OUTPUT;
                return;
            }
            if (error == 0) {
                if (in == end)
                    break;
                // At the limit the output is full (a byte at least for each
                // unit); otherwise at a surrogate, which a full buffer stops
                // in front of too.
                if (out == out_end) {
                    status = __GCONV_FULL_OUTPUT;
                    return;
                }
            }
            if (!put(icv::core::ucs4_form::read(in)))
                return;
            in += unit_size;
        }
        if (in != in_end)
            status = __GCONV_INCOMPLETE_INPUT;
    }
};

// Converts [*inptrp, in_end) into [out, out_end), starting with a partial
// character left in the state; returns the status, moves *inptrp and sets
// out_next.
int encode(__mbstate_t &state, code_set set, const unsigned char **inptrp,
           const unsigned char *in_end, unsigned char *out, unsigned char *out_end,
           unsigned char *&out_next, std::size_t *irreversible, bool ignore,
           int consume_incomplete)
{
    conversion c{{*inptrp, in_end, out, out_end, irreversible, ignore}, set};
    bool go_on = true;
    if (const int have = stashed_count(state); have != 0) {
        std::array<unsigned char, unit_size> unit{};
        std::memcpy(unit.data(), state.__value.__wchb, static_cast<std::size_t>(have));
        const auto need = static_cast<std::size_t>(unit_size - have);
        const auto avail = static_cast<std::size_t>(c.in_end - c.in);
        if (avail < need) {
            std::memcpy(state.__value.__wchb + have, c.in, avail);
            state.__count += static_cast<int>(avail);
            *inptrp = c.in_end;
            return __GCONV_INCOMPLETE_INPUT;
        }
        std::memcpy(unit.data() + have, c.in, need);
        go_on = c.put(icv::core::ucs4_form::read(unit.data()));
        if (go_on) {
            icv::gconv::drop_stash(state);
            c.in += need;
        }
    }
    if (go_on)
        c.run();

    c.stash_rest(state, consume_incomplete);
    *inptrp = c.in;
    out_next = c.out;
    return c.status;
}

// Whether a step's code-set name is `name`, with or without the "//" that
// the framework keeps on the names of gconv-modules.
bool is_named(const char *step_name, std::string_view name)
{
    if (step_name == nullptr)
        return false;
    const std::string_view s(step_name);
    return s == name || (s.size() == name.size() + 2 && s.starts_with(name) && s.ends_with("//"));
}

// The code set of the gconv module, as the registry (forms.txt) and so the
// generated gconv-modules name it.
constexpr std::string_view gconv_code_set = icv::forms::code_sets[0].gconv_name;
static_assert(!gconv_code_set.empty());

// The code set a step's name means: the module's own, or a variant of it
// that the registry gives the gconv module (the later editions), whose
// value is its icv::core::code_set. False: none of them.
bool code_set_named(const char *step_name, code_set &set)
{
    if (is_named(step_name, gconv_code_set)) {
        set = code_set::gb18030_2000;
        return true;
    }
    for (const auto &v : icv::forms::variants) {
        if (v.gconv && icv::core::is_code_set(v.value) && is_named(step_name, v.name)) {
            set = static_cast<code_set>(v.value);
            return true;
        }
    }
    return false;
}

// The steps between INTERNAL and each code set, marked in the step's
// private data by a pointer to the entry of its code set, which says how
// it converts.
constexpr std::array<code_set, icv::core::code_set_count> every_code_set{
    code_set::gb18030_2000, code_set::gb18030_2005, code_set::gb18030_2022, code_set::gbk};
static_assert(static_cast<unsigned>(every_code_set.back()) == icv::core::code_set_count - 1);
constexpr std::array encoding_steps = every_code_set;
constexpr std::array decoding_steps = every_code_set;

void *marker(const std::array<code_set, icv::core::code_set_count> &steps, code_set set)
{
    return const_cast<code_set *>(&steps[static_cast<std::size_t>(set)]);
}

// The code set of a step whose data is one of `steps`' entries; false if
// it is none of them.
bool marked(const void *data, const std::array<code_set, icv::core::code_set_count> &steps, code_set &set)
{
    for (const code_set &s : steps) {
        if (data == &s) {
            set = s;
            return true;
        }
    }
    return false;
}

// glibc's own name for UTF-8, which its aliases (UTF-8 and UTF8 among them)
// lead to, and under which gconv-modules declares the direct steps; UTF-8
// too, for a configuration that names it so.
bool is_utf8(const char *step_name)
{
    return is_named(step_name, "UTF-8") ||
           (step_name != nullptr && std::string_view(step_name) == "ISO-10646/UTF8/");
}

// Marks the direct steps, in the step's private data.
constexpr char from_utf8_step = 'u';
constexpr char to_utf8_step = 'U';

}  // namespace

extern "C" {

int gconv_init(__gconv_step *step)
{
    // gconv-modules declares the two directions between INTERNAL and each
    // code set the module serves, and the two between UTF-8 and
    // GB18030-2000; refuse anything else rather than convert the wrong way.
    code_set set = code_set::gb18030_2000;
    if (code_set_named(step->__from_name, set) && is_named(step->__to_name, "INTERNAL")) {
        step->__data = marker(decoding_steps, set);
        return icv::gconv::init_decoding(step);
    }
    if (is_utf8(step->__from_name) && is_named(step->__to_name, gconv_code_set)) {
        step->__data = const_cast<char *>(&from_utf8_step);
        return icv::gconv::init_from_utf8(step);
    }
    if (is_named(step->__from_name, gconv_code_set) && is_utf8(step->__to_name)) {
        step->__data = const_cast<char *>(&to_utf8_step);
        return icv::gconv::init_to_utf8(step);
    }
    if (!is_named(step->__from_name, "INTERNAL") || !code_set_named(step->__to_name, set))
        return __GCONV_NOCONV;
    step->__min_needed_from = unit_size;
    step->__max_needed_from = unit_size;
    step->__min_needed_to = 1;
    step->__max_needed_to = static_cast<int>(longest_code);
    step->__stateful = 0;
    step->__data = marker(encoding_steps, set);
    return __GCONV_OK;
}

int gconv(__gconv_step *step, __gconv_step_data *data, const unsigned char **inptrp,
          const unsigned char *inend, unsigned char **outbufstart, std::size_t *irreversible,
          int do_flush, int consume_incomplete)
{
    code_set set = code_set::gb18030_2000;
    if (marked(step->__data, decoding_steps, set))
        return icv::gconv::decode(step, data, inptrp, inend, outbufstart, irreversible,
                                     do_flush, consume_incomplete, set);
    if (step->__data == &from_utf8_step)
        return icv::gconv::from_utf8_step(step, data, inptrp, inend, outbufstart,
                                             irreversible, do_flush, consume_incomplete);
    if (step->__data == &to_utf8_step)
        return icv::gconv::to_utf8_step(step, data, inptrp, inend, outbufstart, irreversible,
                                           do_flush, consume_incomplete);
    if (!marked(step->__data, encoding_steps, set))
        return __GCONV_INTERNAL_ERROR;

    // Always the last step: every chain into a GB code set ends here.
    return icv::gconv::last_step_call(
        data, outbufstart, do_flush,
        [&](unsigned char *out, unsigned char *out_end, unsigned char *&out_next) {
            return encode(*data->__statep, set, inptrp, inend, out, out_end, out_next,
                          irreversible, (data->__flags & __GCONV_IGNORE_ERRORS) != 0,
                          consume_incomplete);
        });
}

}  // extern "C"

// gb18030_2000._codec: bytes <-> str for GB18030 on the conversion core.
//
// The fast paths run the core's loops straight from the input's own
// storage (a str's 1-, 2- or 4-byte kind, the bytes' buffer) into an object
// of the worst-case size, shrunk at the end, or into memory of that size
// then copied into an object of the exact size (`staging` says which);
// ASCII bytes are copied into a str of one byte a character as they are.
// Anything else (an ill-formed sequence, a character the codec refuses, a
// character the fast path does not take) goes to a general path that
// reproduces CPython's gb18030 codec: the same positions and reasons in the
// exception, the same error-handler protocol, the same resumption.
//
// An edition is a table choice: every edition the core has tables for is a
// row of `editions` below, and the functions take its index; every call into
// the core's loops goes through the core_* functions, which take the edition.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "decode.h"
#include "decode_kernels.h"
#include "encode.h"
#include "editions.h"
#include "kernels.h"

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// Above this many input bytes the loops run without the GIL.
constexpr std::size_t release_gil_above = 1 << 16;

// An edition: its codec name (the one in exceptions and CodecInfo), the
// core's code set, and the code points the core's encoder refuses but the
// edition's codec encodes, with their codes (every edition maps U+FFFE and
// U+FFFF, as CPython's gb18030 does).
struct extra_code {
    char32_t code_point;
    std::uint32_t bytes;  // store order, four bytes
};

struct edition {
    const char *year;
    const char *codec_name;
    icv::core::code_set set;
    extra_code extras[2];
};

constexpr extra_code ffxx_codes[2] = {
    {0xFFFE, icv::core::four_byte_code(icv::core::decode::four_byte_linear(0x84, 0x31, 0xA4, 0x38))},
    {0xFFFF, icv::core::four_byte_code(icv::core::decode::four_byte_linear(0x84, 0x31, 0xA4, 0x39))}};

constexpr edition editions[] = {
    {"2000", "gb18030", icv::core::code_set::gb18030_2000, {ffxx_codes[0], ffxx_codes[1]}},
    {"2005", "gb18030-2005", icv::core::code_set::gb18030_2005, {ffxx_codes[0], ffxx_codes[1]}},
    {"2022", "gb18030-2022", icv::core::code_set::gb18030_2022, {ffxx_codes[0], ffxx_codes[1]}},
};

// ---------------------------------------------------------------- the core's calls

// Every call into the core's loops takes the edition (editions.h).

int core_decode_ucs2(const edition &ed, icv::core::decode::cursor &c)
{
    return icv::python::decode_ucs2(ed.set, c);
}

int core_decode_ucs4(const edition &ed, icv::core::decode::cursor &c)
{
    return icv::python::decode_ucs4(ed.set, c);
}

icv::core::decode::sequence core_read(const edition &ed, const unsigned char *in, std::size_t avail)
{
    return icv::python::read(ed.set, in, avail);
}

int core_encode_units(const edition &ed, int kind, icv::core::cursor &c)
{
    return icv::python::encode_units(ed.set, kind == PyUnicode_4BYTE_KIND ? 4 : 2, c);
}

const char *const illegal_reason = "illegal multibyte sequence";
const char *const incomplete_reason = "incomplete multibyte sequence";

// The error-handler names the codec handles itself, as CPython's does.
enum class handling { strict, ignore, replace, other };

handling handling_of(const char *errors)
{
    if (errors == nullptr || std::strcmp(errors, "strict") == 0)
        return handling::strict;
    if (std::strcmp(errors, "ignore") == 0)
        return handling::ignore;
    if (std::strcmp(errors, "replace") == 0)
        return handling::replace;
    return handling::other;
}

struct py_ref {
    PyObject *p = nullptr;
    py_ref() = default;
    explicit py_ref(PyObject *o) : p(o) {}
    py_ref(const py_ref &) = delete;
    py_ref &operator=(const py_ref &) = delete;
    ~py_ref() { Py_XDECREF(p); }
    PyObject *release() { return std::exchange(p, nullptr); }
    void reset(PyObject *o)
    {
        Py_XDECREF(p);
        p = o;
    }
};

// A handler's new position: negative counts from the end; outside the
// input is an IndexError, as CPython says it.
bool new_position(PyObject *pos, Py_ssize_t length, Py_ssize_t &out)
{
    Py_ssize_t p = PyLong_AsSsize_t(pos);
    if (p == -1 && PyErr_Occurred())
        return false;
    if (p < 0)
        p += length;
    if (p < 0 || p > length) {
        PyErr_Format(PyExc_IndexError, "position %zd from error handler out of bounds", p);
        return false;
    }
    out = p;
    return true;
}

// CPython's error-handler protocol for one call of the codec, in either
// direction: the exception made at the first error and moved to each next
// one, so that a handler sees one object throughout; the handler looked up
// once; its answer checked as CPython checks it.
class error_protocol {
public:
    enum class direction { decoding, encoding };

    error_protocol(direction d, const char *codec_name, const char *errors)
        : direction_(d), codec_name_(codec_name), errors_(errors), how_(handling_of(errors))
    {
    }

    handling how() const { return how_; }

    // The error at [start, end) of `object` (the bytes or the str, `length`
    // units): raised for strict; otherwise the handler's replacement (a str,
    // or for encoding bytes too; alive until the next call) and the position
    // to resume at. False with the exception set.
    bool answer(PyObject *object, Py_ssize_t length, Py_ssize_t start, Py_ssize_t end, const char *reason,
                PyObject *&replacement, Py_ssize_t &resume)
    {
        const bool decoding = direction_ == direction::decoding;
        if (exc_.p == nullptr) {
            exc_.reset(PyObject_CallFunction(decoding ? PyExc_UnicodeDecodeError : PyExc_UnicodeEncodeError,
                                             "sOnns", codec_name_, object, start, end, reason));
            if (exc_.p == nullptr)
                return false;
        } else if (decoding ? (PyUnicodeDecodeError_SetStart(exc_.p, start) < 0 ||
                               PyUnicodeDecodeError_SetEnd(exc_.p, end) < 0 ||
                               PyUnicodeDecodeError_SetReason(exc_.p, reason) < 0)
                            : (PyUnicodeEncodeError_SetStart(exc_.p, start) < 0 ||
                               PyUnicodeEncodeError_SetEnd(exc_.p, end) < 0)) {
            return false;
        }
        if (how_ == handling::strict) {
            PyErr_SetObject(PyExceptionInstance_Class(exc_.p), exc_.p);
            return false;
        }
        if (handler_.p == nullptr) {
            handler_.reset(PyCodec_LookupError(errors_));
            if (handler_.p == nullptr)
                return false;
        }
        answer_.reset(PyObject_CallOneArg(handler_.p, exc_.p));
        if (answer_.p == nullptr)
            return false;
        replacement = nullptr;
        if (PyTuple_Check(answer_.p) && PyTuple_GET_SIZE(answer_.p) == 2)
            replacement = PyTuple_GET_ITEM(answer_.p, 0);
        if (replacement == nullptr ||
            !(PyUnicode_Check(replacement) || (!decoding && PyBytes_Check(replacement))) ||
            !PyLong_Check(PyTuple_GET_ITEM(answer_.p, 1))) {
            PyErr_SetString(PyExc_TypeError, decoding ? "decoding error handler must return (str, int) tuple"
                                                      : "encoding error handler must return (str, int) tuple");
            return false;
        }
        return new_position(PyTuple_GET_ITEM(answer_.p, 1), length, resume);
    }

private:
    direction direction_;
    const char *codec_name_;
    const char *errors_;
    handling how_;
    py_ref handler_;
    py_ref exc_;
    py_ref answer_;
};

// Where a call builds its result: in place, in an object of the
// worst-case size shrunk once at the end; or staged, in memory of that size
// and copied into an object of the exact size.
//
// In place is the cheaper of the two but for one trap, in glibc's malloc: a
// block at or above its mmap threshold (128 KiB at first) is mapped
// afresh, shrinking it keeps it mapped, and freeing the result unmaps it,
// so that a program converting texts of a few megabytes one after the other
// writes every result to new pages, one page fault each (as much time as
// the conversion itself); freeing a mapped block raises the threshold to
// its size (up to 32 MiB), after which blocks that large come from the
// heap, whose pages are reused. So a worst case larger than any seen yet is
// staged, which frees such a block and teaches malloc; later results of up
// to that size are built in place. Small results are staged on the stack;
// beyond 32 MiB every block is mapped anew whatever is done, and the result
// is built in place (a copy would only add to the page faults). Another
// malloc gets the same results, at its own speed.
class staging {
public:
    static constexpr std::size_t on_stack = 4096;
    // Less than 32 MiB by the slack below and malloc's own overhead.
    static constexpr std::size_t largest = (std::size_t{32} << 20) - 4 * on_stack;

    // Whether a result of at most `worst` bytes is staged.
    static bool wanted(std::size_t worst)
    {
        return worst <= on_stack || (worst <= largest && worst > freed_.load(std::memory_order_relaxed));
    }

    // Forgets the sizes already staged: the next result of each size is
    // staged again (for the tests, which take both ways).
    static void forget() { freed_.store(0, std::memory_order_relaxed); }

    // The block is larger than the result by a slack that covers the
    // header of the object built in place later.
    explicit staging(std::size_t size)
        : size_(size),
          data_(size <= on_stack ? local_ : static_cast<unsigned char *>(PyMem_RawMalloc(size + on_stack)))
    {
    }
    staging(const staging &) = delete;
    staging &operator=(const staging &) = delete;
    ~staging()
    {
        if (data_ == local_ || data_ == nullptr)
            return;
        PyMem_RawFree(data_);
        std::size_t seen = freed_.load(std::memory_order_relaxed);
        while (seen < size_ && !freed_.compare_exchange_weak(seen, size_, std::memory_order_relaxed)) {
        }
    }
    unsigned char *data() const { return data_; }

private:
    // The largest result a staging has freed the block of.
    static inline std::atomic<std::size_t> freed_{0};

    std::size_t size_;
    alignas(64) unsigned char local_[on_stack];
    unsigned char *data_;
};

// Runs f, without the GIL when the input is large enough to be worth it.
template <class F>
void run_maybe_without_gil(std::size_t input_bytes, F &&f)
{
    if (input_bytes > release_gil_above) {
        Py_BEGIN_ALLOW_THREADS
        f();
        Py_END_ALLOW_THREADS
    } else {
        f();
    }
}

// One code point into the edition's GB18030.
icv::core::code core_encode_one(const edition &ed, char32_t code_point) { return icv::core::encode(ed.set, code_point); }

// CPython's reading of the bytes at a position where the core's loop
// stopped: a character after all, one illegal byte, or too few bytes (a
// byte of 0x80 or above needs a second; one followed by a digit needs four
// in all, whatever the bytes are).
struct classified {
    enum { character, illegal, too_few } what;
    std::size_t length;
    char32_t code_point;
};

classified classify(const edition &ed, const unsigned char *in, std::size_t avail)
{
    if (in[0] < 0x80)
        return {classified::character, 1, in[0]};
    if (avail < 2)
        return {classified::too_few, 0, 0};
    if (icv::core::decode::is_digit(in[1]) && avail < 4)
        return {classified::too_few, 0, 0};
    const icv::core::decode::sequence s = core_read(ed, in, avail);
    if (s.what == icv::core::decode::status::character)
        return {classified::character, s.length, s.code_point};
    return {classified::illegal, 1, 0};
}

// ---------------------------------------------------------------- decoding

// A growing UCS-4 result for the general path.
struct ucs4_buffer {
    std::vector<Py_UCS4> units;
    std::size_t length = 0;

    void reserve_more(std::size_t n)
    {
        if (units.size() - length < n)
            units.resize(std::max(units.size() * 2, length + n));
    }
    void push(Py_UCS4 u)
    {
        reserve_more(1);
        units[length++] = u;
    }
    void append(PyObject *str)
    {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
        reserve_more(static_cast<std::size_t>(n));
        const int kind = PyUnicode_KIND(str);
        const void *data = PyUnicode_DATA(str);
        for (Py_ssize_t i = 0; i < n; ++i)
            units[length++] = PyUnicode_READ(kind, data, i);
    }
};

// The widest unit of `length` UCS-2 units, as a str's maximum character:
// 0x7F, 0xFF or 0xFFFF. An OR of the units says as much as their maximum
// here; it is taken a block at a time (which vectorizes) and stops at the
// first block with a unit of U+0100 or above, so that decoded Chinese text,
// which has one within its first characters, is not read a second time.
Py_UCS4 widest_ucs2(const Py_UCS2 *units, Py_ssize_t length)
{
    constexpr Py_ssize_t block = 32;
    unsigned any = 0;
    Py_ssize_t i = 0;
    for (; i + block <= length; i += block) {
        unsigned here = 0;
        for (Py_ssize_t k = 0; k < block; ++k)
            here |= units[i + k];
        if (here >= 0x100)
            return 0xFFFF;
        any |= here;
    }
    for (; i < length; ++i)
        any |= units[i];
    return any >= 0x100 ? 0xFFFF : any >= 0x80 ? 0xFF : 0x7F;
}

// Whether every one of the n bytes at p is ASCII: eight bytes a word, a
// block of words at a time (which vectorizes), stopping at the first block
// with a byte of 0x80 or above.
bool all_ascii(const unsigned char *p, std::size_t n)
{
    constexpr std::size_t block = 64;
    constexpr std::uint64_t high_bits = 0x8080808080808080;
    std::size_t i = 0;
    for (; i + block <= n; i += block) {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < block; k += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i + k, sizeof word);
            any |= word;
        }
        if ((any & high_bits) != 0)
            return false;
    }
    unsigned char rest = 0;
    for (; i < n; ++i)
        rest |= p[i];
    return rest < 0x80;
}

// The canonical str of `length` UCS-2 units: one byte a character when
// nothing needs two.
PyObject *str_from_ucs2(const Py_UCS2 *units, Py_ssize_t length)
{
    const Py_UCS4 max = widest_ucs2(units, length);
    PyObject *str = PyUnicode_New(length, max);
    if (str == nullptr)
        return nullptr;
    if (max == 0xFFFF) {
        std::memcpy(PyUnicode_DATA(str), units, 2 * static_cast<std::size_t>(length));
    } else {
        auto *bytes = static_cast<Py_UCS1 *>(PyUnicode_DATA(str));
        for (Py_ssize_t i = 0; i < length; ++i)
            bytes[i] = static_cast<Py_UCS1>(units[i]);
    }
    return str;
}

// A str the fast path decoded into in place, shrunk to its length (the
// same object, or on failure none, the reference dropped).
PyObject *shrink_in_place(PyObject *str, Py_ssize_t length)
{
    if (length != PyUnicode_GET_LENGTH(str) && PyUnicode_Resize(&str, length) < 0) {
        Py_DECREF(str);
        return nullptr;
    }
    return str;
}

// The 2-byte str the fast path decoded into in place, made canonical:
// shrunk to its length, or narrowed to one byte a character.
PyObject *finish_ucs2_in_place(PyObject *str, Py_ssize_t length)
{
    const auto *units = static_cast<const Py_UCS2 *>(PyUnicode_DATA(str));
    if (widest_ucs2(units, length) == 0xFFFF)
        return shrink_in_place(str, length);
    PyObject *narrow = str_from_ucs2(units, length);
    Py_DECREF(str);
    return narrow;
}

struct decode_result {
    PyObject *str;
    Py_ssize_t consumed;
};

// Runs the core's loop over [in, in_end) into UCS-4 at `out`, which has
// room for every byte as a character.
std::size_t decode_run_ucs4(const edition &ed, const unsigned char *&in, const unsigned char *in_end,
                            Py_UCS4 *out, int &error)
{
    icv::core::decode::cursor c{in, in_end, reinterpret_cast<unsigned char *>(out),
                                reinterpret_cast<unsigned char *>(out + (in_end - in)), 0};
    run_maybe_without_gil(static_cast<std::size_t>(in_end - in), [&] { error = core_decode_ucs4(ed, c); });
    in = c.in;
    return static_cast<std::size_t>(reinterpret_cast<Py_UCS4 *>(c.out) - out);
}

// The general path: every error through CPython's protocol.
bool decode_general(const edition &ed, PyObject *input_bytes, const unsigned char *data, Py_ssize_t n,
                    const char *errors, bool final, decode_result &result)
{
    ucs4_buffer out;
    out.units.resize(static_cast<std::size_t>(n));
    error_protocol protocol(error_protocol::direction::decoding, ed.codec_name, errors);
    py_ref own_bytes;
    Py_ssize_t pos = 0;
    while (pos < n) {
        out.reserve_more(static_cast<std::size_t>(n - pos));
        const unsigned char *in = data + pos;
        int error = 0;
        out.length += decode_run_ucs4(ed, in, data + n, out.units.data() + out.length, error);
        pos = in - data;
        if (error == 0)
            break;
        const classified c = classify(ed, in, static_cast<std::size_t>(n - pos));
        if (c.what == classified::character) {
            out.push(c.code_point);
            pos += static_cast<Py_ssize_t>(c.length);
            continue;
        }
        if (c.what == classified::too_few && !final)
            break;
        const Py_ssize_t start = pos;
        const Py_ssize_t end = c.what == classified::too_few ? n : pos + 1;
        const char *reason = c.what == classified::too_few ? incomplete_reason : illegal_reason;
        if (protocol.how() == handling::ignore) {
            pos = end;
            continue;
        }
        if (protocol.how() == handling::replace) {
            out.push(0xFFFD);
            pos = end;
            continue;
        }
        if (input_bytes == nullptr) {
            own_bytes.reset(PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data), n));
            if (own_bytes.p == nullptr)
                return false;
            input_bytes = own_bytes.p;
        }
        PyObject *replacement = nullptr;
        if (!protocol.answer(input_bytes, n, start, end, reason, replacement, pos))
            return false;
        out.append(replacement);
    }
    result.str = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.units.data(),
                                           static_cast<Py_ssize_t>(out.length));
    result.consumed = pos;
    return result.str != nullptr;
}

// How a run of the fast path ended: every character decoded (up to a code
// that the end of a piece cuts, for a stream); a supplementary character,
// which UCS-2 cannot hold (the UCS-2 loop writes U+FFFD and counts it); or a
// stop that only the general path answers as CPython does; or a failure,
// with the exception set.
struct fast_run {
    enum { decoded, supplementary, general, failed } how;
    Py_ssize_t length;    // the units written, when decoded
    Py_ssize_t consumed;  // the bytes they took
};

// The fast path: the whole input by the core's loop into units of Width
// bytes (2, UCS-2; 4, UCS-4) at `out`, which has room for every byte as a
// character. Consumed: all of the input, or for a piece of a stream (not
// final) the bytes in front of a code that the end cuts, which is left for
// the next piece.
template <std::size_t Width>
fast_run decode_fast(const edition &ed, const unsigned char *data, Py_ssize_t n, bool final, void *out)
{
    auto *o = static_cast<unsigned char *>(out);
    icv::core::decode::cursor c{data, data + n, o, o + Width * static_cast<std::size_t>(n), 0};
    int error = 0;
    run_maybe_without_gil(static_cast<std::size_t>(n), [&] {
        error = Width == 2 ? core_decode_ucs2(ed, c) : core_decode_ucs4(ed, c);
    });
    if (error != 0 &&
        (final || classify(ed, c.in, static_cast<std::size_t>(data + n - c.in)).what != classified::too_few))
        return {fast_run::general, 0, 0};
    if (c.replaced != 0)
        return {fast_run::supplementary, 0, 0};
    return {fast_run::decoded, static_cast<Py_ssize_t>((c.out - o) / Width), c.in - data};
}

// The fast path into a str of Width bytes a unit: in place, in a str with
// room for every byte as a character, made canonical at the end; or staged
// (see staging). Only the UCS-2 run can end on a supplementary character;
// the UCS-4 run, which takes over then, reads the same characters with that
// one among them, so its str is canonical at four bytes a unit.
template <std::size_t Width>
fast_run decode_str(const edition &ed, const unsigned char *data, Py_ssize_t n, bool final, PyObject *&str)
{
    static_assert(Width == 2 || Width == 4);
    str = nullptr;
    const std::size_t worst = Width * static_cast<std::size_t>(n);
    if (!staging::wanted(worst)) {
        PyObject *wide = PyUnicode_New(n, Width == 2 ? 0xFFFF : 0x10FFFF);
        if (wide == nullptr)
            return {fast_run::failed, 0, 0};
        const fast_run r = decode_fast<Width>(ed, data, n, final, PyUnicode_DATA(wide));
        if (r.how != fast_run::decoded) {
            Py_DECREF(wide);
            return r;
        }
        str = Width == 2 ? finish_ucs2_in_place(wide, r.length) : shrink_in_place(wide, r.length);
        return {str == nullptr ? fast_run::failed : fast_run::decoded, r.length, r.consumed};
    }
    const staging units(worst);
    if (units.data() == nullptr) {
        PyErr_NoMemory();
        return {fast_run::failed, 0, 0};
    }
    const fast_run r = decode_fast<Width>(ed, data, n, final, units.data());
    if (r.how != fast_run::decoded)
        return r;
    str = Width == 2 ? str_from_ucs2(reinterpret_cast<const Py_UCS2 *>(units.data()), r.length)
                     : PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, units.data(), r.length);
    return {str == nullptr ? fast_run::failed : fast_run::decoded, r.length, r.consumed};
}

bool decode_bytes(const edition &ed, PyObject *input_bytes, const unsigned char *data, Py_ssize_t n,
                  const char *errors, bool final, decode_result &result)
{
    if (n == 0) {
        result = {PyUnicode_New(0, 0), 0};
        return result.str != nullptr;
    }
    if (all_ascii(data, static_cast<std::size_t>(n))) {
        // One byte a character, as they are.
        PyObject *str = PyUnicode_New(n, 0x7F);
        if (str == nullptr)
            return false;
        std::memcpy(PyUnicode_DATA(str), data, static_cast<std::size_t>(n));
        result = {str, n};
        return true;
    }
    PyObject *str = nullptr;
    fast_run r = decode_str<2>(ed, data, n, final, str);
    if (r.how == fast_run::supplementary)
        r = decode_str<4>(ed, data, n, final, str);
    switch (r.how) {
    case fast_run::decoded: result = {str, r.consumed}; return true;
    case fast_run::failed: return false;
    default: return decode_general(ed, input_bytes, data, n, errors, final, result);
    }
}

// ---------------------------------------------------------------- encoding

// Whether the core's kernels cannot give CPython's answer for a unit: a
// surrogate (the kernels write 3F 3F for it; the codec refuses it) or a
// code point the kernels refuse.
constexpr bool is_special(Py_UCS4 u) { return (u & 0xFFFFF800) == 0xD800 || (u >= 0xFFFE && u <= 0xFFFF); }

// The 1-byte kind: Latin-1, which has no special unit. Widened to UCS-2 a
// block at a time on the stack for the core's UCS-2 loop, which copies the
// ASCII runs many units at a time; a short str one character at a time
// through the core's table, which the loop's start does not pay for. Four
// bytes a character at most, as for the other kinds: all of U+0080..U+00FF
// but a few have four-byte codes.
std::size_t encode_latin1(const edition &ed, const Py_UCS1 *in, std::size_t n, unsigned char *out)
{
    constexpr std::size_t short_str = 64;
    constexpr std::size_t block = 2048;
    unsigned char *o = out;
    if (n < short_str) {
        for (std::size_t i = 0; i < n; ++i) {
            const icv::core::code e = core_encode_one(ed, in[i]);
            icv::core::store(o, e.bytes, e.length);
            o += e.length;
        }
        return static_cast<std::size_t>(o - out);
    }
    Py_UCS2 wide[block];
    for (std::size_t done = 0; done < n; done += block) {
        const std::size_t m = std::min(block, n - done);
        for (std::size_t i = 0; i < m; ++i)
            wide[i] = in[done + i];
        const auto *w = reinterpret_cast<const unsigned char *>(wide);
        icv::core::cursor c{w, w + 2 * m, o, o + 4 * m, 0};
        core_encode_units(ed, PyUnicode_2BYTE_KIND, c);
        o = c.out;
    }
    return static_cast<std::size_t>(o - out);
}

// Encodes the units [from, to) of a str, none of them special, appending
// to `out`.
void encode_plain_units(const edition &ed, int kind, const void *data, Py_ssize_t from, Py_ssize_t to,
                        std::string &out)
{
    if (from == to)
        return;
    const std::size_t old = out.size();
    out.resize(old + 4 * static_cast<std::size_t>(to - from));
    auto *o = reinterpret_cast<unsigned char *>(out.data()) + old;
    if (kind == PyUnicode_1BYTE_KIND) {
        o += encode_latin1(ed, static_cast<const Py_UCS1 *>(data) + from, static_cast<std::size_t>(to - from), o);
    } else {
        const std::size_t width = static_cast<std::size_t>(kind);
        const auto *in = static_cast<const unsigned char *>(data);
        icv::core::cursor c{in + width * static_cast<std::size_t>(from), in + width * static_cast<std::size_t>(to),
                            o, o + 4 * (to - from), 0};
        core_encode_units(ed, kind, c);
        o = c.out;
    }
    out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char *>(out.data())));
}

bool encode_str(const edition &ed, PyObject *str, const char *errors, PyObject *&result);

// The general path: plain runs through the kernel, each special unit by
// the edition's extra codes or CPython's error protocol.
bool encode_general(const edition &ed, PyObject *str, const char *errors, PyObject *&result)
{
    const int kind = PyUnicode_KIND(str);
    const void *data = PyUnicode_DATA(str);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    error_protocol protocol(error_protocol::direction::encoding, ed.codec_name, errors);
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * 2);
    Py_ssize_t pos = 0;
    while (pos < n) {
        Py_ssize_t stop = pos;
        while (stop < n && !is_special(PyUnicode_READ(kind, data, stop)))
            ++stop;
        encode_plain_units(ed, kind, data, pos, stop, out);
        pos = stop;
        if (pos == n)
            break;
        const Py_UCS4 u = PyUnicode_READ(kind, data, pos);
        bool extra = false;
        for (const extra_code &x : ed.extras) {
            if (x.code_point == u) {
                const std::size_t old = out.size();
                out.resize(old + 4);
                icv::core::store(reinterpret_cast<unsigned char *>(out.data()) + old, x.bytes, 4);
                extra = true;
            }
        }
        if (extra) {
            ++pos;
            continue;
        }
        const Py_ssize_t start = pos;
        const Py_ssize_t end = pos + 1;
        if (protocol.how() == handling::ignore) {
            pos = end;
            continue;
        }
        if (protocol.how() == handling::replace) {
            out.push_back('?');
            pos = end;
            continue;
        }
        PyObject *replacement = nullptr;
        if (!protocol.answer(str, n, start, end, illegal_reason, replacement, pos))
            return false;
        if (PyBytes_Check(replacement)) {
            out.append(PyBytes_AS_STRING(replacement), static_cast<std::size_t>(PyBytes_GET_SIZE(replacement)));
        } else {
            // A str is encoded strictly: what it cannot hold raises, with
            // the replacement as the exception's object.
            PyObject *encoded = nullptr;
            if (!encode_str(ed, replacement, "strict", encoded))
                return false;
            out.append(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
            Py_DECREF(encoded);
        }
    }
    result = PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    return result != nullptr;
}

// The fast path: the whole str, of a kind other than ASCII, by the core's
// loops into `out`, which has room for four bytes a character. The bytes
// written, or -1 when a special unit needs the general path.
Py_ssize_t encode_fast(const edition &ed, int kind, const void *data, Py_ssize_t n, unsigned char *out)
{
    if (kind == PyUnicode_1BYTE_KIND) {
        std::size_t written = 0;
        run_maybe_without_gil(static_cast<std::size_t>(n), [&] {
            written = encode_latin1(ed, static_cast<const Py_UCS1 *>(data), static_cast<std::size_t>(n), out);
        });
        return static_cast<Py_ssize_t>(written);
    }
    const std::size_t width = static_cast<std::size_t>(kind);
    const auto *in = static_cast<const unsigned char *>(data);
    icv::core::cursor c{in, in + width * static_cast<std::size_t>(n), out, out + 4 * n, 0};
    int error = 0;
    run_maybe_without_gil(width * static_cast<std::size_t>(n), [&] { error = core_encode_units(ed, kind, c); });
    if (error != 0 || c.replaced != 0)
        return -1;
    return c.out - out;
}

bool encode_str(const edition &ed, PyObject *str, const char *errors, PyObject *&result)
{
    const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    const void *data = PyUnicode_DATA(str);
    if (PyUnicode_IS_ASCII(str)) {
        result = PyBytes_FromStringAndSize(static_cast<const char *>(data), n);
        return result != nullptr;
    }
    if (n > PY_SSIZE_T_MAX / 4) {
        PyErr_NoMemory();
        return false;
    }
    const int kind = PyUnicode_KIND(str);
    const Py_ssize_t bound = 4 * n;
    if (!staging::wanted(static_cast<std::size_t>(bound))) {
        // In place, in bytes of the worst-case size, shrunk once.
        PyObject *bytes = PyBytes_FromStringAndSize(nullptr, bound);
        if (bytes == nullptr)
            return false;
        const Py_ssize_t written =
            encode_fast(ed, kind, data, n, reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(bytes)));
        if (written >= 0) {
            if (written != bound && _PyBytes_Resize(&bytes, written) < 0)
                return false;
            result = bytes;
            return true;
        }
        Py_DECREF(bytes);
    } else {
        const staging out(static_cast<std::size_t>(bound));
        if (out.data() == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        const Py_ssize_t written = encode_fast(ed, kind, data, n, out.data());
        if (written >= 0) {
            result = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(out.data()), written);
            return result != nullptr;
        }
    }
    return encode_general(ed, str, errors, result);
}

// ---------------------------------------------------------------- module

bool edition_arg(PyObject *arg, const edition *&ed)
{
    const Py_ssize_t i = PyLong_AsSsize_t(arg);
    if (i == -1 && PyErr_Occurred())
        return false;
    if (i < 0 || i >= static_cast<Py_ssize_t>(std::size(editions))) {
        PyErr_SetString(PyExc_ValueError, "no such edition");
        return false;
    }
    ed = &editions[i];
    return true;
}

bool errors_arg(PyObject *arg, const char *&errors)
{
    if (arg == Py_None) {
        errors = nullptr;
        return true;
    }
    errors = PyUnicode_AsUTF8(arg);
    return errors != nullptr;
}

// decode(edition, data, errors, final) -> (str, consumed)
PyObject *py_decode(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs != 4) {
        PyErr_SetString(PyExc_TypeError, "decode(edition, data, errors, final)");
        return nullptr;
    }
    const edition *ed = nullptr;
    const char *errors = nullptr;
    if (!edition_arg(args[0], ed) || !errors_arg(args[2], errors))
        return nullptr;
    const int final = PyObject_IsTrue(args[3]);
    if (final < 0)
        return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(args[1], &view, PyBUF_SIMPLE) < 0)
        return nullptr;
    decode_result r{nullptr, 0};
    const bool ok = decode_bytes(*ed, PyBytes_CheckExact(args[1]) ? args[1] : nullptr,
                                 static_cast<const unsigned char *>(view.buf), view.len, errors, final != 0, r);
    PyBuffer_Release(&view);
    if (!ok)
        return nullptr;
    PyObject *consumed = PyLong_FromSsize_t(r.consumed);
    if (consumed == nullptr) {
        Py_DECREF(r.str);
        return nullptr;
    }
    PyObject *tuple = PyTuple_New(2);
    if (tuple == nullptr) {
        Py_DECREF(r.str);
        Py_DECREF(consumed);
        return nullptr;
    }
    PyTuple_SET_ITEM(tuple, 0, r.str);
    PyTuple_SET_ITEM(tuple, 1, consumed);
    return tuple;
}

// encode(edition, str, errors) -> bytes
PyObject *py_encode(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs != 3) {
        PyErr_SetString(PyExc_TypeError, "encode(edition, str, errors)");
        return nullptr;
    }
    const edition *ed = nullptr;
    const char *errors = nullptr;
    if (!edition_arg(args[0], ed) || !errors_arg(args[2], errors))
        return nullptr;
    if (!PyUnicode_Check(args[1])) {
        PyErr_Format(PyExc_TypeError, "encode() argument must be str, not %.100s", Py_TYPE(args[1])->tp_name);
        return nullptr;
    }
    if (PyUnicode_READY(args[1]) < 0)
        return nullptr;
    PyObject *result = nullptr;
    if (!encode_str(*ed, args[1], errors, result))
        return nullptr;
    return result;
}

// _forget_staging(): see staging::forget.
PyObject *py_forget_staging(PyObject *, PyObject *)
{
    staging::forget();
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode)), METH_FASTCALL,
     "decode(edition, data, errors, final) -> (str, consumed)\n\n"
     "Decodes a bytes-like object; with final false, a code cut by the end is left unconsumed."},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_encode)), METH_FASTCALL,
     "encode(edition, str, errors) -> bytes"},
    {"_forget_staging", py_forget_staging, METH_NOARGS,
     "Makes the next result of each size go through staging again (for the tests)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "gb18030_2000._codec",
    "GB18030 codecs on the conversion core: the editions it has tables for.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__codec()
{
    PyObject *m = PyModule_Create(&module);
    if (m == nullptr)
        return nullptr;
    // EDITIONS: the year of each edition, by index.
    PyObject *years = PyTuple_New(static_cast<Py_ssize_t>(std::size(editions)));
    if (years == nullptr) {
        Py_DECREF(m);
        return nullptr;
    }
    for (std::size_t i = 0; i < std::size(editions); ++i) {
        PyObject *y = PyUnicode_FromString(editions[i].year);
        if (y == nullptr) {
            Py_DECREF(years);
            Py_DECREF(m);
            return nullptr;
        }
        PyTuple_SET_ITEM(years, static_cast<Py_ssize_t>(i), y);
    }
    if (PyModule_AddObject(m, "EDITIONS", years) < 0) {
        Py_DECREF(years);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

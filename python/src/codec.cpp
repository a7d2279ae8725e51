// gb18030_2000._codec: bytes <-> str for GB18030 on the conversion core.
//
// The fast paths run the core's loops straight between the str's own
// storage (its 1-, 2- or 4-byte kind) and the result's, one allocation
// bounded by the worst case and shrunk once. Anything else (an ill-formed
// sequence, a character the codec refuses, a character the fast path does
// not take) goes to a general path that reproduces CPython's gb18030 codec:
// the same positions and reasons in the exception, the same error-handler
// protocol, the same resumption.
//
// An edition is a table choice: every edition the core has tables for is a
// row of `editions` below, and the functions take its index.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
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
constexpr Py_ssize_t release_gil_above = 1 << 16;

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
    bool append(PyObject *str)
    {
        const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
        reserve_more(static_cast<std::size_t>(n));
        const int kind = PyUnicode_KIND(str);
        const void *data = PyUnicode_DATA(str);
        for (Py_ssize_t i = 0; i < n; ++i)
            units[length++] = PyUnicode_READ(kind, data, i);
        return true;
    }
};

// The 2-byte str the fast path decoded into, made canonical: shrunk to its
// length, or narrowed to one byte a character when nothing needs two.
PyObject *finish_ucs2(PyObject *str, Py_ssize_t length)
{
    if (length == 0) {
        Py_DECREF(str);
        return PyUnicode_New(0, 0);
    }
    const auto *units = static_cast<const Py_UCS2 *>(PyUnicode_DATA(str));
    // An OR of every unit says as much as their maximum here (whether any
    // needs two bytes, or one of 0x80 and above), and vectorizes.
    unsigned any = 0;
    for (Py_ssize_t i = 0; i < length; ++i)
        any |= units[i];
    if (any >= 0x100) {
        if (length != PyUnicode_GET_LENGTH(str) && PyUnicode_Resize(&str, length) < 0)
            return nullptr;
        return str;
    }
    const Py_UCS4 max = any >= 0x80 ? 0xFF : 0x7F;
    PyObject *narrow = PyUnicode_New(length, max);
    if (narrow != nullptr) {
        auto *bytes = static_cast<Py_UCS1 *>(PyUnicode_DATA(narrow));
        for (Py_ssize_t i = 0; i < length; ++i)
            bytes[i] = static_cast<Py_UCS1>(units[i]);
    }
    Py_DECREF(str);
    return narrow;
}

struct decode_result {
    PyObject *str;
    Py_ssize_t consumed;
};

// Runs the core's loop over [in, in_end) into UCS-4 at `out`, which has
// room for every byte as a character.
std::size_t decode_run_ucs4(const edition &ed, const unsigned char *&in, const unsigned char *in_end, Py_UCS4 *out,
                            int &error)
{
    icv::core::decode::cursor c{in, in_end, reinterpret_cast<unsigned char *>(out),
                         reinterpret_cast<unsigned char *>(out + (in_end - in)), 0};
    if (in_end - in > release_gil_above) {
        Py_BEGIN_ALLOW_THREADS
        error = core_decode_ucs4(ed, c);
        Py_END_ALLOW_THREADS
    } else {
        error = core_decode_ucs4(ed, c);
    }
    in = c.in;
    return static_cast<std::size_t>(reinterpret_cast<Py_UCS4 *>(c.out) - out);
}

// The general path: every error through CPython's protocol.
bool decode_general(const edition &ed, PyObject *input_bytes, const unsigned char *data, Py_ssize_t n,
                    const char *errors, bool final, decode_result &result)
{
    ucs4_buffer out;
    out.units.resize(static_cast<std::size_t>(n));
    const handling how = handling_of(errors);
    py_ref handler;
    py_ref exc;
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
        if (how == handling::ignore) {
            pos = end;
            continue;
        }
        if (how == handling::replace) {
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
        if (exc.p == nullptr) {
            exc.reset(PyObject_CallFunction(PyExc_UnicodeDecodeError, "sOnns", ed.codec_name, input_bytes,
                                            start, end, reason));
            if (exc.p == nullptr)
                return false;
        } else if (PyUnicodeDecodeError_SetStart(exc.p, start) < 0 ||
                   PyUnicodeDecodeError_SetEnd(exc.p, end) < 0 ||
                   PyUnicodeDecodeError_SetReason(exc.p, reason) < 0) {
            return false;
        }
        if (how == handling::strict) {
            PyErr_SetObject(PyExceptionInstance_Class(exc.p), exc.p);
            return false;
        }
        if (handler.p == nullptr) {
            handler.reset(PyCodec_LookupError(errors));
            if (handler.p == nullptr)
                return false;
        }
        py_ref answer(PyObject_CallOneArg(handler.p, exc.p));
        if (answer.p == nullptr)
            return false;
        if (!PyTuple_Check(answer.p) || PyTuple_GET_SIZE(answer.p) != 2 ||
            !PyUnicode_Check(PyTuple_GET_ITEM(answer.p, 0)) || !PyLong_Check(PyTuple_GET_ITEM(answer.p, 1))) {
            PyErr_SetString(PyExc_TypeError, "decoding error handler must return (str, int) tuple");
            return false;
        }
        out.append(PyTuple_GET_ITEM(answer.p, 0));
        if (!new_position(PyTuple_GET_ITEM(answer.p, 1), n, pos))
            return false;
    }
    result.str = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.units.data(),
                                           static_cast<Py_ssize_t>(out.length));
    result.consumed = pos;
    return result.str != nullptr;
}

bool decode_bytes(const edition &ed, PyObject *input_bytes, const unsigned char *data, Py_ssize_t n,
                  const char *errors, bool final, decode_result &result)
{
    if (n == 0) {
        result = {PyUnicode_New(0, 0), 0};
        return result.str != nullptr;
    }
    // The fast path: into a 2-byte str with room for every byte as a
    // character. A supplementary character (written as U+FFFD and counted)
    // or any stop sends the whole input to the general path.
    PyObject *str = PyUnicode_New(n, 0xFFFF);
    if (str == nullptr)
        return false;
    auto *out = static_cast<unsigned char *>(PyUnicode_DATA(str));
    icv::core::decode::cursor c{data, data + n, out, out + 2 * n, 0};
    int error = 0;
    if (n > release_gil_above) {
        Py_BEGIN_ALLOW_THREADS
        error = core_decode_ucs2(ed, c);
        Py_END_ALLOW_THREADS
    } else {
        error = core_decode_ucs2(ed, c);
    }
    if (error == 0 && c.replaced == 0) {
        result = {finish_ucs2(str, (c.out - out) / 2), n};
        return result.str != nullptr;
    }
    // A piece of a stream that ends inside a code, which is left for the
    // next piece: as good as the whole piece.
    if (!final && c.replaced == 0 &&
        classify(ed, c.in, static_cast<std::size_t>(data + n - c.in)).what == classified::too_few) {
        result = {finish_ucs2(str, (c.out - out) / 2), c.in - data};
        return result.str != nullptr;
    }
    Py_DECREF(str);
    return decode_general(ed, input_bytes, data, n, errors, final, result);
}

// ---------------------------------------------------------------- encoding

// Whether the core's kernels cannot give CPython's answer for a unit: a
// surrogate (the kernels write 3F 3F for it; the codec refuses it) or a
// code point the kernels refuse.
constexpr bool is_special(Py_UCS4 u) { return (u & 0xFFFFF800) == 0xD800 || (u >= 0xFFFE && u <= 0xFFFF); }

// Encodes the units [from, to) of a kind-2 or kind-4 str, none of them
// special, by the core's kernel, appending to `out`.
void encode_plain_units(const edition &ed, int kind, const void *data, Py_ssize_t from, Py_ssize_t to, std::string &out)
{
    if (from == to)
        return;
    const std::size_t old = out.size();
    out.resize(old + 4 * static_cast<std::size_t>(to - from));
    auto *o = reinterpret_cast<unsigned char *>(out.data()) + old;
    if (kind == PyUnicode_1BYTE_KIND) {
        const auto *in = static_cast<const Py_UCS1 *>(data);
        for (Py_ssize_t i = from; i < to; ++i) {
            const icv::core::code e = icv::core::encode(in[i]);
            icv::core::store(o, e.bytes, e.length);
            o += e.length;
        }
        out.resize(static_cast<std::size_t>(o - reinterpret_cast<unsigned char *>(out.data())));
        return;
    }
    const std::size_t width = kind == PyUnicode_2BYTE_KIND ? 2 : 4;
    const auto *in = static_cast<const unsigned char *>(data);
    icv::core::cursor c{in + width * static_cast<std::size_t>(from), in + width * static_cast<std::size_t>(to), o,
                       o + 4 * (to - from), 0};
    core_encode_units(ed, kind, c);
    out.resize(static_cast<std::size_t>(c.out - reinterpret_cast<unsigned char *>(out.data())));
}

bool encode_str(const edition &ed, PyObject *str, const char *errors, PyObject *&result);

// The general path: plain runs through the kernel, each special unit by
// the edition's extra codes or CPython's error protocol.
bool encode_general(const edition &ed, PyObject *str, const char *errors, PyObject *&result)
{
    const int kind = PyUnicode_KIND(str);
    const void *data = PyUnicode_DATA(str);
    const Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    const handling how = handling_of(errors);
    std::string out;
    out.reserve(static_cast<std::size_t>(n) * 2);
    py_ref handler;
    py_ref exc;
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
        if (how == handling::ignore) {
            pos = end;
            continue;
        }
        if (how == handling::replace) {
            out.push_back('?');
            pos = end;
            continue;
        }
        if (exc.p == nullptr) {
            exc.reset(PyObject_CallFunction(PyExc_UnicodeEncodeError, "sOnns", ed.codec_name, str, start, end,
                                            illegal_reason));
            if (exc.p == nullptr)
                return false;
        } else if (PyUnicodeEncodeError_SetStart(exc.p, start) < 0 ||
                   PyUnicodeEncodeError_SetEnd(exc.p, end) < 0) {
            return false;
        }
        if (how == handling::strict) {
            PyErr_SetObject(PyExceptionInstance_Class(exc.p), exc.p);
            return false;
        }
        if (handler.p == nullptr) {
            handler.reset(PyCodec_LookupError(errors));
            if (handler.p == nullptr)
                return false;
        }
        py_ref answer(PyObject_CallOneArg(handler.p, exc.p));
        if (answer.p == nullptr)
            return false;
        PyObject *replacement = nullptr;
        if (PyTuple_Check(answer.p) && PyTuple_GET_SIZE(answer.p) == 2)
            replacement = PyTuple_GET_ITEM(answer.p, 0);
        if (replacement == nullptr || !(PyUnicode_Check(replacement) || PyBytes_Check(replacement)) ||
            !PyLong_Check(PyTuple_GET_ITEM(answer.p, 1))) {
            PyErr_SetString(PyExc_TypeError, "encoding error handler must return (str, int) tuple");
            return false;
        }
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
        if (!new_position(PyTuple_GET_ITEM(answer.p, 1), n, pos))
            return false;
    }
    result = PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
    return result != nullptr;
}

// The 1-byte kind outside ASCII: Latin-1, which has no special unit.
std::size_t encode_latin1(const Py_UCS1 *in, std::size_t n, unsigned char *out)
{
    unsigned char *const start = out;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned u = in[i];
        if (u < 0x80) {
            *out++ = static_cast<unsigned char>(u);
        } else {
            const icv::core::code e = icv::core::encode(u);
            icv::core::store(out, e.bytes, e.length);
            out += e.length;
        }
    }
    return static_cast<std::size_t>(out - start);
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
    // Four bytes a character at most: one allocation, shrunk once.
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, 4 * n);
    if (bytes == nullptr)
        return false;
    auto *out = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(bytes));
    const int kind = PyUnicode_KIND(str);
    Py_ssize_t written = 0;
    bool plain = true;
    if (kind == PyUnicode_1BYTE_KIND) {
        written = static_cast<Py_ssize_t>(encode_latin1(static_cast<const Py_UCS1 *>(data),
                                                        static_cast<std::size_t>(n), out));
    } else {
        const std::size_t width = kind == PyUnicode_2BYTE_KIND ? 2 : 4;
        const auto *in = static_cast<const unsigned char *>(data);
        icv::core::cursor c{in, in + width * static_cast<std::size_t>(n), out, out + 4 * n, 0};
        int error = 0;
        auto run = [&] { error = core_encode_units(ed, kind, c); };
        if (n > release_gil_above) {
            Py_BEGIN_ALLOW_THREADS
            run();
            Py_END_ALLOW_THREADS
        } else {
            run();
        }
        plain = error == 0 && c.replaced == 0;
        written = c.out - out;
    }
    if (!plain) {
        Py_DECREF(bytes);
        return encode_general(ed, str, errors, result);
    }
    if (written != 4 * n && _PyBytes_Resize(&bytes, written) < 0)
        return false;
    result = bytes;
    return true;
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

PyMethodDef methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_decode)), METH_FASTCALL,
     "decode(edition, data, errors, final) -> (str, consumed)\n\n"
     "Decodes a bytes-like object; with final false, a code cut by the end is left unconsumed."},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(py_encode)), METH_FASTCALL,
     "encode(edition, str, errors) -> bytes"},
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

#include "substitution.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "form_registry.h"
#include "icv_loader.h"

namespace icvconv {

namespace {

// A width or a precision beyond this is refused: the text of one
// substitution stays small, whatever the format asks for.
constexpr unsigned max_field = 255;

constexpr bool digit(char c) { return c >= '0' && c <= '9'; }

// Reads digits at `i`; false when they make more than max_field.
bool field(std::string_view f, std::size_t &i)
{
    unsigned value = 0;
    while (i < f.size() && digit(f[i])) {
        value = value * 10 + static_cast<unsigned>(f[i] - '0');
        if (value > max_field)
            return false;
        ++i;
    }
    return true;
}

}  // namespace

SubstFormat::Parsed SubstFormat::parse(std::string_view f)
{
    auto refuse = [](std::string why) { return Parsed{std::nullopt, std::move(why)}; };
    for (const char c : f) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return refuse("it must be ASCII text");
    }
    int conversions = 0;
    bool is_signed = false;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        const std::size_t start = i++;
        if (i < f.size() && f[i] == '%')
            continue;
        while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos)
            ++i;
        if (i < f.size() && f[i] == '*')
            return refuse("'*' takes an argument of its own");
        if (!field(f, i))
            return refuse("a width over " + std::to_string(max_field));
        if (i < f.size() && f[i] == '.') {
            ++i;
            if (i < f.size() && f[i] == '*')
                return refuse("'*' takes an argument of its own");
            if (!field(f, i))
                return refuse("a precision over " + std::to_string(max_field));
        }
        // The messages are built by appending: GCC 12 at -O3 takes
        // "'" + std::string(...) for an overlapping copy (-Wrestrict).
        auto shown = [&](std::size_t length) {
            std::string text(1, '\'');
            text.append(f.substr(start, length));
            text += '\'';
            return text;
        };
        if (i == f.size())
            return refuse(shown(std::string_view::npos).append(" at its end is no conversion"));
        const char conversion = f[i];
        if (std::string_view("diouxX").find(conversion) == std::string_view::npos)
            return refuse(shown(i + 1 - start).append(" is not an integer conversion (d, i, o, u, x or X)"));
        is_signed = conversion == 'd' || conversion == 'i';
        ++conversions;
    }
    if (conversions != 1)
        return refuse(conversions == 0 ? "it has no conversion" : "it has more than one conversion");
    return Parsed{SubstFormat(std::string(f), is_signed), {}};
}

std::string SubstFormat::format(std::uint32_t value) const
{
    // The format was checked in parse(): one integer conversion, of the
    // type passed here, and nothing else that takes an argument.
    auto print = [&](char *to, std::size_t size) {
        return signed_ ? std::snprintf(to, size, format_.c_str(), static_cast<int>(value))
                       : std::snprintf(to, size, format_.c_str(), static_cast<unsigned>(value));
    };
    const int n = print(nullptr, 0);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        print(text.data(), text.size() + 1);
    return text;
}

TargetText TargetText::for_code_set(const std::string &name)
{
    for (const icv::forms::form_row &form : icv::forms::forms) {
        if (icv::same_name(form.name, name))
            return {form.unit_width, form.order != icv::forms::byte_order::little};
    }
    for (const icv::forms::code_set_row &code_set : icv::forms::code_sets) {
        if (icv::same_name(code_set.name, name))
            return {1, true};
    }
    // A code set of another module: as wide as the loader's table says,
    // one byte (taken to be ASCII) where it says nothing.
    const icv_unit_form units = icv_code_set_units(name.c_str());
    return {units.code_points != 0 ? units.width : 1, units.big_endian != 0};
}

std::string TargetText::encode(std::string_view ascii) const
{
    if (width <= 1)
        return std::string(ascii);
    std::string out(ascii.size() * width, '\0');
    for (std::size_t i = 0; i < ascii.size(); ++i)
        out[i * width + (big_endian ? width - 1 : 0)] = ascii[i];
    return out;
}

void Substitution::set_pair(const std::string &from, const std::string &to)
{
    target = TargetText::for_code_set(to);
    auto ucs2 = [](const std::string &name) {
        for (const icv::forms::form_row &form : icv::forms::forms) {
            if (icv::same_name(form.name, name))
                return form.reader == icv::forms::reader_id::ucs2;
        }
        return false;
    };
    auto gb = [](const std::string &name) {
        for (const icv::forms::code_set_row &code_set : icv::forms::code_sets) {
            if (icv::same_name(code_set.name, name))
                return true;
        }
        return false;
    };
    find_supplementary = unicode.has_value() && gb(from) && ucs2(to);
    find_surrogate_units = bytes.has_value() && ucs2(from) && gb(to);
}

}  // namespace icvconv

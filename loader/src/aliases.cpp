// Parsing and lookup of the alias file (aliases.h).

#include "aliases.h"

#include "icv_loader.h"

#include <algorithm>
#include <bit>

namespace icv::aliases {
namespace {

// The fourth field of a line that counts on this host only.
constexpr std::string_view host_order = std::endian::native == std::endian::little ? "little-endian" : "big-endian";

// Counting '\r' as a blank keeps the carriage return of a CRLF line out of its last field.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

using icv::same_name;

// Splits at runs of blanks, so a blank line gives an empty vector. The returned views point into
// the caller's text and are good only while that text lives.
std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        // After trailing blanks both loops stop at the end of the line with i == start; no empty
        // field is added then.
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

std::vector<alias> parse(std::string_view text, name_check valid)
{
    std::vector<alias> out;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // A last line without a newline was taken whole above, since substr clips npos to the end;
        // emptying text here ends the loop.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        const auto f = fields(line);
        // The size test comes first because f[0] to f[2] exist only once it has passed.
        if (f.size() < 3 || f.size() > 4 || f[0] != "alias" || !valid(f[1]) || !valid(f[2]))
            continue;  // comments, blank lines and anything malformed
        if (f.size() == 4 && (f[3] == "big-endian" || f[3] == "little-endian")) {
            if (f[3] != host_order)
                continue;  // another host's order
            // A byte-order word carries no digit, so code_set keeps its default of 0.
            out.push_back({std::string(f[1]), std::string(f[2])});
            continue;
        }
        if (f.size() == 4 && (f[3].size() != 1 || f[3][0] < '0' || f[3][0] > '9'))
            continue;  // a malformed fourth field
        // The test above left exactly one digit, so "3" gives '3' - '0' = 3.
        const unsigned code_set = f.size() == 4 ? static_cast<unsigned>(f[3][0] - '0') : 0;
        out.push_back({std::string(f[1]), std::string(f[2]), code_set});
    }
    return out;
}

// Scans from the front, so the earliest definition wins. The pointer goes into the caller's
// storage and dies with it.
const alias *find(std::span<const alias> aliases, std::string_view name)
{
    for (const alias &a : aliases)
        if (same_name(a.name, name))
            return &a;
    return nullptr;
}

// parse never stores an empty canonical name, so for its lists an empty result can only mean that
// there is no such alias.
std::string_view resolve(std::span<const alias> aliases, std::string_view name)
{
    const alias *a = find(aliases, name);
    return a != nullptr ? std::string_view(a->canonical) : std::string_view();
}

// With A leading to X and a later line leading a to Y, asking for Y leaves a out, because resolve
// answers X for it.
std::vector<std::string> aliases_of(std::span<const alias> aliases, std::string_view canonical)
{
    std::vector<std::string> out;
    for (const alias &a : aliases) {
        // Only an alias's first line counts, as in resolve().
        if (!same_name(resolve(aliases, a.name), canonical))
            continue;
        // A repeated alias that differs only in case is listed once, in its first spelling.
        if (std::none_of(out.begin(), out.end(), [&](const std::string &s) { return same_name(s, a.name); }))
            out.push_back(a.name);
    }
    return out;
}

}  // namespace icv::aliases

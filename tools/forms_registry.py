"""The registry of forms and code sets (src/core/forms/forms.txt), read and
written out as the files that the code, the loader and gconv read:

  src/core/forms/form_registry.h  the rows as constexpr data for C++
  loader/icv-aliases              the loader's alias file
  gconv/gconv-modules.in          the gconv configuration, whose module
                                  name CMake fills in (@ICV_GCONV_MODULE@)

tools/gen_unicode_gbk_tab.py calls this with the rest of the generated
files; the columns are described at the top of forms.txt.
"""

import re

REGISTRY = "src/core/forms/forms.txt"

ORDERS = ("big", "little", "mark", "-")
READERS = ("ucs2", "utf16", "utf8")
CUT_RULES = ("ucs2", "utf16be", "utf16le", "utf16", "utf8", "gb18030", "-")
FLAGS = {"yes": True, "no": False}
# What the loader accepts as a name (icv_name_is_valid), so that every
# generated alias line is one the loader keeps.
NAME = re.compile(r"[A-Za-z0-9._:+-]{1,100}\Z")
ID = re.compile(r"[a-z][a-z0-9]*\Z")


class RegistryError(Exception):
    pass


def _names(field, line_number):
    names = [] if field == "-" else field.split(",")
    for name in names:
        if not NAME.match(name) or name.startswith("."):
            raise RegistryError(f"{REGISTRY}:{line_number}: {name!r} is not a valid code-set name")
    return names


def _choice(field, choices, what, line_number):
    if field not in choices:
        raise RegistryError(f"{REGISTRY}:{line_number}: {what} {field!r} is none of {', '.join(choices)}")
    return field


def parse(text):
    """The rows of the registry: (forms, code_sets, variants, unsupported,
    host_names), each a list in file order; host_names has one dict per name of
    a host row."""
    forms, code_sets, variants, unsupported, host_names = [], [], [], [], []
    host_rows = []
    for number, line in enumerate(text.splitlines(), 1):
        fields = line.split()
        if not fields or fields[0].startswith("#"):
            continue
        kind, fields = fields[0], fields[1:]
        if kind == "form":
            if len(fields) != 9:
                raise RegistryError(f"{REGISTRY}:{number}: a form has 9 fields, not {len(fields)}")
            form_id, name, unit, order, reader, cut, encoder, decoder, aliases = fields
            if not ID.match(form_id):
                raise RegistryError(f"{REGISTRY}:{number}: {form_id!r} is not an identifier")
            if unit not in ("1", "2", "4"):
                raise RegistryError(f"{REGISTRY}:{number}: unit width {unit!r}")
            if (order == "-") != (unit == "1"):
                raise RegistryError(f"{REGISTRY}:{number}: one-byte units and no byte order go together")
            forms.append({
                "id": form_id,
                "name": _names(name, number)[0],
                "unit": int(unit),
                "order": _choice(order, ORDERS, "byte order", number),
                "reader": _choice(reader, READERS, "reader", number),
                "cut": _choice(cut, CUT_RULES, "cut rule", number),
                "encoder": FLAGS[_choice(encoder, tuple(FLAGS), "encoder", number)],
                "decoder": FLAGS[_choice(decoder, tuple(FLAGS), "decoder", number)],
                "aliases": _names(aliases, number),
            })
        elif kind == "code":
            if len(fields) != 5:
                raise RegistryError(f"{REGISTRY}:{number}: a code set has 5 fields, not {len(fields)}")
            name, cut, gconv, gconv_aliases, aliases = fields
            code_sets.append({
                "name": _names(name, number)[0],
                "cut": _choice(cut, CUT_RULES, "cut rule", number),
                "gconv": _names(gconv, number)[0] if gconv != "-" else None,
                "gconv_aliases": _names(gconv_aliases, number),
                "aliases": _names(aliases, number),
            })
            if code_sets[-1]["gconv"] is None and code_sets[-1]["gconv_aliases"]:
                raise RegistryError(f"{REGISTRY}:{number}: gconv aliases without a gconv name")
        elif kind == "variant":
            if len(fields) != 5:
                raise RegistryError(f"{REGISTRY}:{number}: a variant has 5 fields, not {len(fields)}")
            name, code, value, gconv, aliases = fields
            if not value.isdigit() or not 0 < int(value) < 10:
                raise RegistryError(f"{REGISTRY}:{number}: a variant's value is 1..9, not {value!r}")
            if code not in [c["name"] for c in code_sets]:
                raise RegistryError(f"{REGISTRY}:{number}: {code!r} is no code set above")
            variants.append({
                "name": _names(name, number)[0],
                "code": code,
                "value": int(value),
                "gconv": FLAGS[_choice(gconv, tuple(FLAGS), "gconv", number)],
                "aliases": _names(aliases, number),
            })
        elif kind == "unsupported":
            if len(fields) != 1:
                raise RegistryError(f"{REGISTRY}:{number}: an unsupported row has 1 field, not {len(fields)}")
            unsupported += _names(fields[0], number)
        elif kind == "host":
            if len(fields) != 3:
                raise RegistryError(f"{REGISTRY}:{number}: a host row has 3 fields, not {len(fields)}")
            host_rows.append((number, _names(fields[0], number), fields[1], fields[2]))
        else:
            raise RegistryError(f"{REGISTRY}:{number}: unknown row kind {kind!r}")
    by_name = {form["name"]: form for form in forms}
    for number, names, big, little in host_rows:
        for name, order in ((big, "big"), (little, "little")):
            if name not in by_name or by_name[name]["order"] != order:
                raise RegistryError(f"{REGISTRY}:{number}: {name!r} is no {order}-endian form")
        for name in names:
            host_names.append({"name": name, "big": by_name[big], "little": by_name[little]})
    every = []
    for form in forms:
        every += [form["name"]] + form["aliases"]
    for code_set in code_sets:
        every += [code_set["name"]] + loader_aliases(code_set)
    # A variant may take its code set's own name: the name then means the
    # variant for the loader, and the module files keep it.
    code_names = [c["name"].lower() for c in code_sets]
    for variant in variants:
        every += [n for n in [variant["name"]] + variant["aliases"] if n.lower() not in code_names]
    every += unsupported
    every += [host["name"] for host in host_names]
    folded = [name.lower() for name in every]
    for name in every:
        if folded.count(name.lower()) != 1:
            raise RegistryError(f"{REGISTRY}: {name} is named twice (names compare without regard to case)")
    ids = [form["id"] for form in forms]
    if len(set(ids)) != len(ids):
        raise RegistryError(f"{REGISTRY}: a form id is used twice")
    return forms, code_sets, variants, unsupported, host_names


def loader_aliases(code_set):
    """The loader's aliases of a code set: its gconv name and that name's
    aliases, then its own."""
    gconv = [code_set["gconv"]] if code_set["gconv"] else []
    return gconv + code_set["gconv_aliases"] + code_set["aliases"]


def _cpp_names(names):
    return "{" + ", ".join(f'"{n}"' for n in names) + "}"


def render_header(forms, code_sets, variants, unsupported, host_names):
    def enum(name, values):
        return [f"enum class {name} : unsigned char {{ {', '.join(values)} }};"]

    lines = [
        "// GENERATED FILE - DO NOT EDIT.",
        f"// Generated by tools/gen_unicode_gbk_tab.py from {REGISTRY}, whose",
        "// comments say what each column means. Regenerate with:",
        "//     python3 tools/gen_unicode_gbk_tab.py",
        "#ifndef ICV_FORM_REGISTRY_H",
        "#define ICV_FORM_REGISTRY_H",
        "",
        "#include <bit>",
        "#include <cstddef>",
        "#include <span>",
        "#include <string_view>",
        "",
        "namespace icv::forms {",
        "",
        "// The Unicode forms, in the registry's order.",
    ]
    lines += enum("form_id", [f["id"] for f in forms])
    lines += [
        "",
        "// A unit's byte order; mark: chosen by a byte-order mark, the host's",
        "// order without one; none: one-byte units.",
    ]
    lines += enum("byte_order", ["none", "big", "little", "mark"])
    lines += ["", "// How a character of the form is read."]
    lines += enum("reader_id", list(READERS))
    lines += ["", "// icvconv's rule for where a file may be cut into pieces; none: never."]
    lines += enum("cut_rule_id", ["none"] + [c for c in CUT_RULES if c != "-"])
    lines += [
        "",
        "struct form_row {",
        "    form_id id;",
        "    std::string_view name;  // in the module files' names",
        "    std::size_t unit_width;  // bytes",
        "    byte_order order;",
        "    reader_id reader;",
        "    cut_rule_id cut;",
        "    bool encoder;  // NAME%GBK.so exists",
        "    bool decoder;  // GBK%NAME.so exists",
        "    std::span<const std::string_view> aliases;",
        "};",
        "",
        "struct code_set_row {",
        "    std::string_view name;  // in the module files' names",
        "    cut_rule_id cut;",
        "    std::string_view gconv_name;  // the gconv module's code set, empty if none",
        "    std::span<const std::string_view> aliases;  // the loader's, gconv_name first",
        "};",
        "",
        "// Another code set on the files of one: the modules of code set `code`",
        "// convert it when opened with _icv_open_code_set(value).",
        "struct variant_row {",
        "    std::string_view name;",
        "    std::string_view code;",
        "    unsigned value;  // icv::core::code_set",
        "    bool gconv;  // the gconv module serves it too, under the same names",
        "    std::span<const std::string_view> aliases;",
        "};",
        "",
        "// A name for a form in the host's byte order: the form `big` on a",
        "// big-endian host, `little` on a little-endian one.",
        "struct host_name_row {",
        "    std::string_view name;",
        "    form_id big;",
        "    form_id little;",
        "};",
        "",
        "namespace detail {",
    ]
    for f in forms:
        lines.append(f"inline constexpr std::string_view {f['id']}_aliases[] = {_cpp_names(f['aliases'])};")
    for i, c in enumerate(code_sets):
        lines.append(f"inline constexpr std::string_view code_set_{i}_aliases[] = {_cpp_names(loader_aliases(c))};")
    for i, v in enumerate(variants):
        lines.append(f"inline constexpr std::string_view variant_{i}_aliases[] = {_cpp_names(v['aliases'])};")
    lines += ["}  // namespace detail", "", "inline constexpr form_row forms[] = {"]
    for f in forms:
        order = "none" if f["order"] == "-" else f["order"]
        cut = "none" if f["cut"] == "-" else f["cut"]
        lines.append(
            f'    {{form_id::{f["id"]}, "{f["name"]}", {f["unit"]}, byte_order::{order}, '
            f'reader_id::{f["reader"]}, cut_rule_id::{cut}, {str(f["encoder"]).lower()}, '
            f'{str(f["decoder"]).lower()}, detail::{f["id"]}_aliases}},')
    lines += ["};", "", "inline constexpr code_set_row code_sets[] = {"]
    for i, c in enumerate(code_sets):
        cut = "none" if c["cut"] == "-" else c["cut"]
        lines.append(f'    {{"{c["name"]}", cut_rule_id::{cut}, "{c["gconv"] or ""}", '
                     f"detail::code_set_{i}_aliases}},")
    lines += ["};", "", "inline constexpr variant_row variants[] = {"]
    for i, v in enumerate(variants):
        lines.append(f'    {{"{v["name"]}", "{v["code"]}", {v["value"]}, {str(v["gconv"]).lower()}, '
                     f"detail::variant_{i}_aliases}},")
    lines += [
        "};",
        "",
        "// Names of code sets that no module converts, each refused by name.",
        f"inline constexpr std::string_view unsupported_names[] = {_cpp_names(unsupported)};",
    ]
    lines += ["", "inline constexpr host_name_row host_names[] = {"]
    for h in host_names:
        lines.append(f'    {{"{h["name"]}", form_id::{h["big"]["id"]}, form_id::{h["little"]["id"]}}},')
    lines += [
        "};",
        "",
        "// The form a host name means on this host.",
        "constexpr form_id host_form(const host_name_row &row)",
        "{",
        "    return std::endian::native == std::endian::little ? row.little : row.big;",
        "}",
        "",
        "// The row of a form, by its id: the rows are in the enumerators' order.",
        "constexpr const form_row &form_of(form_id id) { return forms[static_cast<std::size_t>(id)]; }",
        "",
        "}  // namespace icv::forms",
        "",
        "#endif",
    ]
    return "\n".join(lines) + "\n"


def render_aliases(forms, code_sets, variants, host_names):
    lines = [
        "# Other names for the code sets of the modules in this directory, one",
        '# "alias NAME CANONICAL [VALUE]" a line; names compare without regard to',
        "# case. CANONICAL is the name a module's file uses (FROM%TO.so). VALUE, a",
        "# digit, is the code set the module converts when opened with",
        "# _icv_open_code_set(VALUE), which NAME means (0, or none: _icv_open); the",
        "# value big-endian or little-endian makes the line count on a host of that",
        "# byte order only.",
        f"# Generated by tools/gen_unicode_gbk_tab.py from {REGISTRY}.",
    ]
    for c in code_sets:
        lines += [
            "",
            f"# The {c['name']} modules: GB18030-2000 through _icv_open, the other code",
            "# sets by value. Plain \"GB18030\" means different editions elsewhere and",
            "# is not an alias.",
        ]
        lines += [f"alias {a} {c['name']}" for a in loader_aliases(c)]
        for v in variants:
            if v["code"] == c["name"]:
                lines += [f"alias {a} {c['name']} {v['value']}" for a in [v["name"]] + v["aliases"]]
    lines.append("")
    for f in forms:
        lines += [f"alias {a} {f['name']}" for a in f["aliases"]]
    if host_names:
        lines += ["", "# Names for the form in the host's byte order."]
        for h in host_names:
            lines += [f"alias {h['name']} {h['big']['name']} big-endian",
                      f"alias {h['name']} {h['little']['name']} little-endian"]
    return "\n".join(lines) + "\n"


def render_gconv_modules(code_sets, variants):
    gconv = [c for c in code_sets if c["gconv"]]
    if len(gconv) != 1:
        raise RegistryError(f"{REGISTRY}: the gconv module serves one code set, not {len(gconv)}")
    name = gconv[0]["gconv"]
    lines = [
        f"# gconv configuration for the {name} converter of @PROJECT_NAME@.",
        "# Point GCONV_PATH at the folder that holds this file, e.g.",
        f"#   GCONV_PATH=/usr/local/lib/icv/gconv iconv -f UTF-8 -t {name} FILE",
        "# The converter goes both ways: from INTERNAL (so from any code set glibc",
        f"# reads) to {name}, and from {name} to INTERNAL (so to any code",
        "# set glibc writes), e.g.",
        f"#   GCONV_PATH=/usr/local/lib/icv/gconv iconv -f {name} -t UTF-8 FILE",
        f"# Between UTF-8 and {name} it has direct steps, cheaper than the two",
        "# through INTERNAL, so that glibc takes them and skips its own UTF-8 step.",
        "# They are declared under glibc's own name for UTF-8, which all of its names",
        "# for it (UTF-8, UTF8, ...) are aliases of.",
        f"# Generated by tools/gen_unicode_gbk_tab.py from {REGISTRY}.",
        "",
        "#\talias\t\t\tname",
    ]
    lines += [f"alias\t{a}//\t\t{name}//" for a in gconv[0]["gconv_aliases"]]
    lines += [
        "",
        "#\tfrom\t\t\tto\t\t\tmodule\t\t\tcost",
        f"module\tINTERNAL\t\t{name}//\t\t@ICV_GCONV_MODULE@\t1",
        f"module\t{name}//\t\tINTERNAL\t\t@ICV_GCONV_MODULE@\t1",
        f"module\tISO-10646/UTF8/\t\t{name}//\t\t@ICV_GCONV_MODULE@\t1",
        f"module\t{name}//\t\tISO-10646/UTF8/\t\t@ICV_GCONV_MODULE@\t1",
    ]
    # The variants the module serves: the two steps through INTERNAL only, so
    # that glibc takes its own UTF-8 step for them.
    served = [v for v in variants if v["gconv"] and v["code"] == gconv[0]["name"]]
    if served:
        lines += [
            "",
            "# The later editions, on the same module, through INTERNAL only: the direct",
            f"# UTF-8 steps convert {name} alone.",
        ]
    for v in served:
        lines += [""]
        lines += [f"alias\t{a}//\t\t{v['name']}//" for a in v["aliases"]]
        lines += [
            f"module\tINTERNAL\t\t{v['name']}//\t\t@ICV_GCONV_MODULE@\t1",
            f"module\t{v['name']}//\t\tINTERNAL\t\t@ICV_GCONV_MODULE@\t1",
        ]
    return "\n".join(lines) + "\n"


def outputs(root):
    """Every file written from the registry: path relative to root -> text."""
    forms, code_sets, variants, unsupported, host_names = parse((root / REGISTRY).read_text())
    return {
        "src/core/forms/form_registry.h": render_header(forms, code_sets, variants, unsupported, host_names),
        "loader/icv-aliases": render_aliases(forms, code_sets, variants, host_names),
        "gconv/gconv-modules.in": render_gconv_modules(code_sets, variants),
    }

"""GB18030 codecs on the icv-gb18030 conversion core.

The package gives Python a fast GB18030-2000 codec, equal to CPython's own
``gb18030`` on every code point and under every error handler, and the
codecs of the editions the core has tables for.

``gb18030_2000.codec``
    The ``codecs.CodecInfo`` of the fast 2000 codec (its name is
    ``gb18030``, as CPython's is).

``gb18030_2000.install()``
    Makes the names ``gb18030``, ``gb18030-2000``, ``gb18030_2000`` and
    ``gb18030:2000`` find the fast codec in place of CPython's, for the whole
    process: ``str.encode``, ``bytes.decode``, ``open()``, ``io.TextIOWrapper``
    and everything built on them (pandas, Dask).  CPython's search function
    comes first among the registered ones, so install() moves it behind this
    package's (``codecs.unregister`` and ``codecs.register``, which also empty
    the lookup cache).  ``uninstall()`` gives the names back.

For processes one does not start oneself, set ``ICV_GB18030_INSTALL=1`` in
their environment: the package's start-up hook (a ``.pth`` file, run at
every interpreter start) calls install() then.  For Dask workers, name the
module ``gb18030_2000.dask_preload`` in Dask's ``preload`` option.

The start-up hook only registers a search function; the extension is loaded
the first time one of the package's names is looked up.
"""

import codecs
import os

__all__ = ["install", "uninstall", "installed", "codec", "codec_info", "editions"]

# The names of the editions other than 2000 (each with -, _ and : between
# the parts), found from interpreter start whenever the core has the
# edition's tables; and the names install() takes over for 2000.
_EDITION_YEARS = ("2005", "2022")
_INSTALL_NAMES = ("gb18030", "gb18030-2000")

_installed = False
_registered = False
_infos = {}


def _normalize(name):
    return name.strip().lower().replace(" ", "-").replace("_", "-").replace(":", "-")


def editions():
    """The years of the editions the core has tables for, e.g. ('2000',)."""
    from . import _codec

    return _codec.EDITIONS


def codec_info(year="2000"):
    """The CodecInfo of one edition; LookupError when the core has no tables for it."""
    info = _infos.get(year)
    if info is None:
        from . import _codec

        if year not in _codec.EDITIONS:
            raise LookupError(f"gb18030_2000: no tables for the {year} edition in this build")
        info = _make_codec_info(_codec, _codec.EDITIONS.index(year), year)
        _infos[year] = info
    return info


def _make_codec_info(_codec, index, year):
    name = "gb18030" if year == "2000" else "gb18030-" + year
    decode_ = _codec.decode
    encode_ = _codec.encode

    def encode(input, errors="strict"):
        return encode_(index, input, errors), len(input)

    def decode(input, errors="strict"):
        return decode_(index, input, errors, True)

    class IncrementalEncoder(codecs.IncrementalEncoder):
        # The codec keeps no state between characters: a chunk encodes alone.
        def encode(self, input, final=False):
            return encode_(index, input, self.errors)

    class IncrementalDecoder(codecs.BufferedIncrementalDecoder):
        # The pending bytes are those of a code the end of a chunk cuts.
        def _buffer_decode(self, input, errors, final):
            return decode_(index, input, errors, final)

    class StreamWriter(codecs.StreamWriter):
        def encode(self, input, errors="strict"):
            return encode_(index, input, errors), len(input)

    class StreamReader(codecs.StreamReader):
        # StreamReader keeps what decode leaves unconsumed for the next read.
        def decode(self, input, errors="strict"):
            return decode_(index, input, errors, False)

    for cls in (IncrementalEncoder, IncrementalDecoder, StreamWriter, StreamReader):
        cls.__module__ = __name__
        cls.__qualname__ = f"{cls.__name__}[{name}]"
    return codecs.CodecInfo(
        name=name,
        encode=encode,
        decode=decode,
        incrementalencoder=IncrementalEncoder,
        incrementaldecoder=IncrementalDecoder,
        streamwriter=StreamWriter,
        streamreader=StreamReader,
    )


def _search(name):
    n = _normalize(name)
    if n.startswith("gb18030-") and n[8:] in _EDITION_YEARS:
        try:
            return codec_info(n[8:])
        except LookupError:
            return None
    if _installed and n in _INSTALL_NAMES:
        return codec_info("2000")
    return None


def _register():
    global _registered
    if not _registered:
        codecs.register(_search)
        _registered = True


def install():
    """Make gb18030 and gb18030-2000 (all spellings) the fast 2000 codec in this process.

    Idempotent.  Lookups already made and kept elsewhere (a CodecInfo held
    by an open file) keep what they found.
    """
    global _installed
    import encodings

    _installed = True
    _register()
    # The package's search function in front of CPython's: move CPython's
    # to the end.  Unregistering empties the lookup cache.
    codecs.unregister(encodings.search_function)
    codecs.register(encodings.search_function)


def uninstall():
    """Give gb18030 and gb18030-2000 back to CPython's codec."""
    global _installed
    _installed = False
    if _registered:
        codecs.unregister(_search)
        codecs.register(_search)


def installed():
    """Whether install() is in effect."""
    return _installed


def __getattr__(name):
    if name == "codec":
        return codec_info("2000")
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def _startup():
    """Run by the .pth hook at interpreter start: register, and install on request."""
    _register()
    if os.environ.get("ICV_GB18030_INSTALL", "") not in ("", "0"):
        install()

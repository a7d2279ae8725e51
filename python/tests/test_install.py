"""The start-up hook, install() and the environment opt-in, in fresh interpreters.

Needs the package installed where site reads .pth files (a venv, or
site-packages): the test registration installs it into a venv first.
"""

import codecs
import os
import subprocess
import sys
import textwrap
import unittest

import gb18030_2000


WHICH = """
    import codecs, sys
    def which(name):
        try:
            info = codecs.lookup(name)
        except LookupError:
            return "none"
        return "fast" if info.incrementaldecoder.__module__ == "gb18030_2000" else "cpython"
"""


def run(code, **env):
    # Runs the code in a fresh interpreter with which(name) defined: fast,
    # cpython or none.
    environment = dict(os.environ)
    environment.pop("ICV_GB18030_INSTALL", None)
    environment.update(env)
    program = textwrap.dedent(WHICH) + textwrap.dedent(code)
    done = subprocess.run([sys.executable, "-c", program], env=environment,
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"child failed:\n{done.stderr}")
    return done.stdout.split()




class StartupHook(unittest.TestCase):
    def test_hook_registers_and_loads_nothing(self):
        out = run("""
            print("gb18030_2000" in sys.modules, "gb18030_2000._codec" in sys.modules)
            print(which("gb18030"), which("gb18030-2000"), which("gb18030_2000"))
            print("gb18030_2000._codec" in sys.modules)
        """)
        self.assertEqual(out, ["True", "False", "cpython", "cpython", "cpython", "False"])

    def test_later_editions_from_start(self):
        # gb18030-2005 and gb18030-2022 (and their _ and : spellings) are
        # found with no import wherever the core has the edition's tables.
        out = run("""
            for year in ("2005", "2022"):
                print(*(which("gb18030" + sep + year) for sep in "-_:"))
        """)
        editions = gb18030_2000.editions()
        for year, line in zip(("2005", "2022"), (out[:3], out[3:])):
            self.assertEqual(line, ["fast" if year in editions else "none"] * 3, year)

    def test_environment_opt_in(self):
        out = run("""
            print("gb18030_2000._codec" in sys.modules)
            print(*(which(n) for n in ("gb18030", "GB18030", "gb18030-2000", "gb18030_2000", "gb18030:2000")))
            print("\\u4e2d\\U00010000".encode("gb18030").hex(), b"\\x81\\x30\\x81\\x30".decode("gb18030") == "\\x80")
            print("gb18030_2000._codec" in sys.modules)
        """, ICV_GB18030_INSTALL="1")
        self.assertEqual(out, ["False"] + ["fast"] * 5 + ["d6d090308130", "True", "True"])
        self.assertEqual(run('print(which("gb18030"))', ICV_GB18030_INSTALL="0"), ["cpython"])


class Install(unittest.TestCase):
    def test_install_and_uninstall(self):
        out = run("""
            import gb18030_2000
            print(which("gb18030"), gb18030_2000.installed())
            gb18030_2000.install()
            gb18030_2000.install()
            print(which("gb18030"), which("gb18030_2000"), which("gb18030:2000"), which("utf-8"))
            print(codecs.lookup("gb18030") is gb18030_2000.codec, gb18030_2000.installed())
            gb18030_2000.uninstall()
            print(which("gb18030"), gb18030_2000.installed())
        """)
        self.assertEqual(out, ["cpython", "False", "fast", "fast", "fast", "cpython", "True", "True",
                               "cpython", "False"])


if __name__ == "__main__":
    unittest.main()

"""pandas and Dask reading GB18030 CSV files through the package's codecs.

Each case runs in a fresh interpreter, so that install() and the
environment opt-in are seen as a process sees them from its start.
"""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import gb18030_2000

try:
    import pandas  # noqa: F401
except ImportError:
    pandas = None
try:
    import dask.dataframe  # noqa: F401
    import distributed  # noqa: F401
except ImportError:
    distributed = None

ROWS = [("\u4e2d\u6587", 1, "\u5317\u4eac\u5e02"), ("\U00020000\u9f98", 2, "\xe9\u20ac\ue5e5"),
        ("ascii", 3, "\u3000\u4e00")]
CSV = "name,n,city\n" + "".join(f"{a},{n},{c}\n" for a, n, c in ROWS)
# The same with a row of characters that GB18030-2022 codes otherwise than
# 2000 (U+1E3F, U+FE10, U+9FB4): its codes written out, so that reading the
# file as 2000 gives other characters.
ROWS_2022 = ROWS + [("\u1e3f\ufe10", 4, "\u9fb4")]
CSV_2022 = CSV.encode("gb18030") + b"\xa8\xbc\xa6\xd9,4,\xfe\x59\n"


def encoded(encoding):
    return CSV_2022 if encoding.replace("_", "-").startswith("gb18030-2022") else CSV.encode(encoding)


def rows_of(encoding):
    return ROWS_2022 if encoding.replace("_", "-").startswith("gb18030-2022") else ROWS


def run(code, **env):
    environment = dict(os.environ)
    environment.pop("ICV_GB18030_INSTALL", None)
    environment.update(env)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], env=environment,
                          capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise AssertionError(f"child failed:\n{done.stderr}")
    return done.stdout.split()


@unittest.skipIf(pandas is None, "pandas is not installed (scripts/deps.sh installs python3-pandas)")
class Pandas(unittest.TestCase):
    def write(self, encoding):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        path = os.path.join(tmp.name, "t.csv")
        with open(path, "wb") as f:
            f.write(encoded(encoding))
        return path

    def read(self, path, encoding, install):
        return run(f"""
            import sys, gb18030_2000, pandas
            if {install}:
                gb18030_2000.install()
            frame = pandas.read_csv({path!r}, encoding={encoding!r})
            print(frame.to_dict("list") == {dict(name=[r[0] for r in rows_of(encoding)],
                                                n=[r[1] for r in rows_of(encoding)],
                                                city=[r[2] for r in rows_of(encoding)])!r})
            print("gb18030_2000._codec" in sys.modules)
        """)

    def test_read_csv_with_the_fast_2000_codec(self):
        path = self.write("gb18030")
        self.assertEqual(self.read(path, "gb18030", True), ["True", "True"])
        self.assertEqual(self.read(path, "gb18030-2000", True), ["True", "True"])
        # Without install(), CPython's codec reads it.
        self.assertEqual(self.read(path, "gb18030", False), ["True", "False"])

    def test_read_csv_gb18030_2022(self):
        path = self.write("gb18030-2022")
        self.assertEqual(self.read(path, "gb18030-2022", False), ["True", "True"])
        self.assertEqual(self.read(path, "gb18030_2022", True), ["True", "True"])
        # The 2000 edition reads other characters from the moved row.
        self.assertEqual(self.read(path, "gb18030", False), ["False", "False"])


@unittest.skipIf(distributed is None, "Dask is not installed (scripts/deps.sh installs python3-dask, "
                 "python3-distributed)")
class Dask(unittest.TestCase):
    def cluster_read(self, encoding, preload, **env):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        for i in range(4):
            with open(os.path.join(tmp.name, f"part{i}.csv"), "wb") as f:
                f.write(CSV.encode("gb18030") if encoding.startswith("gb18030-2000") else encoded(encoding))
        return run(f"""
            import codecs, dask.dataframe as dd
            from distributed import Client, LocalCluster

            def which():
                info = codecs.lookup("gb18030")
                return info.incrementaldecoder.__module__

            if __name__ == "__main__":
                with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                                  preload={preload!r}) as cluster, Client(cluster) as client:
                    frame = dd.read_csv({os.path.join(tmp.name, "*.csv")!r}, encoding={encoding!r},
                                        blocksize=None).compute()
                    print(len(frame), sorted(set(frame["name"])) == {sorted(r[0] for r in rows_of(encoding))!r})
                    print(*sorted(client.run(which).values()))
        """, **env)

    def test_preload_installs_the_fast_codec_on_the_workers(self):
        out = self.cluster_read("gb18030", ["gb18030_2000.dask_preload"])
        self.assertEqual(out, ["12", "True", "gb18030_2000", "gb18030_2000"])

    def test_environment_opt_in_reaches_the_workers(self):
        # Nothing set up on the workers: the .pth hook in each reads the
        # environment they inherit.
        out = self.cluster_read("gb18030-2000", [], ICV_GB18030_INSTALL="1")
        self.assertEqual(out, ["12", "True", "gb18030_2000", "gb18030_2000"])

    def test_gb18030_2022_with_nothing_set_up(self):
        # The workers find gb18030-2022 through the .pth hook alone; gb18030
        # stays CPython's there.
        out = self.cluster_read("gb18030-2022", [])
        self.assertEqual(out, ["16", "True", "encodings.gb18030", "encodings.gb18030"])


if __name__ == "__main__":
    unittest.main()

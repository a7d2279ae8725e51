"""Dask preload: install the fast GB18030-2000 codec in every worker.

    LocalCluster(preload=["gb18030_2000.dask_preload"])
    dask-worker --preload gb18030_2000.dask_preload ...

or the configuration key ``distributed.worker.preload``.
"""

import gb18030_2000


def dask_setup(worker=None):
    gb18030_2000.install()

"""The Python package's genome scan in one process (2 threads) beside the same
scan over a local Dask cluster of 2 single-thread worker processes, on the
same two cores; prints a row of bench/RESULTS.md's scan table and checks the
two tables are equal.

    python scan_dask.py VCF.gz SHEET [REPEATS]
"""
import statistics
import sys
import time
import warnings

import pandas as pd

import tevrol
from distributed import Client, LocalCluster


def timed(function, repeats):
    times, value = [], None
    for _ in range(repeats):
        start = time.perf_counter()
        value = function()
        times.append(time.perf_counter() - start)
    return statistics.median(times), value


def main(path, sheet, repeats):
    warnings.simplefilter("ignore")
    settings = dict(window=10000, nperm=999, seed=-1, samples=sheet)
    single_s, single = timed(lambda: tevrol.scan(path, threads=2, **settings), repeats)
    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster, Client(cluster) as client:
        dask_s, merged = timed(lambda: tevrol.scan(path, client=client, **settings), repeats)
    pd.testing.assert_frame_equal(pd.DataFrame(merged).reset_index(drop=True),
                                  pd.DataFrame(single).reset_index(drop=True), check_exact=True)
    print("\n| scan | one process, 2 threads (s) | Dask, 2 workers x 1 thread (s) | Dask / one "
          "| windows | equal |")
    print("|---|---|---|---|---|---|")
    print("| tevrol.scan, window 10000 | %.2f | %.2f | %.2f | %d | yes |" % (
        single_s, dask_s, dask_s / single_s, len(single)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1)

"""Times scikit-bio's permanova on a tevrol table: one factor (XA), 999
permutations, the distance matrix (the square roots of tevrol's distances)
given and built before the clock starts. Prints the seconds, or "missing"
when scikit-bio is not installed.

    /usr/bin/python3 peers.py TABLE
"""
import sys
import time

try:
    import numpy as np
    from skbio import DistanceMatrix
    from skbio.stats.distance import permanova
except ImportError:
    print("missing")
    sys.exit(0)

with open(sys.argv[1], encoding="utf-8") as f:
    next(f)
    rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
xa = [r[0] for r in rows]
codes = np.array([[hash(v) for v in r[2:]] for r in rows], dtype=np.int64)
d = np.zeros((len(rows), len(rows)))
for i in range(len(rows)):
    d[i] = np.sqrt((codes != codes[i]).sum(axis=1))
matrix = DistanceMatrix(d, ids=[str(i) for i in range(len(rows))])
start = time.perf_counter()
permanova(matrix, xa, permutations=999)
print("%.3f" % (time.perf_counter() - start))

#!/usr/bin/env python3
"""Writes a fixed benchmark tree: the same seed always gives the same names,
sizes and bytes.

  gen_tree.py small ROOT SEED FANOUT1 FANOUT2 FANOUT3 FILES_PER_LEAF
      leaf folders three levels deep, files of 1 to 16 KiB
  gen_tree.py large ROOT SEED COUNT MIB
      COUNT files of MIB MiB each in ROOT
  gen_tree.py pick ROOT SEED PERCENT
      prints that share of ROOT's files, chosen by the seed, one path a line
"""
import os
import random
import sys

KIB = 1024


def small(root, seed, f1, f2, f3, per_leaf):
    rng = random.Random(seed)
    # One pool of random bytes, sliced at random offsets: every file differs
    # and generation runs at disk speed instead of at the generator's.
    pool = rng.randbytes(8 << 20)
    for a in range(f1):
        for b in range(f2):
            for c in range(f3):
                leaf = os.path.join(root, f"d{a:02d}", f"d{b:02d}", f"d{c:02d}")
                os.makedirs(leaf)
                for n in range(per_leaf):
                    size = rng.randint(1 * KIB, 16 * KIB)
                    at = rng.randrange(len(pool) - size)
                    with open(os.path.join(leaf, f"f{n:03d}.bin"), "wb") as f:
                        f.write(pool[at:at + size])


def large(root, seed, count, mib):
    rng = random.Random(seed)
    os.makedirs(root)
    chunk = rng.randbytes(4 << 20)
    for n in range(count):
        with open(os.path.join(root, f"big{n:02d}.bin"), "wb") as f:
            # Each 4 MiB block rotated differently, so no two blocks repeat.
            left = mib << 20
            while left > 0:
                cut = rng.randrange(len(chunk))
                block = chunk[cut:] + chunk[:cut]
                f.write(block[:left])
                left -= len(block)


def pick(root, seed, percent):
    files = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        files.extend(os.path.join(folder, n) for n in sorted(names))
    rng = random.Random(seed)
    for path in rng.sample(files, max(1, len(files) * percent // 100)):
        print(path)


def main(argv):
    kind, root, seed = argv[1], argv[2], int(argv[3])
    numbers = [int(x) for x in argv[4:]]
    {"small": small, "large": large, "pick": pick}[kind](root, seed, *numbers)


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""Writes the stand-in for the pinpad package: a valid ZIP archive of exactly 365,537 bytes
with 78 entries in the terminal's group folders, among them F1/REDEPrd.out.

The real package is pinpad software we may not ship in this repository. The stand-in has
the same size and layout, so every byte count, packet count and progress step of a load is
the same as with the real one, but its files hold only marked filler. Deterministic: the
same bytes on every run (no time stamps, a fixed pseudo-random sequence).

Usage: make_standin_package.py OUTPUT.zip
"""
import random
import sys
import zipfile

TARGET_SIZE = 365_537
FOLDERS = ["1", "2", "3", "4", "5", "6", "15", "F1", "F2", "F3", "F4", "F5", "F6", "F15"]
MARK = b"STAND-IN FILE, NOT PINPAD SOFTWARE. Built by make_standin_package.py.\n"
FIXED_TIME = (2013, 3, 7, 14, 5, 8)


def entry_names():
    names = ["F1/REDEPrd.out", "F1/REDEPrd.out.p7s", "1/REDEPrd.cfg", "1/REDEPrd.cfg.p7s"]
    kinds = ["LIB{:02d}.lib", "LIB{:02d}.lib.p7s", "FONT{:02d}.vft", "DATA{:02d}.dat",
             "CONF{:02d}.ini", "CONF{:02d}.ini.p7s"]
    n = 0
    while len(names) < 78:
        folder = FOLDERS[n % len(FOLDERS)]
        name = f"{folder}/" + kinds[(n // len(FOLDERS)) % len(kinds)].format(n)
        if name not in names:
            names.append(name)
        n += 1
    return names


def build(sizes, names):
    import io
    out = io.BytesIO()
    rng = random.Random(430)
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_STORED) as archive:
        archive.comment = b"Stand-in for the pinpad package ZURODUR430A: not pinpad software."
        for name, size in zip(names, sizes):
            body = bytearray(MARK)
            body += bytes(rng.getrandbits(8) for _ in range(max(0, size - len(MARK))))
            info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
            info.external_attr = 0o644 << 16
            archive.writestr(info, bytes(body[:size]))
    return out.getvalue()


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    names = entry_names()
    rng = random.Random(78)
    sizes = [rng.randint(200, 7000) for _ in names]
    data = build(sizes, names)
    # Grow or shrink the largest file until the archive has exactly the target size.
    biggest = sizes.index(max(sizes))
    sizes[biggest] += TARGET_SIZE - len(data)
    data = build(sizes, names)
    assert len(data) == TARGET_SIZE, len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()

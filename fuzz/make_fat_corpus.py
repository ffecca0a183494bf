#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_fat: small valid volumes (FAT12, FAT16,
FAT32 and a partitioned disk) made by mkfs.fat and filled by mtools, stored as
the target's sparse disk format (only sectors that are not all zeros)."""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "fat")
ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def sh(*args):
    subprocess.run(args, check=True, env=ENV, stdout=subprocess.DEVNULL)


def fill(img):
    with tempfile.NamedTemporaryFile() as src:
        src.write(b"".join(b"line %d of a small file\n" % i for i in range(40)))
        src.flush()
        sh("mmd", "-i", img, "::/Some Directory")
        sh("mmd", "-i", img, "::/Some Directory/deeper")
        sh("mcopy", "-i", img, src.name, "::/README.TXT")
        sh("mcopy", "-i", img, src.name, "::/Some Directory/a long file name.text")
        sh("mcopy", "-i", img, src.name, "::/Some Directory/deeper/caf\u00e9.py")
        sh("mlabel", "-i", img, "::SEEDVOL")


def sparse(data, part=0, extra_count=None):
    count = extra_count or len(data) // 512
    out = [struct.pack("<IB", count, part)]
    for n in range(len(data) // 512):
        s = data[n * 512:(n + 1) * 512]
        if any(s):
            out.append(struct.pack("<I", n) + s)
    return b"".join(out)


def volume(mib_or_sectors, args):
    fd, img = tempfile.mkstemp()
    os.close(fd)
    try:
        with open(img, "wb") as f:
            f.truncate(mib_or_sectors * 512)
        sh("mkfs.fat", *args, img)
        fill(img)
        with open(img, "rb") as f:
            return f.read()
    finally:
        os.unlink(img)


def main():
    os.makedirs(OUT, exist_ok=True)
    seeds = {
        "fat12": sparse(volume(400, ["-F", "12"])),
        "fat16": sparse(volume(8200, ["-F", "16", "-s", "1"])),
        "fat32": sparse(volume(70000, ["-F", "32", "-s", "1"])),
    }
    # A disk with an MBR: the FAT12 volume as partition 1 at sector 1, mounted with part 1.
    vol = volume(400, ["-F", "12"])
    mbr = bytearray(512)
    mbr[446 + 4] = 0x01
    mbr[446 + 8:446 + 16] = struct.pack("<II", 1, len(vol) // 512)
    mbr[510:512] = b"\x55\xaa"
    seeds["fat12_mbr_part1"] = sparse(bytes(mbr) + vol, part=1)
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
        print(name, len(data), file=sys.stderr)


if __name__ == "__main__":
    main()

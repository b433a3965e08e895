#!/usr/bin/python3
"""Writes a .tar.bz2 shaped like the offline model's archive, for the installation benchmark.

Usage: make_model_archive.py OUT.tar.bz2 [UNPACKED_MB]

The archive holds the model's directory with its four files in the real model's proportions
(the encoder nearly all of it). Their bytes are int8 values drawn around zero like quantised
weights, so bzip2 packs them about as well as the real model (to about three quarters).
800 MB unpacked (the default) gives an archive of about 600 MB.
"""
import io
import os
import sys
import tarfile

import numpy as np

INNER = "sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8"
# Share of the unpacked size per file, after the real model.
FILES = [("encoder.int8.onnx", 0.9775), ("decoder.int8.onnx", 0.0140),
         ("joiner.int8.onnx", 0.0084), ("tokens.txt", 0.0001)]
PIECE = 16 * 1000 * 1000


class WeightBytes(io.RawIOBase):
    """`size` bytes of quantised-looking weights, made piece by piece as tarfile reads them."""

    def __init__(self, size, rng):
        self.left, self.rng, self.buf, self.at = size, rng, b"", 0

    def readable(self):
        return True

    def readinto(self, b):
        if self.at == len(self.buf) and self.left:
            n = min(PIECE, self.left)
            w = np.clip(np.rint(self.rng.normal(0.0, 14.0, n)), -128, 127).astype(np.int8)
            self.buf, self.at, self.left = memoryview(w.tobytes()), 0, self.left - n
        n = min(len(b), len(self.buf) - self.at)
        b[:n] = self.buf[self.at:self.at + n]
        self.at += n
        return n


def main():
    out = sys.argv[1]
    unpacked = int(float(sys.argv[2] if len(sys.argv) > 2 else 800) * 1000 * 1000)
    rng = np.random.default_rng(9)
    with tarfile.open(out, "w:bz2", compresslevel=9) as tar:
        info = tarfile.TarInfo(INNER)
        info.type, info.mode = tarfile.DIRTYPE, 0o755
        tar.addfile(info)
        for name, share in FILES:
            info = tarfile.TarInfo(f"{INNER}/{name}")
            info.size, info.mode = max(1, int(unpacked * share)), 0o644
            tar.addfile(info, io.BufferedReader(WeightBytes(info.size, rng), PIECE))
    print(f"{out}: {os.path.getsize(out)} bytes, {unpacked} unpacked")


if __name__ == "__main__":
    main()

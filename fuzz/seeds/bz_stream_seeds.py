#!/usr/bin/env python3
"""Writes the seeds of bz_stream_fuzz into the folder given (default fuzz/corpus/bz_stream_fuzz).

An encoder fills every block but the last to its level's size (100 kB at -1), so a stream of several
blocks from bzip2 decodes to hundreds of kilobytes: a few hundred inputs a second. The seeds here
splice tiny blocks (each taken from a one-block stream) into one stream with its combined CRC, so
that several blocks, their boundaries and the hand-off between threads are reached in a few hundred
bytes; and they put streams back to back, as pbzip2 writes a payload.
"""
import bz2
import pathlib
import sys

BLOCK_MAGIC = f"{0x314159265359:048b}"
END_MAGIC = f"{0x177245385090:048b}"


def bits_of(data):
    return "".join(f"{b:08b}" for b in data)


def bytes_of(bits):
    bits += "0" * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""


def block(text, level):
    """The bits of the one block bzip2 makes of text, and the block's CRC."""
    s = bits_of(bz2.compress(text, level))
    assert s[32:80] == BLOCK_MAGIC
    crc = int(s[80:112], 2)
    for pad in range(8):  # the end marker and the combined CRC (the block's own) come last
        end = len(s) - pad - 80
        if s[end:end + 48] == END_MAGIC and int(s[end + 48:end + 80], 2) == crc:
            return s[32:end], crc
    raise ValueError("no end marker")


def stream(texts, level=1):
    bits, combined = "", 0
    for text in texts:
        b, crc = block(text, level)
        bits += b
        combined = (((combined << 1) | (combined >> 31)) & 0xFFFFFFFF) ^ crc
    out = bytes_of(bits_of(b"BZh%d" % level) + bits + END_MAGIC + f"{combined:032b}")
    assert bz2.decompress(out) == b"".join(texts)
    return out


def flip(data, bit):
    data = bytearray(data)
    data[bit // 8] ^= 0x80 >> (bit % 8)
    return bytes(data)


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus/bz_stream_fuzz")
    words = [b"castle sword of the dragon\n", b"gold quest level 42 mana\n", b"{x: 7} shield " * 3,
             b"a" * 300 + b"b" * 5 + b"\x00" * 260, bytes(range(256))]
    four = stream(words[:4])
    seeds = {
        "tiny-blocks": four,
        "tiny-blocks-level9": stream(words[:3], 9),
        "runs-and-bytes": stream(words[3:]),
        "two-streams": stream(words[:2]) + stream(words[2:4]),
        "stream-then-one-block": four + bz2.compress(b"tail", 1),
        "stream-then-other-bytes": four + b"PK\x03\x04",
        "stream-then-cut-stream": four + stream(words[:2])[:40],
        "cut-in-third-block": four[: len(four) * 3 // 4],
        "damaged-second-block": flip(four, len(bits_of(four)) // 3),
        "damaged-end-crc": flip(four, len(bits_of(four)) - 12),
    }
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()

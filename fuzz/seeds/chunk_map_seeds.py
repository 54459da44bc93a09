#!/usr/bin/env python3
"""Writes the seeds of chunk_map_fuzz into the folder given (default fuzz/corpus/chunk_map_fuzz).

Each seed is the chunk's length and compressed size (u32 each, little endian) and then the bytes
read as its map and as its stored frame: maps right and wrong at each bound the reader checks, and
small zstd frames written by hand, one raw block in each of the header's shapes and the near misses
(a block that is not last, an RLE block, a skippable frame). A checksum is four arbitrary bytes:
the target's decoder ignores it, as the chunk's SHA-256 checks the chunk.
"""
import pathlib
import random
import struct
import sys

RULE_MIN, RULE_MAX = 256, 4096


def seed(chunk_length, compressed, body):
    return struct.pack("<II", chunk_length, compressed) + body


def chunk_map(offset, lengths, count=None, version=1, reserved=0):
    out = b"GHCM" + bytes([version, reserved]) + b"\0\0" + struct.pack("<II", offset, len(lengths) if count is None else count)
    for i, length in enumerate(lengths):
        out += bytes([(i * 37 + k) & 0xFF for k in range(8)]) + struct.pack("<H", length)
    return out


def block_header(size, kind=0, last=True):
    return struct.pack("<I", (size << 3) | (kind << 1) | int(last))[:3]


def frame(data, checksum=False, content_size=True):
    """One raw block; with content_size a single-segment frame stating it, else a 1 KiB window."""
    descriptor = 0x04 if checksum else 0
    if content_size and len(data) < 256:
        header = bytes([descriptor | 0x20, len(data)])
    elif content_size:
        header = bytes([descriptor | 0x60]) + struct.pack("<H", len(data) - 256)
    else:
        assert len(data) <= 1024
        header = bytes([descriptor, 0x00])
    return b"\x28\xb5\x2f\xfd" + header + block_header(len(data)) + data + (b"\x5a" * 4 if checksum else b"")


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "fuzz/corpus/chunk_map_fuzz")
    rng = random.Random(7)
    data = bytes(rng.randrange(256) for _ in range(300))
    small = data[:200]
    seeds = {
        "map-one-block": seed(100, 112, chunk_map(12, [100])),
        "map-three-blocks": seed(5000, 5009, chunk_map(9, [1200, 800, 3000])),
        "map-empty-chunk": seed(0, 9, chunk_map(9, [])),
        "map-most-blocks": seed(512, 600, chunk_map(10, [1, 1, 510])),
        "map-too-many-blocks": seed(512, 600, chunk_map(10, [1, 1, 1, 509])),
        "map-block-too-long": seed(RULE_MAX + 1, 5000, chunk_map(0, [RULE_MAX + 1])),
        "map-block-empty": seed(512, 600, chunk_map(10, [0, 512])),
        "map-data-past-frame": seed(5000, 5008, chunk_map(9, [1200, 800, 3000])),
        "map-lengths-short": seed(5001, 5010, chunk_map(9, [1200, 800, 3000])),
        "map-count-huge": seed(5000, 5009, chunk_map(9, [1200, 800, 3000], count=0x7FFFFFFF)),
        "map-cut-short": seed(5000, 5009, chunk_map(9, [1200, 800, 3000])[:-1]),
        "map-other-version": seed(100, 112, chunk_map(12, [100], version=2)),
        "map-reserved-set": seed(100, 112, chunk_map(12, [100], reserved=1)),
        "frame-raw": seed(len(data), 0, frame(data)),
        "frame-raw-tiny": seed(len(small), 0, frame(small)),
        "frame-raw-checksum": seed(len(data), 0, frame(data, checksum=True)),
        "frame-raw-unsized": seed(len(data), 0, frame(data, content_size=False)),
        "frame-raw-trailing": seed(len(data), 0, frame(data) + b"x"),
        "frame-two-blocks": seed(len(data), 0, b"\x28\xb5\x2f\xfd\x00\x00" + block_header(100, last=False) + data[:100]
                                 + block_header(200) + data[100:]),
        "frame-rle": seed(300, 0, b"\x28\xb5\x2f\xfd\x60\x2c\x00" + block_header(300, kind=1) + b"a"),
        "frame-skippable": seed(4, 0, b"\x50\x2a\x4d\x18\x04\x00\x00\x00abcd"),
    }
    folder.mkdir(parents=True, exist_ok=True)
    for name, body in seeds.items():
        (folder / name).write_bytes(body)


if __name__ == "__main__":
    main()

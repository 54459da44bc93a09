#!/usr/bin/env python3
"""Keeps the engine's rooms one way (docs/architecture.md).

Every source of src/engine lives in a room folder; the rooms are listed from the bottom up in
src/engine/CMakeLists.txt (GATEHOUSE_ENGINE_ROOMS). A file may include its own room and the rooms
below it, never one above; a room's library links only rooms below it; and no include circle runs
between files, a header and its .cpp counting as one file.

Usage: check-rooms.py [source root]   (default: the folder above this script). Exit status 1 and
one line per fault when the rooms are broken.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"engine/([^"]+)"', re.MULTILINE)
ROOM_LIST = re.compile(r"set\(GATEHOUSE_ENGINE_ROOMS\s+([^)]*)\)")
ROOM_LINK = re.compile(r"\bgatehouse_engine_([a-z_]+)\b")
SOURCE_SUFFIXES = {".h", ".cpp"}


def room_order(engine):
    match = ROOM_LIST.search((engine / "CMakeLists.txt").read_text(encoding="utf-8"))
    if not match:
        sys.exit(f"{engine / 'CMakeLists.txt'}: no set(GATEHOUSE_ENGINE_ROOMS ...)")
    return match.group(1).split()


def unit(relative):
    """A file and its header are one: "fetching/request.cpp" -> "fetching/request"."""
    return str(pathlib.PurePosixPath(relative).with_suffix(""))


def find_circle(edges):
    """One include circle as a list of units (first == last), or None."""
    state = {}  # unit -> 1 while on the path, 2 when done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for target in sorted(edges.get(node, ())):
            if state.get(target) == 1:
                return path[path.index(target) :] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root):
    engine = root / "src" / "engine"
    rooms = room_order(engine)
    rank = {room: i for i, room in enumerate(rooms)}
    faults = []
    edges = {}

    for path in sorted(engine.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(engine).as_posix()
        room = relative.split("/")[0] if "/" in relative else None
        if room not in rank:
            faults.append(f"src/engine/{relative}: not in a room listed in src/engine/CMakeLists.txt")
            continue
        for included in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target_room = included.split("/")[0] if "/" in included else None
            if target_room not in rank:
                faults.append(f"src/engine/{relative}: includes engine/{included}, which is in no room")
                continue
            if not (engine / included).is_file():
                faults.append(f"src/engine/{relative}: includes engine/{included}, which does not exist")
            if rank[target_room] > rank[room]:
                faults.append(
                    f"src/engine/{relative}: includes engine/{included} of room {target_room}, "
                    f"above its own room {room}"
                )
            if unit(included) != unit(relative):
                edges.setdefault(unit(relative), set()).add(unit(included))

    for room in rooms:
        lists = engine / room / "CMakeLists.txt"
        if not lists.is_file():
            faults.append(f"src/engine/{room}: no CMakeLists.txt")
            continue
        for linked in ROOM_LINK.findall(lists.read_text(encoding="utf-8")):
            if linked != room and (linked not in rank or rank[linked] >= rank[room]):
                faults.append(f"src/engine/{room}/CMakeLists.txt: links gatehouse_engine_{linked}, not a room below")

    circle = find_circle(edges)
    if circle:
        faults.append("include circle: " + " -> ".join(circle))
    return faults


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("engine rooms, bottom up: " + " < ".join(room_order(root / "src" / "engine")))
    return 0


if __name__ == "__main__":
    sys.exit(main())

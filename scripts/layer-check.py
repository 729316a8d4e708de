#!/usr/bin/env python3
"""Holds the libraries to their layering.

Every top folder named below is one static library (vl_<folder>). A folder
may include headers only of the libraries it links, must link no library it
does not include, and the links must form no loop. Prints each breach with
its file and line; exit 1 if there is any.

    scripts/layer-check.py [ROOT]
"""

import pathlib
import re
import sys

LIBRARIES = ["platform", "store", "mail", "scheduler", "dialogs", "app"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')
LINKS = re.compile(r"target_link_libraries\s*\(\s*vl_(\w+)\b([^)]*)\)", re.S)


def declared_links(root):
    links = {}
    for lib in LIBRARIES:
        text = (root / lib / "CMakeLists.txt").read_text()
        named = set()
        for m in LINKS.finditer(text):
            if m.group(1) == lib:
                named.update(re.findall(r"\bvl_(\w+)", m.group(2)))
        links[lib] = named & set(LIBRARIES)
    return links


def includes_of(root, lib):
    """(file, line number, included library) for every include of another library."""
    for path in sorted((root / lib).rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) in LIBRARIES and m.group(1) != lib:
                yield path.relative_to(root), number, m.group(1)


def first_loop(links):
    state = {}

    def visit(lib, trail):
        state[lib] = "open"
        for used in sorted(links[lib]):
            if state.get(used) == "open":
                return trail[trail.index(used):] + [used]
            if used not in state:
                loop = visit(used, trail + [used])
                if loop:
                    return loop
        state[lib] = "done"
        return None

    for lib in LIBRARIES:
        if lib not in state:
            loop = visit(lib, [lib])
            if loop:
                return loop
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    links = declared_links(root)
    breaches = []
    for lib in LIBRARIES:
        used = set()
        for path, number, other in includes_of(root, lib):
            used.add(other)
            if other not in links[lib]:
                breaches.append(f"{path}:{number}: {lib}/ includes {other}/ but does not link vl_{other}")
        for other in sorted(links[lib] - used):
            breaches.append(f"{lib}/CMakeLists.txt: vl_{lib} links vl_{other} but includes nothing of {other}/")
    loop = first_loop(links)
    if loop:
        breaches.append("the links run in a loop: " + " -> ".join(loop))
    for breach in breaches:
        print(breach)
    if breaches:
        return 1
    print(f"layer-check: {len(LIBRARIES)} libraries, every include within its links")
    return 0


if __name__ == "__main__":
    sys.exit(main())

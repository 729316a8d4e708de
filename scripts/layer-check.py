#!/usr/bin/env python3
"""Holds the libraries to their layering.

Every top folder named below is one static library (vl_<folder>). A folder may
also declare a header-only part of itself, an INTERFACE library whose headers
are listed with target_sources (so that another library can use those headers
without the rest). A folder may include headers only of what it links, must
link nothing it does not include, and the links must form no loop; a
header-only part includes nothing of its own folder outside the part. Prints
each breach with its file and line; exit 1 if there is any.

    scripts/layer-check.py [ROOT]
"""

import pathlib
import re
import sys

LIBRARIES = ["platform", "store", "mail", "scheduler", "dialogs", "app"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/([^"]+)"')
CALL = r"{}\s*\(\s*(vl_\w+)\b([^)]*)\)"


class Target:
    def __init__(self, folder, headers=None):
        self.folder = folder
        self.headers = headers  # None: every header of the folder
        self.links = set()

    def grants(self, folder, header):
        return folder == self.folder and (self.headers is None or header in self.headers)


def read_targets(root):
    targets = {}
    for lib in LIBRARIES:
        targets[f"vl_{lib}"] = Target(lib)
    for lib in LIBRARIES:
        text = (root / lib / "CMakeLists.txt").read_text()
        for m in re.finditer(r"add_library\s*\(\s*(vl_\w+)\s+INTERFACE\b", text):
            targets[m.group(1)] = Target(lib, set())
        for m in re.finditer(CALL.format("target_sources"), text, re.S):
            if m.group(1) in targets and targets[m.group(1)].headers is not None:
                targets[m.group(1)].headers.update(re.findall(r"([\w.]+\.h)\b", m.group(2)))
        for m in re.finditer(CALL.format("target_link_libraries"), text, re.S):
            if m.group(1) in targets:
                targets[m.group(1)].links.update(n for n in re.findall(r"\b(vl_\w+)", m.group(2)) if n in targets)
    return targets


def includes_in(root, files):
    """(file, line number, folder, header) for every include of a library's header."""
    for path in files:
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if m and m.group(1) in LIBRARIES:
                yield path.relative_to(root), number, m.group(1), m.group(2)


def first_loop(edges):
    state = {}

    def visit(node, trail):
        state[node] = "open"
        for used in sorted(edges.get(node, ())):
            if state.get(used) == "open":
                return trail[trail.index(used):] + [used]
            if used not in state:
                loop = visit(used, trail + [used])
                if loop:
                    return loop
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            loop = visit(node, [node])
            if loop:
                return loop
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    targets = read_targets(root)
    breaches = []
    for lib in LIBRARIES:
        own = targets[f"vl_{lib}"]
        files = sorted(p for p in (root / lib).rglob("*") if p.suffix in (".h", ".cpp"))
        used = set()
        for path, number, folder, header in includes_in(root, files):
            if folder == lib:
                continue
            linked = [name for name in own.links if targets[name].grants(folder, header)]
            used.update(linked)
            if not linked:
                breaches.append(f"{path}:{number}: {lib}/ includes {folder}/{header} but links nothing that holds it")
        # A folder's own header-only part is its own: linking it needs no include from here.
        for name in sorted(n for n in own.links - used if targets[n].folder != lib):
            breaches.append(f"{lib}/CMakeLists.txt: vl_{lib} links {name} but includes nothing of it")
    for name, part in sorted(targets.items()):
        if part.headers is None:
            continue
        if not part.headers:
            breaches.append(f"{part.folder}/CMakeLists.txt: {name} lists no header with target_sources")
        files = [root / part.folder / h for h in sorted(part.headers)]
        for path, number, folder, header in includes_in(root, [f for f in files if f.exists()]):
            inside = folder == part.folder and header in part.headers
            if not inside and not any(targets[n].grants(folder, header) for n in part.links):
                breaches.append(f"{path}:{number}: {name} includes {folder}/{header}, outside the part and its links")
    edges = {name: {n for n in t.links} for name, t in targets.items()}
    loop = first_loop(edges)
    if loop:
        breaches.append("the links run in a loop: " + " -> ".join(loop))
    for breach in breaches:
        print(breach)
    if breaches:
        return 1
    print(f"layer-check: {len(targets)} libraries, every include within its links")
    return 0


if __name__ == "__main__":
    sys.exit(main())

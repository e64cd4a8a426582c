#!/usr/bin/env python3
"""Checks that includes run with the project's layers.

Top folders: platform/ includes only platform/; tessal/ includes tessal/ and platform/; viewer/,
components/, viz3d/, registration/ and tools/ may include tessal/ and platform/ (the viewer also
the shared libraries of components/), never each other's way down. Inside platform/, tessal/ and
viewer/ a module (the first folder below the top folder) includes only modules listed before it,
or itself, in the top folder's CMakeLists.txt order. Prints each include against the order as
file:line and exits 1.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.hpp', '.cpp', '.c', '.cc', '.inc')

# What each top folder may include besides itself.
ALLOWED = {
    'platform': set(),
    'tessal': {'platform'},
    'components': {'tessal', 'platform'},
    'viewer': {'tessal', 'platform', 'components'},
    'viz3d': {'tessal', 'platform', 'components'},
    'registration': {'tessal', 'platform'},
    'tools': {'viewer', 'tessal', 'platform', 'components', 'viz3d', 'registration'},
}
LAYERED = ('platform', 'tessal', 'viewer')


def module_order(top):
    """The module order of a top folder: the names of its CMakeLists.txt foreach list."""
    path = os.path.join(ROOT, top, 'CMakeLists.txt')
    with open(path, encoding='utf-8') as f:
        text = f.read()
    m = re.search(r'foreach\s*\(\s*\w+\s+([^)]*)\)', text)
    if not m:
        raise SystemExit(f'{path}: no module list')
    return [w for w in m.group(1).split() if not w.startswith('#')]


def main():
    orders = {top: module_order(top) for top in LAYERED}
    rank = {top: {name: i for i, name in enumerate(order)} for top, order in orders.items()}
    faults = []
    edges = {}
    for top in ALLOWED:
        base = os.path.join(ROOT, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = [d for d in dirnames if d not in ('build', '.git')]
            for name in filenames:
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, ROOT)
                parts = rel.split(os.sep)
                module = parts[1] if len(parts) > 2 else None
                with open(path, encoding='utf-8', errors='replace') as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1).split('/')
                        if len(target) < 2 or target[0] not in ALLOWED:
                            continue  # a local or generated header
                        where = f'{rel}:{lineno}'
                        if target[0] != top:
                            if target[0] not in ALLOWED[top]:
                                faults.append(f'{where}: {top}/ must not include {m.group(1)}')
                            continue
                        if top not in LAYERED or module is None or len(target) < 3:
                            continue
                        other = target[1]
                        if other == module:
                            continue
                        edges.setdefault((module, other, top), where)
                        r = rank[top]
                        if module not in r or other not in r:
                            missing = module if module not in r else other
                            faults.append(f'{where}: module {top}/{missing} is not in the '
                                          f'module list of {top}/CMakeLists.txt')
                        elif r[other] > r[module]:
                            faults.append(f'{where}: {top}/{module} includes {m.group(1)}, '
                                          f'a module above it')
    for (a, b, top), where in sorted(edges.items()):
        back = edges.get((b, a, top))
        if back and a < b:
            faults.append(f'{where} and {back}: {top}/{a} and {top}/{b} include each other')
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())

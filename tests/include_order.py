#!/usr/bin/env python3
"""Fails on an #include "..." in src/ or tools/ that points up (or sideways) the layers of the README:
"Includes point down only: base, then commands, configuration, supervisor, connection, then the agent
bridge, updates and permissions, then app, then the shell and the tools". Prints file, line and rule.

Usage: include_order.py ROOT   (the folder holding src/ and tools/)
"""
import re
import sys
from pathlib import Path

RULE = ("Includes point down only: base, then commands, configuration, supervisor, connection, then the agent "
        "bridge, updates and permissions, then app, then the shell and the tools")

# Folder (as an include path starts) -> its layer. The single-instance lock sits with app: only the shell
# uses it, and it uses the configuration's paths.
LAYERS = {
    "base": 0,
    "commands": 1,
    "gateway/configuration": 2,
    "gateway/supervisor": 3,
    "gateway/connection": 4,
    "gateway/agent_bridge": 5,
    "gateway/updates": 5,
    "sysperm": 5,
    "app": 6,
    "single_instance": 6,
    "shell": 7,
    "tools": 7,
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(rel):
    """The layer's folder a path under src/ (or tools/) lies in, or None."""
    parts = Path(rel).parts
    for n in (2, 1):
        key = "/".join(parts[:n])
        if key in LAYERS:
            return key
    return None


def target_folder(root, source, included):
    # As the compiler looks for a quoted include: beside the including file first, then on src/.
    beside = (source.parent / included).resolve()
    for base in (root / "src", root / "tools"):
        try:
            rel = beside.relative_to(base.resolve())
        except ValueError:
            continue
        if beside.exists():
            return "tools" if base.name == "tools" else folder_of(rel)
    return folder_of(included)


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    broken = 0
    checked = 0
    for top in ("src", "tools"):
        for source in sorted((root / top).rglob("*")):
            if source.suffix not in (".cpp", ".hpp", ".h", ".c", ".cc") or not source.is_file():
                continue
            rel = source.relative_to(root)
            own = "tools" if top == "tools" else folder_of(source.relative_to(root / "src"))
            if own is None:
                print(f"{rel}: folder {rel.parent} has no place in the README's order ({RULE})")
                broken += 1
                continue
            for number, line in enumerate(source.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                checked += 1
                target = target_folder(root, source, m.group(1))
                if target is None or target == own:
                    continue
                if LAYERS[target] > LAYERS[own]:
                    how = "above"
                elif LAYERS[target] == LAYERS[own]:
                    how = "beside"
                else:
                    continue
                print(f"{rel}:{number}: includes \"{m.group(1)}\" of {target}, which lies {how} {own} ({RULE})")
                broken += 1
    if checked == 0:
        print(f"no #include found under {root}/src and {root}/tools")
        return 1
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())

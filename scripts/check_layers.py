#!/usr/bin/env python3
"""Checks that no source folder under src/ includes a header of a floor above it.

The floors, bottom up (a folder may include its own floor's headers and those
of any floor below):

    common < vm < kernel < gfx < platform < engines < libs < player

The engines share one floor; an engine may include another engine's headers
only along an arrow listed in ENGINE_ARROWS. Files directly in src/ (the entry
point) belong to the player floor. tests/, tools/, bench/ and fuzz/ are not
checked: they may include anything.

Usage: check_layers.py [SOURCE_ROOT] [--list]
Prints the folder arrows that break the floors (and with --list every folder
arrow) and exits 1 when there is one.
"""
import os
import re
import sys

FLOORS = [
    ["common"],
    ["vm"],
    ["kernel"],
    ["gfx"],
    ["platform"],
    ["display", "image", "layers", "output", "draw", "text", "fx", "sound",
     "anim", "net", "stdlib", "plugin"],
    ["libs"],
    ["player"],
]

# Engine-to-engine arrows that exist. The display/image/layers/output hub still
# includes itself in both directions (a display shows brushes, background
# pictures and layers; a brush or a layer is drawn through the output state of
# a display); every other arrow between engines points one way.
ENGINE_ARROWS = {
    ("display", "image"), ("display", "layers"), ("display", "output"),
    ("image", "display"), ("image", "layers"), ("image", "output"),
    ("layers", "display"), ("layers", "image"), ("layers", "output"),
    ("output", "display"), ("output", "image"), ("output", "layers"),
    ("output", "text"),
    ("display", "stdlib"),
    ("stdlib", "display"), ("stdlib", "image"),
    # Engines that draw through the hub, one way: shapes, transitions and
    # anims go where displays, pictures and layers are; text objects keep a
    # layer transform.
    ("draw", "output"), ("fx", "display"), ("fx", "image"), ("fx", "layers"), ("fx", "output"),
    ("fx", "text"),
    ("anim", "image"), ("text", "layers"),
    # The plug-in host fills the seams other engines keep for plug-ins.
    ("plugin", "image"), ("plugin", "display"), ("plugin", "stdlib"),
    ("plugin", "sound"), ("plugin", "anim"), ("plugin", "draw"), ("plugin", "text"),
    ("plugin", "output"),
    ("anim", "display"), ("anim", "layers"), ("anim", "output"),
}

FLOOR_OF = {name: i for i, names in enumerate(FLOORS) for name in names}
ENGINE_FLOOR = FLOOR_OF["display"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def folder_of(rel):
    parts = rel.split("/")
    return parts[0] if len(parts) > 1 else "player"


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(root, "src")
    arrows = {}  # (from, to) -> list of "file: include"
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            source = folder_of(rel)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                if "/" not in inc or not os.path.exists(os.path.join(src, inc)):
                    continue
                target = inc.split("/")[0]
                if target == source:
                    continue
                arrows.setdefault((source, target), []).append(f"src/{rel}: {inc}")

    def wrong(a, b):
        fa, fb = FLOOR_OF.get(a), FLOOR_OF.get(b)
        if fa is None or fb is None:
            return f"folder not on a floor: {a if fa is None else b}"
        if fb > fa:
            return "upward"
        if fa == fb == ENGINE_FLOOR and (a, b) not in ENGINE_ARROWS:
            return "engine arrow not listed"
        return None

    bad = 0
    for (a, b), sites in sorted(arrows.items()):
        why = wrong(a, b)
        if why:
            bad += 1
            print(f"{a} -> {b}: {why} ({len(sites)} include(s))")
            for s in sites[:10]:
                print(f"    {s}")
        elif "--list" in argv:
            print(f"{a} -> {b}: {len(sites)} include(s)")
    print(f"{len(arrows)} folder arrows, {bad} against the floors")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

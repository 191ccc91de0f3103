#!/usr/bin/env python3
"""Checks that no source folder under src/ includes a header of a floor above it.

The floors, bottom up (a folder may include its own floor's headers and those
of any floor below):

    common < vm < kernel < gfx < platform < engines < libs < player

The engines share one floor; an engine may include another engine's headers
only along an arrow listed in ENGINE_ARROWS, and those arrows may not close a
cycle, so the engine libraries link one way. Files directly in src/ (the entry
point) belong to the player floor. tests/, tools/, bench/ and fuzz/ are not
checked: they may include anything.

Inside the kernel floor, the headers in SCRIPT_FACING declare functions that
take the running VM (vm::ScriptState*). Only the script side (SCRIPT_SIDE: the
kernel itself, the command bindings and the player) includes them; engines take
typed values, except the files in SCRIPT_FACING_ALLOWED, each listed with the
reason it still reaches into the VM. A kernel header that names ScriptState
must itself be listed as script-facing, so the list stays complete.

Only the X11 back-end (src/platform/x11/) and the player's start-up (src/main.cpp
and src/player/) include X11 headers or the back-end's own headers
(platform/x11/...); everything else reaches the window system through the
window back-end table and the neutral platform headers. WINDOW_SYSTEM_ALLOWED
lists the other files that still do, each with its reason.

Two rules hold across floors. The command libraries under libs/ bind, each
on its own: no libs/<a> includes a header of libs/<b>, except the shared
argument readers in libs/support/ (which include no other library). And no
floor between the VM and the bindings (gfx, platform, the engines) includes a
vm/ header: engines take typed values, and the few helpers they share with
the VM (Latin-1 text, number conversions) live in common/. The files in
VM_ALLOWED are the exceptions, each with its reason.

Below the engines (common, vm, kernel, gfx, platform) no code names an
engine's namespace (display::, layers::, ...): the kernel keeps no display
type, not even as a forward declaration, and the window back-ends hand their
events up as the platform's own WindowEvent, which the event engine takes.

Every include is read: written with quotes or angle brackets, relative to the
including file ("../x.h") or to src/, in sources, headers and .inc files.

Usage: check_layers.py [SOURCE_ROOT] [--list]
Prints the folder arrows that break the floors and the includes of
script-facing headers that are not allowed (and with --list every folder arrow
and every allowed include) and exits 1 when there is one.
"""
import os
import re
import sys

# The display engine is one folder, scene/, whose sub-folders are in call
# order, lowest first: a file of one sub-folder includes headers of its own
# sub-folder and of those below it, never of one above.
#   records   the display records (window, output target, input, scale and
#             handler parts), the clip region and asynchronous drawing
#             records: plain data
#   requesters  the display adapter's requesters and their dispatch, on
#             the display records
#   codecs    the image file readers and writers and the loader chain
#   pictures  brushes, background pictures with their buttons, and anim records
#   layers    layers, display tags, which objects layers show and the
#             lookups that copy a shown brush, picture or anim before it
#             changes, filters, brush effects, the text-object records,
#             and the one table the video engine (anim/video/) fills with
#             what the sub-folders above ask of videos (video_hooks.h)
#   window    the window back-end in force (display adapter or window
#             system) and presenting on a window
#   target    the output target (the bitmap commands draw on) and the
#             work bitmaps
#   sprites   the sprite records and their attributes
#   compositor  the layer images, dirty rectangles, the compositor with
#             the on-screen sprites, the safe blit and the areas sprites
#             cover
#   moves     the move records and the move queue
#   drawing   clip regions and asynchronous drawing
#   layering  the layer engine: adding, ordering, styling and outputting
#             layers, a layer's move target, the shown picture and the
#             freeing of background pictures with their layers and sprites
#   redirect  output redirection
#   steps     the commands' steps over the rooms below: making brushes and
#             editing their planes, copying pictures, graphics objects,
#             collisions, layer effects, lookups and order, showing and
#             removing sprites
#   present   opening, sizing, double buffering, menus, refreshing and
#             selecting displays
#   put       DisplayImageObject, the graphics state, pointer images
# Outside scene/, the other engines name the sub-folder they include.
SCENE = "scene"
SCENE_ORDER = ["records", "requesters", "codecs", "pictures", "layers", "window", "target", "sprites",
               "compositor", "moves", "drawing", "layering", "redirect", "steps", "present", "put"]

FLOORS = [
    ["common"],
    ["vm"],
    ["kernel"],
    ["gfx"],
    ["platform"],
    ["scene/" + sub for sub in SCENE_ORDER] +
    ["events", "draw", "drawn", "text", "fx", "sound", "anim", "net", "stdlib", "plugin",
     "services"],
    ["libs"],
    ["player"],
]

# Engine-to-engine arrows that exist (with the display engine's order above);
# they must not close a cycle (the check fails on one). Outside engines name
# the display engine's sub-folder they reach.
ENGINE_ARROWS = {
    # Events come up: the pump and the dispatcher read the displays, their
    # pictures and layers, and the system library's settings.
    ("events", "scene/records"), ("events", "scene/pictures"), ("events", "scene/layers"),
    ("events", "scene/window"), ("events", "scene/compositor"), ("events", "scene/present"), ("events", "stdlib"),
    # Text objects and shapes keep a layer transform and the display tags.
    ("text", "scene/layers"), ("draw", "scene/layers"),
    # Which shapes the outline renderer draws follows a system setting.
    ("drawn", "stdlib"),
    # Videos play their sound through the audio engine's video channels.
    ("anim", "sound"),
    # The object moves (anims, brushes, sprites, layers and text objects
    # moved along a path) show a text object's planes at each step.
    ("anim", "text"),
    # Network and sound objects hand their events to the event loop.
    ("net", "events"), ("sound", "events"),
    # Whether only one music plays at a time follows a system setting.
    ("sound", "stdlib"),
    # Samples and music objects answer GetAttribute as typed values.
    ("sound", "scene/records"), ("sound", "scene/put"),
    # So do files, directories and memory blocks, in the plain answer form
    # of the display records.
    ("stdlib", "scene/records"),
    # Drawn things: shapes, paths and text drawn on the output or kept as
    # layers, above the layers and the text engine.
    ("drawn", "scene/records"), ("drawn", "scene/pictures"), ("drawn", "scene/layers"),
    ("drawn", "scene/target"), ("drawn", "scene/sprites"), ("drawn", "scene/compositor"),
    ("drawn", "scene/drawing"), ("drawn", "scene/layering"), ("drawn", "scene/present"), ("drawn", "scene/put"), ("drawn", "draw"),
    ("drawn", "text"),
    ("fx", "scene/records"), ("fx", "scene/pictures"), ("fx", "scene/layers"), ("fx", "scene/compositor"),
    ("fx", "scene/moves"), ("fx", "scene/drawing"), ("fx", "scene/layering"), ("fx", "scene/redirect"),
    ("fx", "scene/present"), ("fx", "scene/put"), ("fx", "text"),
    # Anims, videos and object moves; the video objects fill the display
    # engine's video table (scene/layers/video_hooks.h).
    ("anim", "scene/records"), ("anim", "scene/codecs"), ("anim", "scene/pictures"),
    ("anim", "scene/layers"), ("anim", "scene/target"),
    ("anim", "scene/sprites"), ("anim", "scene/compositor"), ("anim", "scene/moves"), ("anim", "scene/drawing"),
    ("anim", "scene/layering"), ("anim", "scene/redirect"), ("anim", "scene/steps"), ("anim", "scene/present"), ("anim", "scene/put"),
    # The system services work on the objects of every engine: which objects
    # a script still sees, their data lists, the requesters shown over the
    # current display and the clipboard's images as brushes.
    ("services", "scene/records"), ("services", "scene/pictures"), ("services", "scene/layers"),
    ("services", "text"), ("services", "scene/requesters"), ("services", "stdlib"), ("services", "events"),
    # The plug-in host fills the seams other engines keep for plug-ins.
    ("plugin", "scene/records"), ("plugin", "scene/codecs"), ("plugin", "scene/pictures"), ("plugin", "scene/layers"),
    ("plugin", "scene/present"), ("plugin", "scene/put"), ("plugin", "events"), ("plugin", "scene/requesters"),
    ("plugin", "stdlib"), ("plugin", "sound"), ("plugin", "anim"), ("plugin", "draw"),
    ("plugin", "text"),
}


def find_cycle(arrows):
    """Returns one cycle of the arrows as a list of folders (first == last),
    or None when they form no cycle."""
    graph = {}
    for a, b in sorted(arrows):
        graph.setdefault(a, []).append(b)
    state = {}  # folder -> 1 while on the path, 2 when done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in graph.get(node, []):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


# Kernel headers whose functions take the running VM, with what they hold.
SCRIPT_FACING = {
    "kernel/args.h": "argument readers and option-table fields",
    "kernel/files/file_args.h": "file names read from arguments and fields",
    "kernel/script_errors.h": "the reaction to command errors, error positions",
    "kernel/object_data_script.h": "object-data values and object lists as script tables",
    "kernel/script_hooks.h": "plug-in hooks and the service hook, run with the VM",
    "kernel/script_callback.h": "script callbacks of long-running commands, run with the VM",
    "kernel/script_command.h": "a script's global command run from C++, with the VM",
    "kernel/table_fields.h": "option-table text and flag fields read without raising",
}

# Folders that may include the script-facing kernel headers.
SCRIPT_SIDE = {"kernel", "libs", "stdlib", "player"}

# Engine files that still call a function of a script-facing header. Each
# entry says why; when the call goes, the entry goes.
SCRIPT_FACING_ALLOWED = {
    "src/plugin/host_api.cpp":
        "the plug-in table reads object ids and file names from arguments for plug-ins",
    "src/plugin/host_slots.cpp":
        "the plug-in table adds VM hooks and frees object data for plug-ins",
}

# Files below the bindings that still include a vm/ header. Each entry says
# why; when the include goes, the entry goes.
VM_ALLOWED = {
    "src/plugin/plugin_manager.cpp":
        "registers plug-in commands and constants in the VM's tables",
    "src/plugin/command_hooks.cpp":
        "runs plug-in command hooks protected inside the VM",
    "src/plugin/host_api.cpp":
        "the plug-in table hands plug-ins the VM's stack and call functions",
}

# The one folder of libs/ that every library may include.
LIBS_SHARED = "support"

FLOOR_OF = {name: i for i, names in enumerate(FLOORS) for name in names}
ENGINE_FLOOR = FLOOR_OF[f"{SCENE}/records"]
SOURCE_ENDINGS = (".h", ".hpp", ".hh", ".hxx", ".inc", ".ipp", ".tcc",
                  ".c", ".cc", ".cpp", ".cxx")
HEADER_ENDINGS = (".h", ".hpp", ".hh", ".hxx", ".inc", ".ipp", ".tcc")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"\n]+)"|<([^>\n]+)>)', re.M)
LINE_COMMENT = re.compile(r"//[^\n]*")
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)


def folder_of(rel):
    """The folder a file belongs to: its top folder under src/, or for the
    display engine "scene/<sub-folder>" ("scene" for a file directly in it)."""
    parts = rel.split("/")
    if len(parts) > 2 and parts[0] == SCENE:
        return f"{SCENE}/{parts[1]}"
    return parts[0] if len(parts) > 1 else "player"


def scene_rank(folder):
    """The place of a display-engine sub-folder in SCENE_ORDER, or None."""
    if not folder.startswith(SCENE + "/"):
        return None
    sub = folder[len(SCENE) + 1:]
    return SCENE_ORDER.index(sub) if sub in SCENE_ORDER else None


def scene_arrows():
    """The arrows the display engine's order allows: each sub-folder to every
    one below it."""
    return {(f"{SCENE}/{a}", f"{SCENE}/{b}")
            for i, a in enumerate(SCENE_ORDER) for b in SCENE_ORDER[:i]}


def library_of(rel):
    """The library folder of a file under libs/ ("" for files directly in it)."""
    parts = rel.split("/")
    return parts[1] if len(parts) > 2 else ""


def resolve_include(src, including_dir, quoted, inc):
    """The include's file as a path relative to src/ ("a/b.h"), or None when
    it names no file under src/. Quoted names are looked up beside the
    including file first, then from src/; angle-bracket names from src/."""
    candidates = []
    if quoted:
        candidates.append(os.path.join(including_dir, inc))
    candidates.append(os.path.join(src, inc))
    src_abs = os.path.abspath(src)
    for cand in candidates:
        full = os.path.abspath(os.path.normpath(cand))
        if not full.startswith(src_abs + os.sep) or not os.path.isfile(full):
            continue
        return os.path.relpath(full, src_abs).replace(os.sep, "/")
    return None


def includes_of(text):
    """(quoted, name) of every #include outside comments."""
    text = BLOCK_COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    text = LINE_COMMENT.sub("", text)
    for m in INCLUDE.finditer(text):
        if m.group(1) is not None:
            yield True, m.group(1).strip()
        else:
            yield False, m.group(2).strip()


def check_allowed(includes, table, table_name, verb, gone, argv):
    """Prints the files of includes ({path: headers}) that the table does not
    allow; returns (how many, how many allowed). A table entry whose file no
    longer includes such a header is a note, not an error: the entry can go."""
    bad = allowed = 0
    for path, incs in sorted(includes.items()):
        why = table.get(path)
        if why is None:
            bad += 1
            print(f"{path}: {verb} {', '.join(incs)}")
        else:
            allowed += 1
            if "--list" in argv:
                print(f"{path}: {', '.join(incs)} ({why})")
    for path in sorted(set(table) - set(includes)):
        print(f"note: {path} {gone}; drop it from {table_name}")
    return bad, allowed


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    src = os.path.join(root, "src")
    arrows = {}  # (from, to) -> list of "file: include"
    script_includes = {}  # "src/..." -> script-facing headers it includes
    unlisted_kernel = []  # kernel headers that name ScriptState, not listed
    libs_arrows = {}  # (libs/a, libs/b) -> list of "file: include"
    vm_includes = {}  # "src/..." -> vm/ headers it includes
    vm_floor = FLOOR_OF["vm"]
    libs_floor = FLOOR_OF["libs"]
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            source = folder_of(rel)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if (source == "kernel" and name.endswith(HEADER_ENDINGS)
                    and rel not in SCRIPT_FACING
                    and "ScriptState" in LINE_COMMENT.sub("", BLOCK_COMMENT.sub("", text))):
                unlisted_kernel.append(rel)
            for quoted, written in includes_of(text):
                inc = resolve_include(src, dirpath, quoted, written)
                if inc is None or inc == rel:
                    continue
                site = f"src/{rel}: {written}"
                if inc in SCRIPT_FACING and (source not in SCRIPT_SIDE or
                                             (source == "kernel" and rel not in SCRIPT_FACING
                                              and name.endswith(HEADER_ENDINGS))):
                    script_includes.setdefault(f"src/{rel}", []).append(inc)
                target = folder_of(inc)
                if target == "vm" and source != "vm":
                    floor = FLOOR_OF.get(source)
                    if floor is not None and vm_floor < floor < libs_floor and source != "kernel":
                        vm_includes.setdefault(f"src/{rel}", []).append(inc)
                if source == target == "libs":
                    a, b = library_of(rel), library_of(inc)
                    if a != b:
                        libs_arrows.setdefault((a, b), []).append(site)
                if target == source:
                    continue
                arrows.setdefault((source, target), []).append(site)

    def wrong(a, b):
        fa, fb = FLOOR_OF.get(a), FLOOR_OF.get(b)
        if fa is None or fb is None:
            return f"folder not on a floor: {a if fa is None else b}"
        if fb > fa:
            return "upward"
        ra, rb = scene_rank(a), scene_rank(b)
        if ra is not None and rb is not None:
            return None if rb < ra else "up the display engine"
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
    cycle = find_cycle(ENGINE_ARROWS | scene_arrows())
    if cycle:
        bad += 1
        print("engine arrows form a cycle: " + " -> ".join(cycle))

    # The libraries bind each on its own; they share only libs/support/.
    for (a, b), sites in sorted(libs_arrows.items()):
        if b == LIBS_SHARED and a != LIBS_SHARED:
            if "--list" in argv:
                print(f"libs/{a} -> libs/{b}: {len(sites)} include(s)")
            continue
        bad += 1
        print(f"libs/{a or '.'} -> libs/{b or '.'}: one library includes another "
              f"({len(sites)} include(s))")
        for site in sites[:10]:
            print(f"    {site}")

    # No floor between the VM and the bindings reaches into the VM.
    found, vm_allowed = check_allowed(vm_includes, VM_ALLOWED, "VM_ALLOWED", "includes VM header",
                                      "no longer includes a VM header", argv)
    bad += found
    print(f"{vm_allowed} files below the bindings include a VM header "
          f"({len(VM_ALLOWED)} allowed)")

    # The script-facing kernel headers.
    for rel in sorted(unlisted_kernel):
        bad += 1
        print(f"src/{rel}: names vm::ScriptState but is not listed in SCRIPT_FACING")
    found, allowed = check_allowed(script_includes, SCRIPT_FACING_ALLOWED, "SCRIPT_FACING_ALLOWED",
                                   "includes script-facing", "no longer includes a script-facing header", argv)
    bad += found
    print(f"{allowed} engine files include a script-facing kernel header "
          f"({len(SCRIPT_FACING_ALLOWED)} allowed)")
    bad += check_window_system(src, argv)
    bad += check_engine_names(src)
    return 1 if bad else 0


# The window system: who may include X11 headers and the X11 back-end's own.
WINDOW_SYSTEM_HOMES = ("platform/x11/", "player/", "main.cpp")
WINDOW_SYSTEM_ALLOWED = {
    "src/platform/optional_libs_xext.h":
        "declares the X extension functions the optional-library table loads at run time",
}
WINDOW_SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]((?:X11|platform/x11)/[^>"]+)[>"]', re.M)


def check_window_system(src, argv):
    """Prints the files outside the X11 back-end and the player's start-up
    that include an X11 header or a platform/x11 header; returns how many
    break the rule."""
    bad = 0
    found = set()
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".c", ".cc", ".cpp")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if rel.startswith(WINDOW_SYSTEM_HOMES):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                incs = WINDOW_SYSTEM_INCLUDE.findall(f.read())
            if not incs:
                continue
            found.add(f"src/{rel}")
            why = WINDOW_SYSTEM_ALLOWED.get(f"src/{rel}")
            if why is None:
                bad += 1
                print(f"src/{rel}: includes the window system's {', '.join(incs)} "
                      "outside platform/x11/")
            elif "--list" in argv:
                print(f"src/{rel}: {', '.join(incs)} ({why})")
    for path in sorted(set(WINDOW_SYSTEM_ALLOWED) - found):
        print(f"note: {path} no longer includes a window-system header; "
              "drop it from WINDOW_SYSTEM_ALLOWED")
    print(f"{len(found)} files outside platform/x11/ include a window-system header "
          f"({len(WINDOW_SYSTEM_ALLOWED)} allowed)")
    return bad


# The namespaces of the engines. Below the engines (common, vm, kernel, gfx,
# platform) no code names one: a forward declaration of an engine's type
# would let a lower floor hold it without including its header, which the
# include check cannot see.
ENGINE_NAMESPACES = ("display", "image", "layers", "output", "events", "draw", "drawn", "text", "fx",
                     "sound", "anim", "net", "stdlib", "plugin", "requesters")
BELOW_ENGINES = {"common", "vm", "kernel", "gfx", "platform"}
ENGINE_NAME = re.compile(r"\bnamespace\s+tb::(%s)\b|(?<![\w:])(?:tb::)?(%s)::\w"
                         % ("|".join(ENGINE_NAMESPACES), "|".join(ENGINE_NAMESPACES)))
STRING_LITERAL = re.compile(r'"(?:\\.|[^"\\\n])*"')


def check_engine_names(src):
    """Prints the files below the engines whose code names an engine's
    namespace; returns how many there are."""
    bad = 0
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(SOURCE_ENDINGS):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if folder_of(rel) not in BELOW_ENGINES:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                code = STRING_LITERAL.sub('""', LINE_COMMENT.sub("", BLOCK_COMMENT.sub("", f.read())))
            m = ENGINE_NAME.search(code)
            if m:
                bad += 1
                print(f"src/{rel}: names the engine namespace {m.group(1) or m.group(2)}:: "
                      "below the engines")
    print(f"{bad} files below the engines name an engine's namespace")
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Cases for scripts/check_layers.py: the rule on script-facing kernel headers,
the arrows between engines, the libraries' own folders and the VM's headers,
and every way an include can be written; each runs on a small source tree of
its own."""
import contextlib
import importlib.util
import io
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_layers.py")
spec = importlib.util.spec_from_file_location("check_layers", SCRIPT)
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

# Every tree has one script-facing and one plain kernel header.
BASE = {
    "src/kernel/args.h": "namespace tb::vm { struct ScriptState; }\n"
                         "void CheckArgs(tb::vm::ScriptState* L);\n",
    "src/kernel/numbers.h": "// Plain: no ScriptState in code.\nint TruncateToInt32(double v);\n",
}
ALLOWED_ENGINE_FILE = "src/plugin/host_api.cpp"

CASES = [
    # (name, extra files, expected exit code, text the output must hold)
    ("engine including a script-facing header",
     {"src/scene/pictures/brush.cpp": '#include "kernel/args.h"\n'},
     1, "src/scene/pictures/brush.cpp: includes script-facing kernel/args.h"),
    ("engine including a plain kernel header",
     {"src/scene/pictures/brush.cpp": '#include "kernel/numbers.h"\n'},
     0, "0 engine files include a script-facing kernel header"),
    ("floor below the engines including a script-facing header",
     {"src/gfx/blit.cpp": '#include "kernel/args.h"\n'},
     1, "src/gfx/blit.cpp: includes script-facing"),
    ("allowed engine file",
     {ALLOWED_ENGINE_FILE: '#include "kernel/args.h"\n'},
     0, "1 engine files include a script-facing kernel header"),
    ("bindings, the stdlib and the player",
     {"src/libs/math/math_commands.cpp": '#include "kernel/args.h"\n',
      "src/stdlib/string/commands.cpp": '#include "kernel/args.h"\n',
      "src/player/player.cpp": '#include "kernel/args.h"\n'},
     0, "0 engine files include a script-facing kernel header"),
    ("kernel source including a script-facing header",
     {"src/kernel/args.cpp": '#include "kernel/args.h"\n'},
     0, "0 against the floors"),
    ("plain kernel header naming the VM",
     {"src/kernel/applet_info.h": "struct ScriptState;\n"},
     1, "src/kernel/applet_info.h: names vm::ScriptState but is not listed"),
    ("plain kernel header including a script-facing one",
     {"src/kernel/applet_info.h": '#include "kernel/args.h"\n'},
     1, "src/kernel/applet_info.h: includes script-facing kernel/args.h"),
    ("VM named only in a comment",
     {"src/kernel/applet_info.h": "// Filled before the ScriptState opens.\n"},
     0, "0 against the floors"),
    ("allowed file that left the VM behind",
     {ALLOWED_ENGINE_FILE: '#include "kernel/numbers.h"\n'},
     0, f"note: {ALLOWED_ENGINE_FILE} no longer includes a script-facing header"),
]


def run_tree(files):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in {**BASE, **files}.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_layers.main(["check_layers.py", root])
        return code, out.getvalue()


class ScriptFacingHeaders(unittest.TestCase):
    def test_cases(self):
        self.assertIn(ALLOWED_ENGINE_FILE, check_layers.SCRIPT_FACING_ALLOWED)
        for name, files, want_code, want_text in CASES:
            with self.subTest(name):
                code, out = run_tree(files)
                self.assertEqual(code, want_code, out)
                self.assertIn(want_text, out)

    def test_allowed_files_are_engine_files_with_reasons(self):
        for path, why in check_layers.SCRIPT_FACING_ALLOWED.items():
            folder = path.split("/")[1]
            self.assertNotIn(folder, check_layers.SCRIPT_SIDE, path)
            self.assertTrue(why.strip(), path)


class EngineArrows(unittest.TestCase):
    def test_includes_between_engines(self):
        cases = [
            # (name, files, expected exit code, text the output must hold)
            ("down the display engine",
             {"src/scene/present/open.cpp": '#include "scene/layers/layer.h"\n',
              "src/scene/layers/layer.h": "struct Layer;\n"},
             0, "0 against the floors"),
            ("up the display engine",
             {"src/scene/records/display.cpp": '#include "scene/present/screen.h"\n',
              "src/scene/present/screen.h": "void OpenScreen();\n"},
             1, "scene/records -> scene/present: up the display engine"),
            ("presenting opens the display adapter's requesters",
             {"src/scene/present/open.cpp": '#include "scene/requesters/dispatch.h"\n',
              "src/scene/requesters/dispatch.h": "void Ask();\n"},
             0, "0 against the floors"),
            ("the requesters sit on the records alone",
             {"src/scene/requesters/dispatch.cpp": '#include "scene/pictures/brush.h"\n',
              "src/scene/pictures/brush.h": "struct Brush;\n"},
             1, "scene/requesters -> scene/pictures: up the display engine"),
            ("the layer engine runs the moves below it",
             {"src/scene/layering/layer_engine.cpp": '#include "scene/moves/move.h"\n',
              "src/scene/moves/move.h": "struct MoveRecord;\n"},
             0, "0 against the floors"),
            ("a move reaching up into the layer engine",
             {"src/scene/moves/move.cpp": '#include "scene/layering/layer_order.h"\n',
              "src/scene/layering/layer_order.h": "void PlaceLayer();\n"},
             1, "scene/moves -> scene/layering: up the display engine"),
            ("the compositor reaching up into the clip regions",
             {"src/scene/compositor/compositor.cpp": '#include "scene/drawing/clip_region.h"\n',
              "src/scene/drawing/clip_region.h": "struct ClipRegion;\n"},
             1, "scene/compositor -> scene/drawing: up the display engine"),
            ("an engine reaching a sub-folder it does not list",
             {"src/text/font.cpp": '#include "scene/put/redirect.h"\n',
              "src/scene/put/redirect.h": "void Redirect();\n"},
             1, "text -> scene/put: engine arrow not listed"),
            ("the display engine reaching up into the event engine",
             {"src/scene/present/output.cpp": '#include "events/events.h"\n',
              "src/events/events.h": "void PumpEvents();\n"},
             1, "scene/present -> events: engine arrow not listed"),
            ("a sub-folder the order does not know",
             {"src/scene/extra/thing.cpp": '#include "scene/records/display.h"\n',
              "src/scene/records/display.h": "struct DisplayRecord;\n"},
             1, "folder not on a floor: scene/extra"),
            ("engine to a floor above the engines",
             {"src/scene/pictures/brush.cpp": '#include "libs/brush/brush_commands.h"\n',
              "src/libs/brush/brush_commands.h": "void CmdLoadBrush();\n"},
             1, "scene/pictures -> libs: upward"),
        ]
        for name, files, want_code, want_text in cases:
            with self.subTest(name):
                code, out = run_tree(files)
                self.assertEqual(code, want_code, out)
                self.assertIn(want_text, out)

    def test_cycles(self):
        self.assertIsNone(check_layers.find_cycle(check_layers.ENGINE_ARROWS))
        self.assertIsNone(check_layers.find_cycle({("a", "b"), ("b", "c"), ("a", "c")}))
        self.assertEqual(check_layers.find_cycle({("a", "b"), ("b", "a")}), ["a", "b", "a"])
        self.assertEqual(check_layers.find_cycle({("x", "a"), ("a", "b"), ("b", "c"), ("c", "a")}),
                         ["a", "b", "c", "a"])

    def test_a_cycle_in_the_table_fails_the_check(self):
        saved = set(check_layers.ENGINE_ARROWS)
        check_layers.ENGINE_ARROWS.add(("events", "net"))
        try:
            code, out = run_tree({})
        finally:
            check_layers.ENGINE_ARROWS.clear()
            check_layers.ENGINE_ARROWS.update(saved)
        self.assertEqual(code, 1, out)
        self.assertIn("engine arrows form a cycle: events -> net -> events", out)

    def test_the_display_engine_order_counts_in_the_cycle_check(self):
        # events -> scene/present is listed; scene/present -> scene/records is
        # the engine's own order; a way back from the records closes a cycle.
        saved = set(check_layers.ENGINE_ARROWS)
        check_layers.ENGINE_ARROWS.add(("scene/records", "events"))
        try:
            code, out = run_tree({})
        finally:
            check_layers.ENGINE_ARROWS.clear()
            check_layers.ENGINE_ARROWS.update(saved)
        self.assertEqual(code, 1, out)
        line = next(l for l in out.splitlines() if l.startswith("engine arrows form a cycle"))
        self.assertIn("scene/records -> events", line)


class WindowSystemIncludes(unittest.TestCase):
    def test_only_the_x11_backend_and_the_start_up_include_x11(self):
        cases = [
            # (name, files, expected exit code, text the output must hold)
            ("engine including an X11 header",
             {"src/events/pump.cpp": "#include <X11/Xlib.h>\n"},
             1, "src/events/pump.cpp: includes the window system's X11/Xlib.h"),
            ("engine including a header of the X11 back-end",
             {"src/scene/present/size.cpp": '#include "platform/x11/window.h"\n'},
             1, "src/scene/present/size.cpp: includes the window system's platform/x11/window.h"),
            ("neutral platform file including the X11 back-end",
             {"src/platform/headless_backend.cpp": '#include "platform/x11/event_pump.h"\n'},
             1, "src/platform/headless_backend.cpp: includes the window system's"),
            ("binding including an X11 extension header",
             {"src/libs/system/clipboard_commands.cpp": "#  include <X11/extensions/Xfixes.h>\n"},
             1, "src/libs/system/clipboard_commands.cpp: includes the window system's"),
            ("the back-end, the player and its entry point",
             {"src/platform/x11/window.cpp": "#include <X11/Xlib.h>\n",
              "src/player/player.cpp": '#include "platform/x11/connection.h"\n',
              "src/main.cpp": "#include <X11/Xlib.h>\n"},
             0, "0 files outside platform/x11/ include a window-system header"),
            ("neutral platform headers",
             {"src/scene/present/menu/menu.cpp": '#include "platform/display_link.h"\n'},
             0, "0 files outside platform/x11/ include a window-system header"),
            ("X11 named only in a comment or another path",
             {"src/scene/present/size.cpp": '// <X11/Xlib.h> is not needed here\n#include "gfx/X11/shim.h"\n'},
             0, "0 against the floors"),
        ]
        for name, files, want_code, want_text in cases:
            with self.subTest(name):
                code, out = run_tree(files)
                self.assertEqual(code, want_code, out)
                self.assertIn(want_text, out)

    def test_allowed_files_have_reasons(self):
        for path, why in check_layers.WINDOW_SYSTEM_ALLOWED.items():
            self.assertFalse(path.startswith("src/platform/x11/"), path)
            self.assertTrue(why.strip(), path)


class BelowTheEngines(unittest.TestCase):
    """The kernel and the platform neither include an engine nor name one:
    the event queue and the window events the back-ends hand up stay in the
    event engine."""

    QUEUE = {"src/events/event_queue.h": "namespace tb::display { struct EventQueue; }\n",
             "src/scene/records/display.h": "namespace tb::display { struct DisplayRecord; }\n"}

    def test_kernel_and_platform_reaching_up(self):
        cases = [
            ("kernel including the event engine",
             {"src/kernel/runtime_state.h": '#include "events/event_queue.h"\n'},
             "kernel -> events: upward"),
            ("kernel including the display records",
             {"src/kernel/event_queue.cpp": '#include "scene/records/display.h"\n'},
             "kernel -> scene/records: upward"),
            ("platform back-end including the event engine",
             {"src/platform/x11/event_pump.cpp": '#include "events/event_queue.h"\n'},
             "platform -> events: upward"),
            ("kernel header declaring a display type instead of including it",
             {"src/kernel/event_queue.h": "namespace tb::display {\nstruct DisplayRecord;\n}\n"},
             "src/kernel/event_queue.h: names the engine namespace display::"),
            ("platform source naming a display type",
             {"src/platform/display_link.cpp": "void* r = static_cast<display::DisplayRecord*>(p);\n"},
             "src/platform/display_link.cpp: names the engine namespace display::"),
            ("fully qualified in the kernel",
             {"src/kernel/runtime_state.cpp": "tb::events::Queue q;\n"},
             "src/kernel/runtime_state.cpp: names the engine namespace events::"),
        ]
        for name, files, want in cases:
            with self.subTest(name):
                code, out = run_tree({**self.QUEUE, **files})
                self.assertEqual(code, 1, out)
                self.assertIn(want, out)

    def test_names_that_are_not_engine_names(self):
        cases = [
            ("comment", {"src/kernel/runtime_state.h": "// The queue is display::GlobalEventQueue().\n"}),
            ("string", {"src/platform/window_icons.cpp": 'const char* k = "display::x";\n'}),
            ("longer name", {"src/platform/window_input.cpp": "int redisplay::x;\nint my_display::y;\n"}),
            ("engine naming its own", {"src/events/pump.cpp": "namespace tb::display { void Pump(); }\n"}),
        ]
        for name, files in cases:
            with self.subTest(name):
                code, out = run_tree({**self.QUEUE, **files})
                self.assertEqual(code, 0, out)
                self.assertIn("0 files below the engines name an engine's namespace", out)


class IncludeForms(unittest.TestCase):
    """An upward include is found however it is written and wherever it stands."""

    LIBS_HEADER = {"src/libs/brush/brush_commands.h": "void CmdLoadBrush();\n"}

    def test_each_form_of_an_upward_include_fails(self):
        cases = [
            ("quoted from src/", "src/scene/pictures/brush.cpp", '#include "libs/brush/brush_commands.h"\n'),
            ("angle brackets", "src/scene/pictures/brush.cpp", "#include <libs/brush/brush_commands.h>\n"),
            ("relative with ../", "src/scene/pictures/brush.cpp",
             '#include "../../libs/brush/brush_commands.h"\n'),
            ("relative from a sub-folder", "src/scene/pictures/gradients/fill.cpp",
             '#  include "../../../libs/brush/brush_commands.h"\n'),
            ("in an .inc file", "src/scene/pictures/brush_table.inc",
             '#include "libs/brush/brush_commands.h"\n'),
        ]
        for name, path, text in cases:
            with self.subTest(name):
                code, out = run_tree({**self.LIBS_HEADER, path: text})
                self.assertEqual(code, 1, out)
                self.assertIn("scene/pictures -> libs: upward", out)
                self.assertIn(path, out)

    def test_includes_that_are_not_arrows(self):
        cases = [
            ("system header", "#include <vector>\n#include <sys/types.h>\n"),
            ("commented out", '// #include "libs/brush/brush_commands.h"\n'
                              '/* #include <libs/brush/brush_commands.h> */\n'),
            ("relative, same floor", '#include "../pictures/brush.h"\n'),
        ]
        for name, text in cases:
            with self.subTest(name):
                code, out = run_tree({**self.LIBS_HEADER, "src/scene/pictures/brush.h": "struct B;\n",
                                      "src/scene/pictures/load.cpp": text})
                self.assertEqual(code, 0, out)


class LibraryFolders(unittest.TestCase):
    def test_libraries_include_only_their_own_folder_and_support(self):
        cases = [
            ("own folder", "src/libs/math/math_commands.cpp",
             '#include "libs/math/math_bindings.h"\n', 0, "0 against the floors"),
            ("the shared readers", "src/libs/math/math_commands.cpp",
             '#include "libs/support/arg_readers.h"\n', 0, "0 against the floors"),
            ("another library", "src/libs/math/math_commands.cpp",
             '#include "libs/event/event_bindings.h"\n', 1,
             "libs/math -> libs/event: one library includes another"),
            ("another library, angle brackets", "src/libs/math/math_commands.cpp",
             "#include <libs/event/event_bindings.h>\n", 1, "libs/math -> libs/event"),
            ("another library, relative", "src/libs/math/math_commands.cpp",
             '#include "../event/event_bindings.h"\n', 1, "libs/math -> libs/event"),
            ("the shared readers including a library", "src/libs/support/arg_readers.cpp",
             '#include "libs/event/event_bindings.h"\n', 1, "libs/support -> libs/event"),
        ]
        tree = {"src/libs/math/math_bindings.h": "void OpenSound();\n",
                "src/libs/event/event_bindings.h": "void RunEvents();\n",
                "src/libs/support/arg_readers.h": "int ReadInt();\n"}
        for name, path, text, want_code, want_text in cases:
            with self.subTest(name):
                code, out = run_tree({**tree, path: text})
                self.assertEqual(code, want_code, out)
                self.assertIn(want_text, out)
                if want_code:
                    self.assertIn(path, out)


class VmHeaders(unittest.TestCase):
    def test_only_the_vm_kernel_and_script_side_include_vm_headers(self):
        tree = {"src/vm/state.h": "struct ScriptState;\n"}
        cases = [
            ("engine", "src/text/text_util.h", '#include "vm/state.h"\n', 1,
             "src/text/text_util.h: includes VM header vm/state.h"),
            ("engine, angle brackets", "src/sound/sample.cpp", "#include <vm/state.h>\n", 1,
             "src/sound/sample.cpp: includes VM header vm/state.h"),
            ("engine, relative", "src/stdlib/string/pattern.cpp",
             '#include "../../vm/state.h"\n', 1,
             "src/stdlib/string/pattern.cpp: includes VM header vm/state.h"),
            ("graphics floor", "src/gfx/blit.cpp", '#include "vm/state.h"\n', 1,
             "src/gfx/blit.cpp: includes VM header"),
            ("platform floor", "src/platform/window.cpp", '#include "vm/state.h"\n', 1,
             "src/platform/window.cpp: includes VM header"),
            ("kernel", "src/kernel/args.cpp", '#include "vm/state.h"\n', 0,
             "0 files below the bindings include a VM header"),
            ("bindings and player", "src/libs/math/math_bindings.cpp",
             '#include "vm/state.h"\n', 0, "0 files below the bindings include a VM header"),
            ("listed plug-in host file", "src/plugin/host_api.cpp", '#include "vm/state.h"\n', 0,
             "1 files below the bindings include a VM header"),
        ]
        for name, path, text, want_code, want_text in cases:
            with self.subTest(name):
                code, out = run_tree({**tree, path: text})
                self.assertEqual(code, want_code, out)
                self.assertIn(want_text, out)

    def test_allowed_files_have_reasons(self):
        for path, why in check_layers.WINDOW_SYSTEM_ALLOWED.items():
            self.assertFalse(path.startswith("src/platform/x11/"), path)

        for path, why in check_layers.VM_ALLOWED.items():
            self.assertTrue(path.startswith("src/"), path)
            self.assertTrue(why.strip(), path)


if __name__ == "__main__":
    unittest.main()

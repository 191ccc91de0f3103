#!/usr/bin/env python3
"""Turns a file of small script cases into assembler sources for tbasm.

Usage: applet_cases.py CASES OUTDIR [CONSTANTS]

CONSTANTS defaults to $TB_BINARY_DIR/tools/tbscript/constants.txt, the list
the build writes from the player's own constant tables.

A case file holds cases; each starts with "== name" and holds one statement
per line (several on one line when separated by ";;"):
  Cmd(args)            call, results dropped
  $a, $b = Cmd(args)   call, results kept in globals
  ? Cmd(args)          DebugPrint("<statement>:", results...)
  ? $a.field           DebugPrint("<statement>:", value)
  ! Cmd(args)          call, then DebugPrint("<statement>: err", code, text)
                       of GetLastError and GetErrorName
  @pix FILE X Y        after the run, the pixel (X, Y) of FILE is compared
  | text               an expected output line, in order; pixel lines are
                       expected as "pix FILE X,Y: #RRGGBB" after the output
A line "prelude: stmt;; stmt" puts statements in front of every case.
A line "fixture: PROGRAM ARGS..." runs a program (ImageMagick's convert, say)
before any case, with "%DIR%" in its arguments replaced by OUTDIR; a failing
fixture command ends the script with an error.
Arguments: numbers (0x.. hex), "strings", nil, names of constants, $globals
with .field or .index, {key = value, value, ...} tables (positional entries
from index 0) and nested calls (first result). "%DIR%" in a string is the
output directory.

OUTDIR receives NNN.tbs per case and manifest.txt with lines
"case NNN name", "pix FILE X Y" and "expect TEXT".
"""
import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'tools', 'tbscript'))
from tbscript import CompileError, Emitter, parse_value, read_constants  # noqa: E402


class CaseEmitter(Emitter):
    """The statement compiler with the two printing forms of the cases."""

    def __init__(self, outdir):
        super().__init__({'%DIR%': outdir})
        self.outdir = outdir

    def statement(self, text, constants):
        text = text.strip()
        label = text.lstrip('?! ').replace('"', "'").replace('%DIR%/', '')
        if text[0] in '?!':
            e = parse_value(text[1:], constants)
        if text[0] == '?':
            self.lines += ['GETGLOBAL 0 "debugprint"', 'LOADK 1 "%s:"' % label]
            if e[0] == 'call':
                self.call(e, 2, -1)
                self.lines.append('CALL 0 0 1')
            else:
                self.value(e, 2)
                self.lines.append('CALL 0 3 1')
        elif text[0] == '!':
            self.call(e, 0, 0)
            self.lines += ['GETGLOBAL 0 "getlasterror"', 'CALL 0 1 2', 'MOVE 4 0',
                           'GETGLOBAL 0 "debugprint"', 'LOADK 1 "%s: err"' % label, 'MOVE 2 4',
                           'GETGLOBAL 3 "geterrorname"', 'CALL 3 2 2', 'CALL 0 4 1']
        else:
            super().statement(text, constants)


def main():
    cases_file, outdir = sys.argv[1], sys.argv[2]
    if len(sys.argv) > 3:
        constants_file = sys.argv[3]
    elif os.environ.get('TB_BINARY_DIR'):
        constants_file = os.path.join(os.environ['TB_BINARY_DIR'], 'tools', 'tbscript', 'constants.txt')
    else:
        sys.exit('applet_cases.py: name the constants list (build/tools/tbscript/constants.txt)')
    constants = read_constants(constants_file)
    prelude, cases, fixtures = [], [], []
    for number, raw in enumerate(open(cases_file), 1):
        line = raw.rstrip('\n')
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        if line.startswith('== '):
            cases.append({'name': line[3:].strip(), 'stmts': [], 'pix': [], 'expect': []})
        elif line.startswith('prelude:'):
            prelude += [(number, s) for s in line[8:].split(';;') if s.strip()]
        elif line.startswith('fixture:'):
            fixtures.append(shlex.split(line[8:]))
        elif line.startswith('@pix'):
            cases[-1]['pix'].append(line.split()[1:])
        elif line.startswith('|'):
            cases[-1]['expect'].append(line[2:] if line.startswith('| ') else line[1:])
        else:
            cases[-1]['stmts'] += [(number, s) for s in line.split(';;') if s.strip()]
    os.makedirs(outdir, exist_ok=True)
    for argv in fixtures:
        subprocess.run([a.replace('%DIR%', outdir) for a in argv], check=True)
    with open(os.path.join(outdir, 'manifest.txt'), 'w') as manifest:
        for n, case in enumerate(cases):
            em = CaseEmitter(outdir)
            em.lines.append('.function main maxstack=64 source="@%s"' % os.path.basename(cases_file))
            for line, (number, s) in enumerate(prelude + case['stmts'], 1):
                em.lines.append('@%d' % line)
                try:
                    em.statement(s, constants)
                except CompileError as e:
                    sys.exit('%s:%d: %s' % (cases_file, number, e))
            em.lines += ['RETURN 0 1 0', '.end']
            name = '%03d' % n
            with open(os.path.join(outdir, name + '.tbs'), 'w') as f:
                f.write('\n'.join(em.lines) + '\n')
            manifest.write('case %s %s\n' % (name, case['name']))
            for p in case['pix']:
                manifest.write('pix %s\n' % ' '.join(p))
            for e in case['expect']:
                manifest.write('expect %s\n' % e)


main()

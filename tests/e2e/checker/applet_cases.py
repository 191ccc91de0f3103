#!/usr/bin/env python3
"""Turns a file of small script cases into assembler sources for tbasm.

Usage: applet_cases.py CASES OUTDIR [CONSTANTS]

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
import re
import shlex
import subprocess
import sys

TOKEN = re.compile(r'\s*(?:(0x[0-9a-fA-F]+|-?\d+\.\d+|-?\d+)|("(?:[^"\\]|\\.)*")|'
                   r'([A-Za-z_$][A-Za-z0-9_]*)|(.))')


def tokenize(text):
    out, pos, text = [], 0, text.strip()
    while pos < len(text):
        m = TOKEN.match(text, pos)
        pos = m.end()
        if m.group(1):
            out.append(('num', m.group(1)))
        elif m.group(2):
            out.append(('str', m.group(2)))
        elif m.group(3):
            out.append(('id', m.group(3)))
        elif m.group(4) and m.group(4).strip():
            out.append(('p', m.group(4)))
    return out


class Parser:
    def __init__(self, tokens, constants):
        self.t, self.i, self.c = tokens, 0, constants

    def peek(self, ahead=0):
        j = self.i + ahead
        return self.t[j] if j < len(self.t) else (None, None)

    def next(self):
        v = self.peek()
        self.i += 1
        return v

    def expr(self):
        kind, v = self.next()
        if kind == 'num':
            return ('num', str(int(v, 16)) if v.startswith('0x') else v)
        if kind == 'str':
            return ('str', v)
        if (kind, v) == ('p', '-'):
            kind, v = self.next()
            return ('num', str(-int(self.c[v.upper()])) if kind == 'id' else '-' + v)
        if (kind, v) == ('p', '{'):
            items, n = [], 0
            while self.peek() != ('p', '}'):
                if self.peek()[0] == 'id' and self.peek(1) == ('p', '='):
                    key = '"%s"' % self.next()[1]
                    self.next()
                else:
                    key, n = '#%d' % n, n + 1
                items.append((key, self.expr()))
                if self.peek() == ('p', ','):
                    self.next()
            self.next()
            return ('table', items)
        if kind == 'id':
            if self.peek() == ('p', '('):
                self.next()
                args = []
                while self.peek() != ('p', ')'):
                    args.append(self.expr())
                    if self.peek() == ('p', ','):
                        self.next()
                self.next()
                return ('call', v, args)
            if v == 'nil':
                return ('nil',)
            if v.startswith('$'):
                path = [v[1:]]
                while self.peek() == ('p', '.'):
                    self.next()
                    path.append(self.next()[1])
                return ('var', path)
            if v.upper() in self.c:
                return ('num', self.c[v.upper()])
        raise SystemExit('unknown token %r' % v)


class Emitter:
    def __init__(self, outdir):
        self.lines, self.outdir = [], outdir

    def const(self, e):
        if e[0] == 'num':
            return '#' + e[1]
        return e[1].replace('%DIR%', self.outdir)

    def value(self, e, r):
        if e[0] in ('num', 'str'):
            self.lines.append('LOADK %d %s' % (r, self.const(e)))
        elif e[0] == 'nil':
            self.lines.append('LOADNIL %d %d' % (r, r))
        elif e[0] == 'var':
            self.lines.append('GETGLOBAL %d "%s"' % (r, e[1][0]))
            for p in e[1][1:]:
                key = '#' + p if p.isdigit() else '"%s"' % p
                self.lines.append('GETTABLE %d %d %s' % (r, r, key))
        elif e[0] == 'table':
            self.lines.append('NEWTABLE %d 0 0' % r)
            for key, v in e[1]:
                if v[0] in ('num', 'str'):
                    self.lines.append('SETTABLE %d %s %s' % (r, key, self.const(v)))
                else:
                    self.value(v, r + 1)
                    self.lines.append('SETTABLE %d %s %d' % (r, key, r + 1))
        else:
            self.call(e, r, 1)

    def call(self, e, r, results):
        self.lines.append('GETGLOBAL %d "%s"' % (r, e[1].lower()))
        for i, a in enumerate(e[2]):
            self.value(a, r + 1 + i)
        self.lines.append('CALL %d %d %d' % (r, len(e[2]) + 1, results + 1 if results >= 0 else 0))

    def statement(self, text, constants):
        text = text.strip()
        label = text.lstrip('?! ').replace('"', "'").replace('%DIR%/', '')
        if text[0] in '?!':
            e = Parser(tokenize(text[1:]), constants).expr()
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
        elif re.match(r'\$\w+\s*(,\s*\$\w+\s*)*=', text):
            names, rest = text.split('=', 1)
            names = [n.strip()[1:] for n in names.split(',')]
            self.call(Parser(tokenize(rest), constants).expr(), 0, len(names))
            for i, n in enumerate(names):
                self.lines.append('SETGLOBAL %d "%s"' % (i, n))
        else:
            self.call(Parser(tokenize(text), constants).expr(), 0, 0)


def read_constants(path):
    constants = {}
    if path:
        for line in open(path):
            parts = line.split()
            if len(parts) == 2:
                constants[parts[0].upper()] = parts[1]
    return constants


def main():
    cases_file, outdir = sys.argv[1], sys.argv[2]
    constants = read_constants(sys.argv[3] if len(sys.argv) > 3 else
                               os.path.join(os.path.dirname(os.path.abspath(__file__)), 'constants.txt'))
    prelude, cases, fixtures = [], [], []
    for raw in open(cases_file):
        line = raw.rstrip('\n')
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        if line.startswith('== '):
            cases.append({'name': line[3:].strip(), 'stmts': [], 'pix': [], 'expect': []})
        elif line.startswith('prelude:'):
            prelude += [s for s in line[8:].split(';;') if s.strip()]
        elif line.startswith('fixture:'):
            fixtures.append(shlex.split(line[8:]))
        elif line.startswith('@pix'):
            cases[-1]['pix'].append(line.split()[1:])
        elif line.startswith('|'):
            cases[-1]['expect'].append(line[2:] if line.startswith('| ') else line[1:])
        else:
            cases[-1]['stmts'] += [s for s in line.split(';;') if s.strip()]
    os.makedirs(outdir, exist_ok=True)
    for argv in fixtures:
        subprocess.run([a.replace('%DIR%', outdir) for a in argv], check=True)
    with open(os.path.join(outdir, 'manifest.txt'), 'w') as manifest:
        for n, case in enumerate(cases):
            em = Emitter(outdir)
            em.lines.append('.function main maxstack=64 source="@%s"' % os.path.basename(cases_file))
            for line, s in enumerate(prelude + case['stmts'], 1):
                em.lines.append('@%d' % line)
                em.statement(s, constants)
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

#!/usr/bin/env python3
"""A small statement compiler: script lines in, assembler source for tbasm out.

Usage: tbscript.py SCRIPT OUT.tbs [-c CONSTANTS] [-D NAME=VALUE ...]

A script holds one statement per line (several on one line when separated by
";;"); blank lines and lines starting with "#" are skipped:
  Cmd(args)            call, results dropped
  $a, $b = Cmd(args)   call, results kept in globals
  if EXPR: STATEMENT   the statement runs only when EXPR is true (not nil,
                       False, 0 or the empty string)
Arguments: numbers (0x.. hex), "strings", nil, names of constants, $globals
with .field or .index, {key = value, value, ...} tables (positional entries
from index 0), nested calls (first result) and values joined into a string
with "..". "%NAME%" in a string is replaced by the value given with
-D NAME=VALUE. CONSTANTS holds "NAME value" lines.

The statements become the applet's main function; each keeps its script line
number, so a run-time error names the line of the script.
"""
import os
import re
import sys

TOKEN = re.compile(r'\s*(?:(0x[0-9a-fA-F]+|-?\d+\.\d+|-?\d+)|("(?:[^"\\]|\\.)*")|'
                   r'([A-Za-z_$][A-Za-z0-9_]*)|(.))')


class CompileError(Exception):
    pass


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

    def at_concat(self):
        return self.peek() == ('p', '.') and self.peek(1) == ('p', '.')

    def expr(self):
        first = self.primary()
        if not self.at_concat():
            return first
        parts = [first]
        while self.at_concat():
            self.next()
            self.next()
            parts.append(self.primary())
        return ('concat', parts)

    def primary(self):
        kind, v = self.next()
        if kind == 'num':
            return ('num', str(int(v, 16)) if v.startswith('0x') else v)
        if kind == 'str':
            return ('str', v)
        if (kind, v) == ('p', '-'):
            kind, v = self.next()
            if kind == 'id':
                if v.upper() not in self.c:
                    raise CompileError('unknown constant %r' % v)
                return ('num', str(-int(self.c[v.upper()])))
            return ('num', '-' + v)
        if (kind, v) == ('p', '{'):
            items, n = [], 0
            while self.peek() != ('p', '}'):
                if self.peek()[0] is None:
                    raise CompileError('table not closed')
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
                    if self.peek()[0] is None:
                        raise CompileError('call of %s not closed' % v)
                    args.append(self.expr())
                    if self.peek() == ('p', ','):
                        self.next()
                self.next()
                return ('call', v, args)
            if v == 'nil':
                return ('nil',)
            if v.startswith('$'):
                path = [v[1:]]
                while self.peek() == ('p', '.') and self.peek(1) != ('p', '.'):
                    self.next()
                    path.append(self.next()[1])
                return ('var', path)
            if v.upper() in self.c:
                return ('num', self.c[v.upper()])
        raise CompileError('unknown token %r' % v)


class Emitter:
    """Collects assembler lines. `subst` maps "%NAME%" markers in strings to
    their values."""

    def __init__(self, subst):
        self.lines, self.subst, self.labels = [], subst, 0

    def const(self, e):
        if e[0] == 'num':
            return '#' + e[1]
        s = e[1]
        for k, v in self.subst.items():
            s = s.replace(k, v)
        return s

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
        elif e[0] == 'concat':
            for i, part in enumerate(e[1]):
                self.value(part, r + i)
            self.lines.append('CONCAT %d %d %d' % (r, r, r + len(e[1]) - 1))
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
        if e[0] != 'call':
            raise CompileError('a statement must be a command call')
        self.lines.append('GETGLOBAL %d "%s"' % (r, e[1].lower()))
        for i, a in enumerate(e[2]):
            self.value(a, r + 1 + i)
        self.lines.append('CALL %d %d %d' % (r, len(e[2]) + 1, results + 1 if results >= 0 else 0))

    def statement(self, text, constants):
        """Plain statements: calls, assignments and guarded statements."""
        text = text.strip()
        m = re.match(r'if\s+(.*?):\s*(.*)$', text)
        if m and not text.startswith('if('):
            cond, rest = m.group(1), m.group(2)
            self.value(Parser(tokenize(cond), constants).expr(), 0)
            label = 'skip%d' % self.labels
            self.labels += 1
            self.lines += ['TEST 0 0 0', 'JMP ' + label]
            self.statement(rest, constants)
            self.lines.append(label + ':')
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


def split_statements(line):
    return [s for s in line.split(';;') if s.strip()]


def compile_script(lines, constants, source, subst):
    """lines: (line number, statement) pairs. Returns the assembler text."""
    em = Emitter(subst)
    em.lines.append('.function main maxstack=64 source="@%s"' % source)
    for number, stmt in lines:
        em.lines.append('@%d' % number)
        try:
            em.statement(stmt, constants)
        except CompileError as e:
            raise CompileError('line %d: %s' % (number, e))
    em.lines += ['RETURN 0 1 0', '.end']
    return '\n'.join(em.lines) + '\n'


def main(argv):
    import argparse
    ap = argparse.ArgumentParser(description='Compiles a statement script into tbasm source.')
    ap.add_argument('script')
    ap.add_argument('out')
    ap.add_argument('-c', '--constants')
    ap.add_argument('-D', '--define', action='append', default=[])
    args = ap.parse_args(argv)
    subst = {}
    for d in args.define:
        name, _, value = d.partition('=')
        subst['%' + name + '%'] = value
    lines = []
    with open(args.script) as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if line and not line.startswith('#'):
                lines += [(number, s) for s in split_statements(line)]
    try:
        text = compile_script(lines, read_constants(args.constants), os.path.basename(args.script), subst)
    except CompileError as e:
        sys.exit('%s: %s' % (args.script, e))
    with open(args.out, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main(sys.argv[1:])

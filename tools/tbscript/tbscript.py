#!/usr/bin/env python3
"""A small statement compiler: script lines in, assembler source for tbasm out.

Usage: tbscript.py SCRIPT OUT.tbs -c CONSTANTS [-D NAME=VALUE ...]

A script holds one statement per line (several on one line when separated by
";;"); blank lines and lines starting with "#" are skipped, and a "#" outside
a string ends a line's statements:
  Cmd(args)            call, results dropped
  $a, $b = Cmd(args)   call, results kept in globals
  if VALUE: STATEMENT  the statement runs only when VALUE is true (not nil,
                       False, 0 or the empty string)
Values: numbers (0x.. hex, an optional "-"), "strings", nil, names of
constants (an optional "-" in front), $globals with .field or .index,
{key = value, value, ...} tables (positional entries from index 0), nested
calls (their first result) and values joined into a string with "..".
Arguments and table entries are separated by commas. Names are not case
sensitive: command names, $globals, .field names and table keys are written
in lower case (the player's commands, options and handler keys are all
lower case), so {Width = 100} is the option "width" and $U is $u; strings
stay as written. "%NAME%" in a string is replaced by the value given with
-D NAME=VALUE. CONSTANTS holds "NAME value" lines; the build writes the
player's own list (tools/tbconstants).

There is nothing else: no arithmetic, comparisons, loops, functions or local
variables. Anything the compiler does not understand is refused with the
file and the line ("demo.script:12: ..."), and nothing is written.

The statements become the applet's main function; each keeps its script line
number, and the function's source name is "@" and the script's file name, so
that an applet built with "mkapplet -sourceinclude" names the script's file
and line in its run-time errors.
"""
import os
import re
import sys

TOKEN = re.compile(r'\s*(?:(0x[0-9a-fA-F]+|-?\d+\.\d+|-?\d+)|("(?:[^"\\]|\\.)*")|'
                   r'([A-Za-z_$][A-Za-z0-9_]*)|(.))')


class CompileError(Exception):
    pass


def describe(token):
    kind, v = token
    if kind is None:
        return 'the end of the statement'
    return '%r' % v if kind != 'str' else 'the string %s' % v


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
        elif m.group(4) == '"':
            raise CompileError('string not closed')
        elif m.group(4) == '#':
            break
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

    def expect(self, punct, what):
        if self.peek() != ('p', punct):
            raise CompileError('%s expected, found %s' % (what, describe(self.peek())))
        self.next()

    def at_end(self):
        return self.i >= len(self.t)

    def finish(self):
        """Refuses whatever is left after a complete statement or value."""
        if not self.at_end():
            raise CompileError('unexpected %s after the statement' % describe(self.peek()))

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

    def constant(self, name):
        if name.upper() not in self.c:
            raise CompileError('unknown constant %s' % name)
        return self.c[name.upper()]

    def items(self, close, what):
        """Comma-separated entries up to the closing bracket; yields before
        each entry."""
        if self.peek() == ('p', close):
            self.next()
            return
        while True:
            if self.at_end():
                raise CompileError('%s not closed' % what)
            yield
            if self.peek() == ('p', ','):
                self.next()
                continue
            if self.peek() == ('p', close):
                self.next()
                return
            if self.at_end():
                raise CompileError('%s not closed' % what)
            raise CompileError('"," or "%s" expected in %s, found %s' % (close, what, describe(self.peek())))

    def primary(self):
        kind, v = self.next()
        if kind is None:
            raise CompileError('a value expected, found the end of the statement')
        if kind == 'num':
            return ('num', str(int(v, 16)) if v.startswith('0x') else v)
        if kind == 'str':
            return ('str', v)
        if (kind, v) == ('p', '-'):
            kind, v = self.next()
            if kind != 'id' or v.startswith('$'):
                raise CompileError('a number or a constant expected after "-", found %s' % describe((kind, v)))
            value = self.constant(v)
            if value.startswith('"'):
                raise CompileError('the string constant %s cannot be negated' % v)
            return ('num', value[1:] if value.startswith('-') else '-' + value)
        if (kind, v) == ('p', '{'):
            items, n = [], 0
            for _ in self.items('}', 'the table'):
                if self.peek()[0] == 'id' and not self.peek()[1].startswith('$') and self.peek(1) == ('p', '='):
                    key = '"%s"' % self.next()[1].lower()
                    self.next()
                else:
                    key, n = '#%d' % n, n + 1
                items.append((key, self.expr()))
            return ('table', items)
        if kind == 'id':
            if self.peek() == ('p', '('):
                if v.startswith('$'):
                    raise CompileError('%s is a variable, not a command' % v)
                self.next()
                args = []
                for _ in self.items(')', 'the call of %s' % v):
                    args.append(self.expr())
                return ('call', v, args)
            if v == 'nil':
                return ('nil',)
            if v.startswith('$'):
                if len(v) == 1:
                    raise CompileError('a variable name expected after "$"')
                path = [v[1:].lower()]
                while self.peek() == ('p', '.') and self.peek(1) != ('p', '.'):
                    self.next()
                    kind, field = self.next()
                    if kind == 'id' and not field.startswith('$'):
                        path.append(field.lower())
                    elif kind == 'num' and field.isdigit():
                        path.append(field)
                    else:
                        raise CompileError('a field name or an index expected after "%s.", found %s'
                                           % (v, describe((kind, field))))
                return ('var', path)
            value = self.constant(v)
            return ('str', value) if value.startswith('"') else ('num', value)
        raise CompileError('unexpected %s' % describe((kind, v)))


def parse_value(text, constants):
    """One complete value: whatever follows it is refused."""
    p = Parser(tokenize(text), constants)
    e = p.expr()
    p.finish()
    return e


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
        self.statement_tokens(tokenize(text), constants)

    def statement_tokens(self, tokens, constants):
        p = Parser(tokens, constants)
        if p.at_end():
            raise CompileError('a statement expected')
        if p.peek() == ('id', 'if') and p.peek(1) != ('p', '('):
            p.next()
            cond = p.expr()
            p.expect(':', '":" after the condition')
            if p.at_end():
                raise CompileError('a statement expected after "if ...:"')
            self.value(cond, 0)
            label = 'skip%d' % self.labels
            self.labels += 1
            self.lines += ['TEST 0 0 0', 'JMP ' + label]
            self.statement_tokens(p.t[p.i:], constants)
            self.lines.append(label + ':')
            return
        kind, v = p.peek()
        if kind == 'id' and v.startswith('$') and p.peek(1) in (('p', ','), ('p', '=')):
            names = []
            while True:
                kind, v = p.next()
                if kind != 'id' or not v.startswith('$') or len(v) == 1:
                    raise CompileError('a $variable expected on the left of "=", found %s' % describe((kind, v)))
                names.append(v[1:].lower())
                if p.peek() == ('p', ','):
                    p.next()
                    continue
                p.expect('=', '"=" or ","')
                break
            e = p.expr()
            p.finish()
            if e[0] != 'call':
                raise CompileError('only the results of a command call can be assigned')
            self.call(e, 0, len(names))
            for i, n in enumerate(names):
                self.lines.append('SETGLOBAL %d "%s"' % (i, n))
            return
        e = p.expr()
        p.finish()
        self.call(e, 0, 0)


def read_constants(path):
    constants = {}
    if path:
        with open(path) as f:
            for line in f:
                if line.startswith('#'):
                    continue
                parts = line.split(None, 1)
                if len(parts) == 2:
                    constants[parts[0].upper()] = parts[1].strip()
    return constants


def split_statements(line):
    """Splits at ";;" outside strings; a "#" outside a string ends the line."""
    out, start, i, quoted = [], 0, 0, False
    while i < len(line):
        c = line[i]
        if quoted:
            if c == '\\':
                i += 1
            elif c == '"':
                quoted = False
        elif c == '"':
            quoted = True
        elif c == '#':
            break
        elif line.startswith(';;', i):
            out.append(line[start:i])
            start = i + 2
            i += 1
        i += 1
    out.append(line[start:i])
    return [s for s in out if s.strip()]


def compile_script(lines, constants, source, subst):
    """lines: (line number, statement) pairs. Returns the assembler text;
    CompileError carries the line number in `line`."""
    em = Emitter(subst)
    em.lines.append('.function main maxstack=64 source="@%s"' % source)
    for number, stmt in lines:
        em.lines.append('@%d' % number)
        try:
            em.statement(stmt, constants)
        except CompileError as e:
            e.line = number
            raise
    em.lines += ['RETURN 0 1 0', '.end']
    return '\n'.join(em.lines) + '\n'


def main(argv):
    import argparse
    ap = argparse.ArgumentParser(description='Compiles a statement script into tbasm source.')
    ap.add_argument('script')
    ap.add_argument('out')
    ap.add_argument('-c', '--constants', required=True,
                    help='the constants list (the build writes build/tools/tbscript/constants.txt)')
    ap.add_argument('-D', '--define', action='append', default=[], metavar='NAME=VALUE')
    args = ap.parse_args(argv)
    subst = {}
    for d in args.define:
        name, eq, value = d.partition('=')
        if not eq or not name:
            ap.error('-D wants NAME=VALUE, not %r' % d)
        subst['%' + name + '%'] = value
    try:
        constants = read_constants(args.constants)
    except OSError as e:
        sys.exit('tbscript: cannot read the constants list %s: %s' % (args.constants, e.strerror))
    lines = []
    try:
        with open(args.script, encoding='latin-1') as f:
            for number, raw in enumerate(f, 1):
                line = raw.strip()
                if not line or line.startswith('#'):
                    continue
                try:
                    lines += [(number, s) for s in split_statements(line)]
                except CompileError as e:
                    sys.exit('%s:%d: %s' % (args.script, number, e))
    except OSError as e:
        sys.exit('tbscript: cannot read %s: %s' % (args.script, e.strerror))
    try:
        text = compile_script(lines, constants, os.path.basename(args.script), subst)
    except CompileError as e:
        sys.exit('%s:%d: %s' % (args.script, getattr(e, 'line', 0), e))
    with open(args.out, 'w', encoding='latin-1') as f:
        f.write(text)


if __name__ == '__main__':
    main(sys.argv[1:])

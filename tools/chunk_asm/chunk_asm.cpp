/*
 * Turns assembler text into a function prototype or, through AssembleChunk, into the bytes of a
 * dumped chunk. Parser reads the text line by line into a tree of AsmFunc, leaving operands as
 * strings; Encoder then walks that tree and resolves labels, constants and nested functions into
 * instruction words. The split lets a jump name a label that appears further down. Syntax and
 * check errors are thrown as AsmError and caught in AssembleProto, which turns them into a null
 * result and a message. Raw mode admits boolean constants and skips the verifier and the upvalue
 * checks.
 */
#include "chunk_asm/chunk_asm.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "vm/call.h"
#include "vm/chunk.h"
#include "vm/func.h"
#include "vm/opcodes.h"
#include "vm/state.h"
#include "vm/strings.h"
#include "vm/verify.h"

namespace tb::vm {

namespace {

// Indexed by opcode number: Encode takes the position of the matching name as the opcode, so the
// order here has to follow the opcode enumeration exactly. GOSUB and .word are absent because
// Encode handles them before the lookup.
const char* const kOpNames[NUM_OPCODES] = {
    "MOVE", "LOADK", "LOADBOOL", "LOADNIL", "GETUPVAL", "GETGLOBAL", "GETTABLE", "SETGLOBAL",
    "SETUPVAL", "SETTABLE", "NEWTABLE", "ADD", "SUB", "MUL", "DIV", "DIVINT", "MOD", "LSH",
    "RSH", "OR", "AND", "XOR", "POW", "UNM", "NOT", "BNOT", "CONCAT", "JMP", "EQ", "LT", "LE",
    "TEST", "CALL", "TAILCALL", "RETURN", "FORLOOP", "TFORLOOP", "TFORPREP", "SETLIST",
    "SETLISTO", "CLOSE", "CLOSURE", "SELF",
};

struct AsmError {
    std::string message;
};

// One constant pool entry; type decides which field counts. Booleans travel in n, with zero
// meaning false.
struct AsmConst {
    int type;  // TYPE_NIL, TYPE_BOOLEAN (raw), TYPE_NUMBER, TYPE_STRING
    double n;
    std::string s;
};

// An instruction as written, with operands still text, because labels and nested function names
// can be resolved only once the whole function has been read.
struct AsmInstr {
    std::string op;                 // upper-cased mnemonic, or ".word"
    std::vector<std::string> args;
    int32_t line;                   // script line for the line info
    int srcLine;                    // line of the assembler text
};

// One function between parsing and encoding. Parser fills it, but consts may still grow while
// Encoder runs, since inline constants such as #5 are added then.
struct AsmFunc {
    std::string name;
    // A negative nups means that no upvalues= option was given; Build then counts the .upval names
    // instead.
    int params = 0, vararg = 0, maxStack = 2, lineDefined = 0, nups = -1;
    bool hasSource = false, noLines = false;
    std::string source;
    std::vector<AsmConst> consts;
    std::vector<std::string> upvalNames;
    struct Local {
        std::string name;
        int start, end;
    };
    std::vector<Local> locals;
    // Owns the inner functions. A position in this vector is the index that CLOSURE encodes.
    std::vector<std::unique_ptr<AsmFunc>> nested;
    std::vector<AsmInstr> code;
    // Maps a label to the index in code of the instruction that follows it; a label at the very
    // end maps to code.size().
    std::map<std::string, int> labels;
    // Line number stamped on each instruction as it is added; an @N statement changes it for those
    // that follow.
    int32_t currentLine = 1;
};

// Declared noreturn so that callers such as ConstOperand can end in it without returning a value.
[[noreturn]] void Error(int line, const std::string& what) {
    throw AsmError{"line " + std::to_string(line) + ": " + what};
}

std::string Upper(std::string s) {
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits a line into tokens; quoted strings stay one token (with quotes).
std::vector<std::string> Tokenize(const std::string& line, int lineNo) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        // A semicolon starts a comment, but one inside a quoted string is kept because the string
        // branch below jumps past it.
        if (c == ';') break;
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
            ++i;
            continue;
        }
        size_t start = i;
        // The source= option is matched as a whole so that its quoted value may contain spaces,
        // commas and semicolons. Other unquoted tokens stop at those characters.
        if (c == '"' || (line.compare(i, 8, "source=\"") == 0)) {
            size_t q = line.find('"', i);
            size_t j = q + 1;
            while (j < line.size() && line[j] != '"') j += line[j] == '\\' ? 2 : 1;
            // A backslash skips two characters, so \" does not close the string; with a backslash
            // at the end of the line, j can land beyond the size, hence the comparison with >=.
            if (j >= line.size()) Error(lineNo, "unterminated string");
            i = j + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])) &&
                   line[i] != ',' && line[i] != ';')
                ++i;
        }
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Returns the text between the first quote and the final one, with escapes resolved. For example,
// "a\x41" gives aA.
std::string Unquote(const std::string& tok, int lineNo) {
    size_t q = tok.find('"');
    // The size test rejects a lone quote, which would otherwise serve as both the opening and the
    // closing one.
    if (q == std::string::npos || tok.size() < q + 2 || tok.back() != '"') Error(lineNo, "bad string " + tok);
    std::string out;
    for (size_t i = q + 1; i + 1 < tok.size(); ++i) {
        char c = tok[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        // Steps to the escape letter, which must come before the closing quote.
        if (++i >= tok.size() - 1) Error(lineNo, "bad escape");
        char e = tok[i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        // Adds a single zero byte and reads no further digits, so \012 becomes a zero byte
        // followed by the characters 1 and 2.
        case '0': out += '\0'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'x': {
            if (i + 2 >= tok.size()) Error(lineNo, "bad \\x escape");
            out += char(std::strtol(tok.substr(i + 1, 2).c_str(), nullptr, 16));
            // Skips the two hex digits; the loop increment then moves past the last of them.
            i += 2;
            break;
        }
        default: Error(lineNo, std::string("unknown escape \\") + e);
        }
    }
    return out;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16 and 010 is 8. The whole token must be
// consumed.
long long ParseInt(const std::string& tok, int lineNo) {
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(tok.c_str(), &end, 0);
    // The empty test is needed because strtoll leaves end at the terminator for an empty string,
    // which looks like full consumption.
    if (tok.empty() || *end != '\0' || errno) Error(lineNo, "bad integer " + tok);
    return v;
}

double ParseNumber(const std::string& tok, int lineNo) {
    char* end = nullptr;
    double v = std::strtod(tok.c_str(), &end);
    if (tok.empty() || *end != '\0') Error(lineNo, "bad number " + tok);
    return v;
}

// Returns the slot of an equal constant or appends a new one, so #1 and #1.0 share a slot. A NaN
// never equals itself and therefore gets a new slot each time.
int AddConst(AsmFunc* f, const AsmConst& k) {
    for (size_t i = 0; i < f->consts.size(); ++i) {
        const AsmConst& c = f->consts[i];
        if (c.type != k.type) continue;
        if ((k.type == TYPE_NUMBER && c.n == k.n) || (k.type == TYPE_STRING && c.s == k.s) ||
            k.type == TYPE_NIL)
            return int(i);
    }
    f->consts.push_back(k);
    return int(f->consts.size() - 1);
}

bool IsConstOperand(const std::string& tok) {
    // K must be followed by a digit, which leaves words such as Kind free to be label names.
    return !tok.empty() && (tok[0] == '"' || tok[0] == '#' || ((tok[0] == 'K' || tok[0] == 'k') && tok.size() > 1 &&
                                                                  std::isdigit(static_cast<unsigned char>(tok[1]))));
}

// Gives the pool index of a quoted string, a #number or an explicit K index. After .const 5 as the
// first constant, both #5 and K0 yield 0. The first two forms may append to f->consts.
int ConstOperand(AsmFunc* f, const std::string& tok, int lineNo) {
    if (tok[0] == '"') return AddConst(f, {TYPE_STRING, 0, Unquote(tok, lineNo)});
    if (tok[0] == '#') return AddConst(f, {TYPE_NUMBER, ParseNumber(tok.substr(1), lineNo), {}});
    if (IsConstOperand(tok)) return int(ParseInt(tok.substr(1), lineNo));
    Error(lineNo, "constant expected: " + tok);
}

// --------------------------------------------------------------- parsing

class Parser {
public:
    explicit Parser(bool raw) : raw_(raw) {}

    // Builds the function tree, with .function and .end acting as brackets. Directives are
    // case-sensitive, while mnemonics are upper-cased. Tokens are never empty, so looking at their
    // first or last character needs no check.
    std::unique_ptr<AsmFunc> Parse(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        int lineNo = 0;
        // Functions still open, innermost last. These pointers do not own; main and the nested
        // vectors do. They stay valid when a vector grows, because only the unique_ptr moves and
        // not the AsmFunc it holds.
        std::vector<AsmFunc*> stack;
        std::unique_ptr<AsmFunc> main;
        while (std::getline(in, line)) {
            ++lineNo;
            std::vector<std::string> t = Tokenize(line, lineNo);
            if (t.empty()) continue;
            const std::string& head = t[0];
            if (head == ".function") {
                auto f = std::make_unique<AsmFunc>();
                if (t.size() < 2) Error(lineNo, ".function needs a name");
                f->name = t[1];
                for (size_t i = 2; i < t.size(); ++i) FunctionOption(f.get(), t[i], lineNo);
                // Instructions before the first @N take the line of the definition, or 1 if none
                // was given.
                f->currentLine = f->lineDefined > 0 ? f->lineDefined : 1;
                AsmFunc* raw = f.get();
                if (stack.empty()) {
                    // An empty stack with main already set means that the first function was
                    // closed and a second one begins beside it.
                    if (main) Error(lineNo, "only one main function per chunk");
                    main = std::move(f);
                } else {
                    stack.back()->nested.push_back(std::move(f));
                }
                stack.push_back(raw);
                continue;
            }
            if (stack.empty()) Error(lineNo, "statement outside a .function");
            AsmFunc* f = stack.back();
            if (head == ".end") {
                stack.pop_back();
            } else if (head == ".const") {
                if (t.size() < 2) Error(lineNo, ".const needs a value");
                // Declared constants are appended even when equal to an earlier one, so the Kn
                // written in the text matches the order of the .const lines.
                if (t[1] == "nil") AddConstAlways(f, {TYPE_NIL, 0, {}});
                else if (t[1] == "bool") {
                    if (!raw_) Error(lineNo, "boolean constants exist only in raw mode");
                    AddConstAlways(f, {TYPE_BOOLEAN, t.size() > 2 ? double(ParseInt(t[2], lineNo)) : 1.0, {}});
                } else if (t[1][0] == '"') AddConstAlways(f, {TYPE_STRING, 0, Unquote(t[1], lineNo)});
                else AddConstAlways(f, {TYPE_NUMBER, ParseNumber(t[1], lineNo), {}});
            } else if (head == ".upval") {
                if (t.size() < 2) Error(lineNo, ".upval needs a name");
                f->upvalNames.push_back(t[1]);
            } else if (head == ".local") {
                if (t.size() < 4) Error(lineNo, ".local NAME START END");
                f->locals.push_back({t[1], int(ParseInt(t[2], lineNo)), int(ParseInt(t[3], lineNo))});
            } else if (head == ".nolines") {
                f->noLines = true;
            } else if (head == ".word") {
                if (t.size() < 2) Error(lineNo, ".word needs a value");
                // The value stays text here and is converted in Encode, which returns it without
                // any opcode handling.
                f->code.push_back({".word", {t[1]}, f->currentLine, lineNo});
            } else if (head[0] == '@') {
                f->currentLine = int32_t(ParseInt(head.substr(1), lineNo));
            } else if (head.back() == ':') {
                std::string label = head.substr(0, head.size() - 1);
                // emplace leaves an existing entry alone and reports false, which exposes the
                // duplicate.
                if (!f->labels.emplace(label, int(f->code.size())).second)
                    Error(lineNo, "label defined twice: " + label);
                if (t.size() > 1) Error(lineNo, "put the instruction on its own line");
            } else {
                f->code.push_back({Upper(head), {t.begin() + 1, t.end()}, f->currentLine, lineNo});
            }
        }
        if (!main) Error(lineNo, "no .function");
        if (!stack.empty()) Error(lineNo, "missing .end");
        return main;
    }

private:
    static void AddConstAlways(AsmFunc* f, const AsmConst& k) { f->consts.push_back(k); }

    // Splits at the first equals sign, so a source value may itself contain one, as in
    // source="=main".
    void FunctionOption(AsmFunc* f, const std::string& opt, int lineNo) {
        size_t eq = opt.find('=');
        if (eq == std::string::npos) Error(lineNo, "option KEY=VALUE expected: " + opt);
        std::string key = opt.substr(0, eq), value = opt.substr(eq + 1);
        // Handled before the rest because its value is a string, whereas the remaining options go
        // through ParseInt.
        if (key == "source") {
            f->source = Unquote(value, lineNo);
            f->hasSource = true;
            return;
        }
        int v = int(ParseInt(value, lineNo));
        if (key == "params") f->params = v;
        else if (key == "vararg") f->vararg = v;
        else if (key == "maxstack") f->maxStack = v;
        else if (key == "line") f->lineDefined = v;
        else if (key == "upvalues") f->nups = v;
        else Error(lineNo, "unknown option " + key);
    }

    // Consulted in parsing only to admit .const bool.
    bool raw_;
};

// --------------------------------------------------------------- encoding

class Encoder {
public:
    Encoder(ScriptState* L, bool raw) : L_(L), raw_(raw) {}

    // Builds the prototype for f and, recursively, those nested in it. parentSource is null for
    // the outermost function, which is how the main function is recognised. Throws AsmError on bad
    // operands or a failed check.
    FunctionProto* Build(AsmFunc* f, ScriptString* parentSource) {
        std::vector<FunctionProto*> nested;
        nested.resize(f->nested.size());
        // Nested prototypes first: CLOSURE needs nothing of them but their
        // index, while the verifier of this one needs their upvalue counts.
        ScriptString* source = parentSource;
        // A function without its own source shares the string of its parent; an outermost one
        // named main falls back to "=main".
        if (f->hasSource || !parentSource) {
            std::string s = f->hasSource ? f->source : "=" + f->name;
            source = InternString(L_, s.data(), s.size());
        }
        for (size_t i = 0; i < f->nested.size(); ++i) nested[i] = Build(f->nested[i].get(), source);

        std::vector<Instruction> code;
        // Encoding has to precede the allocation of p->k below: operands such as "x" or #5 can
        // append to f->consts, and the array is sized from the final count.
        for (size_t pc = 0; pc < f->code.size(); ++pc) code.push_back(Encode(f, int(pc)));

        FunctionProto* p = NewProto(L_);
        p->source = source;
        p->lineDefined = f->lineDefined;
        int nups = f->nups >= 0 ? f->nups : int(f->upvalNames.size());
        // Names are optional, but once present there must be one per upvalue: upvalues=2 with a
        // single .upval is refused, with none it is accepted.
        if (!raw_ && !f->upvalNames.empty() && int(f->upvalNames.size()) != nups)
            throw AsmError{"function " + f->name + ": upvalue names do not match upvalues="};
        p->nups = uint8_t(nups);
        p->numparams = uint8_t(f->params);
        p->isVararg = uint8_t(f->vararg);
        p->maxStack = uint8_t(f->maxStack);

        p->k = static_cast<ScriptValue*>(ReallocArray(L_, nullptr, 0, f->consts.size(), sizeof(ScriptValue)));
        p->sizek = int32_t(f->consts.size());
        for (size_t i = 0; i < f->consts.size(); ++i) {
            const AsmConst& c = f->consts[i];
            ScriptValue* k = &p->k[i];
            k->hint = 0;
            if (c.type == TYPE_NUMBER) SetNumber(k, c.n);
            else if (c.type == TYPE_STRING) SetStringRef(k, InternString(L_, c.s.data(), c.s.size()));
            else if (c.type == TYPE_BOOLEAN) SetBoolean(k, c.n != 0);
            else SetNil(k);
        }
        p->code = static_cast<Instruction*>(ReallocArray(L_, nullptr, 0, code.size(), sizeof(Instruction)));
        p->sizecode = int32_t(code.size());
        for (size_t i = 0; i < code.size(); ++i) p->code[i] = code[i];
        // One entry per instruction, or an empty table after .nolines.
        size_t nlines = f->noLines ? 0 : code.size();
        p->lineinfo = static_cast<int32_t*>(ReallocArray(L_, nullptr, 0, nlines, sizeof(int32_t)));
        p->sizelineinfo = int32_t(nlines);
        for (size_t i = 0; i < nlines; ++i) p->lineinfo[i] = f->code[i].line;
        p->p = static_cast<FunctionProto**>(ReallocArray(L_, nullptr, 0, nested.size(), sizeof(FunctionProto*)));
        p->sizep = int32_t(nested.size());
        for (size_t i = 0; i < nested.size(); ++i) p->p[i] = nested[i];
        p->locvars = static_cast<LocalVarInfo*>(ReallocArray(L_, nullptr, 0, f->locals.size(), sizeof(LocalVarInfo)));
        p->sizelocvars = int32_t(f->locals.size());
        for (size_t i = 0; i < f->locals.size(); ++i)
            p->locvars[i] = {InternString(L_, f->locals[i].name.c_str()), f->locals[i].start, f->locals[i].end};
        p->upvalueNames = static_cast<ScriptString**>(
            ReallocArray(L_, nullptr, 0, f->upvalNames.size(), sizeof(ScriptString*)));
        p->sizeUpvalueNames = int32_t(f->upvalNames.size());
        for (size_t i = 0; i < f->upvalNames.size(); ++i)
            p->upvalueNames[i] = InternString(L_, f->upvalNames[i].c_str());

        // Runs last, when all arrays are filled in. Since nested functions were built first, they
        // have already passed the same check.
        if (!raw_) {
            if (!CheckCode(p)) throw AsmError{"function " + f->name + ": refused by the bytecode verifier"};
            if (!parentSource && p->nups != 0)
                throw AsmError{"function " + f->name + ": a main function has no upvalues"};
        }
        return p;
    }

private:
    // Reads a plain number, used for counts and flags as well as registers. An omitted operand
    // becomes 0, so trailing zeros need not be written.
    uint32_t Reg(const AsmInstr& in, size_t i) {
        if (i >= in.args.size()) return 0;
        return uint32_t(ParseInt(in.args[i], in.srcLine));
    }
    // Register or constant in one field: constants are offset by kRKConstant, so the third one
    // encodes as kRKConstant + 2, while a bare number is used unchanged.
    uint32_t RK(AsmFunc* f, const AsmInstr& in, size_t i) {
        if (i >= in.args.size()) return 0;
        const std::string& t = in.args[i];
        if (IsConstOperand(t)) return kRKConstant + uint32_t(ConstOperand(f, t, in.srcLine));
        return uint32_t(ParseInt(t, in.srcLine));
    }
    // Plain constant index without the kRKConstant offset, for the ABx forms. A missing operand is
    // an error here instead of 0.
    uint32_t Kx(AsmFunc* f, const AsmInstr& in, size_t i) {
        if (i >= in.args.size()) Error(in.srcLine, "operand missing");
        const std::string& t = in.args[i];
        if (IsConstOperand(t)) return uint32_t(ConstOperand(f, t, in.srcLine));
        return uint32_t(ParseInt(t, in.srcLine));
    }
    // Gives a jump distance. A number is taken as that distance directly; a label is looked up, so
    // one starting with a digit or a sign cannot be reached.
    int32_t Target(AsmFunc* f, const AsmInstr& in, size_t i, int pc) {
        if (i >= in.args.size()) Error(in.srcLine, "jump target missing");
        const std::string& t = in.args[i];
        if (t[0] == '+' || t[0] == '-' || std::isdigit(static_cast<unsigned char>(t[0])))
            return int32_t(ParseInt(t, in.srcLine));
        auto it = f->labels.find(t);
        if (it == f->labels.end()) Error(in.srcLine, "unknown label " + t);
        // Distances count from the instruction after the jump: from pc 2 to a label at 5 is 5 - 3
        // = 2, and from pc 3 back to 0 is -4.
        return it->second - (pc + 1);
    }

    // Constants are numbered in operand order.
    Instruction TwoRK(AsmFunc* f, const AsmInstr& in, uint32_t op) {
        // Kept as separate statements because C++ does not fix the order in which call arguments
        // are evaluated, and either RK call may append a constant.
        uint32_t b = RK(f, in, 1);
        uint32_t c = RK(f, in, 2);
        return CreateABC(op, Reg(in, 0), b, c);
    }

    Instruction Encode(AsmFunc* f, int pc) {
        const AsmInstr& in = f->code[size_t(pc)];
        if (in.op == ".word") return Instruction(ParseInt(in.args[0], in.srcLine));
        // GOSUB is no opcode of its own but a jump with the kJumpGosub flag set.
        if (in.op == "GOSUB") return CreateJump(Target(f, in, 0, pc), kJumpGosub);
        // NUM_OPCODES lies outside the valid range and so marks a name that was not found.
        uint32_t op = NUM_OPCODES;
        for (uint32_t o = 0; o < NUM_OPCODES; ++o)
            if (in.op == kOpNames[o]) op = o;
        if (op == NUM_OPCODES) Error(in.srcLine, "unknown opcode " + in.op);
        switch (op) {
        case OP_LOADK:
        case OP_GETGLOBAL:
        case OP_SETGLOBAL:
            return CreateABx(op, Reg(in, 0), Kx(f, in, 1));
        case OP_GETTABLE:
        case OP_SELF:
            return CreateABC(op, Reg(in, 0), Reg(in, 1), RK(f, in, 2));
        case OP_SETTABLE:
        case OP_EQ:
        case OP_LT:
        case OP_LE:
            return TwoRK(f, in, op);
        case OP_JMP: {
            // The flags operand is optional, and a plain JMP LABEL gets 0.
            uint32_t flags = in.args.size() > 1 ? Reg(in, 1) : 0;
            return CreateJump(Target(f, in, 0, pc), flags);
        }
        case OP_FORLOOP:
        case OP_TFORPREP:
            return CreateAsBx(op, Reg(in, 0), Target(f, in, 1, pc));
        case OP_SETLIST:
        case OP_SETLISTO:
            return CreateABx(op, Reg(in, 0), Reg(in, 1));
        case OP_CLOSURE: {
            if (in.args.size() < 2) Error(in.srcLine, "CLOSURE A FUNCTION");
            const std::string& t = in.args[1];
            uint32_t index = 0;
            bool found = false;
            // There is no early exit, so of several nested functions with the same name the last
            // one wins.
            for (size_t i = 0; i < f->nested.size(); ++i)
                if (f->nested[i]->name == t) index = uint32_t(i), found = true;
            // A name takes precedence over an index. An unknown name ends up in ParseInt and is
            // reported as a bad integer.
            if (!found) index = uint32_t(ParseInt(t, in.srcLine));
            return CreateABx(op, Reg(in, 0), index);
        }
        default:
            // Relies on the opcodes from ADD to POW being contiguous; they all accept constants in
            // both source operands. The remaining opcodes take three plain numbers.
            if (op >= OP_ADD && op <= OP_POW) return TwoRK(f, in, op);
            return CreateABC(op, Reg(in, 0), Reg(in, 1), Reg(in, 2));
        }
    }

    ScriptState* L_;
    // Skips CheckCode and both upvalue checks in Build.
    bool raw_;
};

struct AssembleArgs {
    const std::string* text;
    bool raw;
    std::vector<uint8_t>* out;
    std::string* error;
};

}  // namespace

// Returns null after an AsmError and stores its message if error is given. The parsed tree lives
// only for this call, so the prototype keeps no pointers into it.
FunctionProto* AssembleProto(ScriptState* L, const std::string& text, bool raw, std::string* error) {
    try {
        std::unique_ptr<AsmFunc> main = Parser(raw).Parse(text);
        return Encoder(L, raw).Build(main.get(), nullptr);
    } catch (const AsmError& e) {
        if (error) *error = e.message;
        return nullptr;
    }
}

// Assembles and dumps inside a protected call. Returns true only if both steps finished; out is
// not assigned when assembly fails.
bool AssembleChunk(ScriptState* L, const std::string& text, bool raw, std::vector<uint8_t>* out,
                   std::string* error) {
    AssembleArgs args{&text, raw, out, error};
    bool ok = false;
    // The callback captures nothing, so its inputs and the success flag reach it through this
    // struct on the caller's stack.
    struct Ctx {
        AssembleArgs* args;
        bool* ok;
    } ctx{&args, &ok};
    uint32_t status = RunRawProtected(
        L,
        [](ScriptState* L, void* data) {
            auto* c = static_cast<Ctx*>(data);
            FunctionProto* p = AssembleProto(L, *c->args->text, c->args->raw, c->args->error);
            if (!p) return;
            *c->args->out = DumpChunkToBytes(L, p);
            *c->ok = true;
        },
        &ctx);
    // An assembler error leaves status at 0 and keeps the message already stored by AssembleProto;
    // only a nonzero status replaces it.
    if (status != 0 && error) *error = "machine error " + std::to_string(status);
    return ok && status == 0;
}

}  // namespace tb::vm

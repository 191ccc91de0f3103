// Builds function prototypes in memory (instructions, constants, nested
// prototypes, line info, locals, upvalue names), for tests, benchmarks and
// the test assembler. Nothing is verified: callers build sound code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/object.h"
#include "vm/opcodes.h"

namespace tb::vm {

class ProtoBuilder {
public:
    explicit ProtoBuilder(ScriptState* L) : L_(L) {}

    ProtoBuilder& Params(int n) { numparams_ = uint8_t(n); return *this; }
    ProtoBuilder& Vararg(bool v = true) { vararg_ = v; return *this; }
    ProtoBuilder& MaxStack(int n) { maxStack_ = uint8_t(n); return *this; }
    ProtoBuilder& Upvalues(int n) { nups_ = uint8_t(n); return *this; }
    ProtoBuilder& Source(const std::string& s) { source_ = s; return *this; }
    ProtoBuilder& LineDefined(int n) { lineDefined_ = n; return *this; }
    ProtoBuilder& Line(int line) { line_ = line; return *this; }
    // Keeps the code as emitted: no specialised opcodes (see opcode_forms.h),
    // so that the interpreter runs the generic instructions.
    ProtoBuilder& Generic(bool v = true) { generic_ = v; return *this; }

    // Constant indexes (equal constants are shared).
    uint32_t K(double n);
    uint32_t K(const std::string& s);
    uint32_t KNil();
    // RK operand naming a constant.
    uint32_t RK(double n) { return RKConst(K(n)); }
    uint32_t RK(const std::string& s) { return RKConst(K(s)); }

    // Appends an instruction at the current line; returns its index.
    int Emit(Instruction i);
    int ABC(uint32_t op, uint32_t a, uint32_t b, uint32_t c) { return Emit(CreateABC(op, a, b, c)); }
    int ABx(uint32_t op, uint32_t a, uint32_t bx) { return Emit(CreateABx(op, a, bx)); }
    int AsBx(uint32_t op, uint32_t a, int32_t sbx) { return Emit(CreateAsBx(op, a, sbx)); }
    int Jump(int32_t offset, uint32_t flags = 0) { return Emit(CreateJump(offset, flags)); }
    // Makes the jump at `at` land on instruction `target`.
    void PatchJump(int at, int target);
    int Here() const { return int(code_.size()); }

    uint32_t Nested(FunctionProto* p);
    void Local(const std::string& name, int startPc, int endPc);
    void UpvalueName(const std::string& name);

    // Creates the prototype (a collectable object of the machine), its code
    // specialised as the loader specialises loaded code unless Generic().
    FunctionProto* Build();

private:
    struct Constant {
        int kind;  // 0 nil, 1 number, 2 string
        double n;
        std::string s;
    };
    struct Local_ {
        std::string name;
        int start, end;
    };
    ScriptState* L_;
    std::vector<Constant> k_;
    std::vector<Instruction> code_;
    std::vector<int32_t> lines_;
    std::vector<FunctionProto*> nested_;
    std::vector<Local_> locals_;
    std::vector<std::string> upvalueNames_;
    std::string source_ = "=test";
    int lineDefined_ = 0;
    int line_ = 1;
    uint8_t numparams_ = 0, nups_ = 0, maxStack_ = 2;
    bool vararg_ = false;
    bool generic_ = false;
};

// A script closure of the prototype (no upvalues, the thread's globals),
// pushed on the stack.
void PushScriptFunction(ScriptState* L, FunctionProto* p);

}  // namespace tb::vm

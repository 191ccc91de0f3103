/*
 * Collects instructions, constants, line numbers and debug names in vectors, then copies them into
 * a prototype allocated by the script machine. Indexes handed out while collecting stay valid
 * because entries are only appended or patched in place. A finished prototype can then be wrapped
 * in a closure and pushed.
 */
#include "vm/proto_builder.h"

#include "vm/func.h"
#include "vm/opcode_forms.h"
#include "vm/state.h"
#include "vm/strings.h"

namespace tb::vm {

uint32_t ProtoBuilder::K(double n) {
    for (size_t i = 0; i < k_.size(); ++i)
        if (k_[i].kind == 1 && k_[i].n == n) return uint32_t(i);
    k_.push_back({1, n, {}});
    return uint32_t(k_.size() - 1);
}

uint32_t ProtoBuilder::K(const std::string& s) {
    for (size_t i = 0; i < k_.size(); ++i)
        if (k_[i].kind == 2 && k_[i].s == s) return uint32_t(i);
    k_.push_back({2, 0, s});
    return uint32_t(k_.size() - 1);
}

uint32_t ProtoBuilder::KNil() {
    for (size_t i = 0; i < k_.size(); ++i)
        if (k_[i].kind == 0) return uint32_t(i);
    k_.push_back({0, 0, {}});
    return uint32_t(k_.size() - 1);
}

int ProtoBuilder::Emit(Instruction i) {
    code_.push_back(i);
    // Grows in step with code_, so the prototype gets one line per instruction.
    lines_.push_back(line_);
    return int(code_.size() - 1);
}

void ProtoBuilder::PatchJump(int at, int target) {
    Instruction old = code_[size_t(at)];
    uint32_t op = GetOpcode(old);
    // The offset counts from the instruction after the jump: at 3 with target 10 gives 6, and
    // target 4 gives 0. The flags or A are carried over.
    int32_t offset = target - (at + 1);
    if (op == OP_JMP) code_[size_t(at)] = CreateJump(offset, GetJumpFlags(old));
    else code_[size_t(at)] = CreateAsBx(op, GetA(old), offset);
}

uint32_t ProtoBuilder::Nested(FunctionProto* p) {
    nested_.push_back(p);
    return uint32_t(nested_.size() - 1);
}

void ProtoBuilder::Local(const std::string& name, int startPc, int endPc) {
    locals_.push_back({name, startPc, endPc});
}

void ProtoBuilder::UpvalueName(const std::string& name) { upvalueNames_.push_back(name); }

FunctionProto* ProtoBuilder::Build() {
    ScriptState* L = L_;
    FunctionProto* p = NewProto(L);
    p->source = InternString(L, source_.data(), source_.size());
    p->lineDefined = lineDefined_;
    p->nups = nups_;
    p->numparams = numparams_;
    p->isVararg = vararg_ ? 1 : 0;
    p->maxStack = maxStack_;

    p->k = static_cast<ScriptValue*>(ReallocArray(L, nullptr, 0, k_.size(), sizeof(ScriptValue)));
    p->sizek = int32_t(k_.size());
    for (size_t i = 0; i < k_.size(); ++i) {
        const Constant& c = k_[i];
        // The setters below write only type and payload, so the hint is cleared here; the
        // interpreter reads it as a node index for globals.
        p->k[i].hint = 0;
        if (c.kind == 0) SetNil(&p->k[i]);
        else if (c.kind == 1) SetNumber(&p->k[i], c.n);
        else SetStringRef(&p->k[i], InternString(L, c.s.data(), c.s.size()));
    }
    p->code = static_cast<Instruction*>(ReallocArray(L, nullptr, 0, code_.size(), sizeof(Instruction)));
    p->sizecode = int32_t(code_.size());
    for (size_t i = 0; i < code_.size(); ++i) p->code[i] = code_[i];
    p->lineinfo = static_cast<int32_t*>(ReallocArray(L, nullptr, 0, lines_.size(), sizeof(int32_t)));
    p->sizelineinfo = int32_t(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) p->lineinfo[i] = lines_[i];
    p->p = static_cast<FunctionProto**>(
        ReallocArray(L, nullptr, 0, nested_.size(), sizeof(FunctionProto*)));
    p->sizep = int32_t(nested_.size());
    for (size_t i = 0; i < nested_.size(); ++i) p->p[i] = nested_[i];
    p->locvars = static_cast<LocalVarInfo*>(
        ReallocArray(L, nullptr, 0, locals_.size(), sizeof(LocalVarInfo)));
    p->sizelocvars = int32_t(locals_.size());
    for (size_t i = 0; i < locals_.size(); ++i)
        p->locvars[i] = {InternString(L, locals_[i].name.c_str()), locals_[i].start, locals_[i].end};
    p->upvalueNames = static_cast<ScriptString**>(
        ReallocArray(L, nullptr, 0, upvalueNames_.size(), sizeof(ScriptString*)));
    p->sizeUpvalueNames = int32_t(upvalueNames_.size());
    for (size_t i = 0; i < upvalueNames_.size(); ++i)
        p->upvalueNames[i] = InternString(L, upvalueNames_[i].c_str());
    // Has to follow the filling of k and code, because operand forms are chosen by the constant
    // types in p->k. Only the prototype's copy is rewritten; code_ keeps the generic instructions.
    SpecialiseCode(p, !generic_);
    return p;
}

void PushScriptFunction(ScriptState* L, FunctionProto* p) {
    // The caller must leave one free stack slot, as top advances without a check.
    ScriptClosure* c = NewScriptClosure(L, p, 0, &L->globals);
    SetFunctionRef(L->top++, c);
}

}  // namespace tb::vm

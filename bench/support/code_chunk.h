// A generated program for the chunk-loading benchmarks: functions of 2401
// instructions each (400 rounds of six and a return), with line info, 40
// number and 10 string constants and a local, nested in a main function.
// `bytes` is counted as 2000 instructions a function, so the chunk comes out
// about a fifth larger.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "vm/opcodes.h"
#include "vm/proto_builder.h"
#include "vm/state.h"

namespace tb::bench {

inline vm::FunctionProto* BuildCodeProto(vm::ScriptState* L, size_t bytes) {
    using namespace tb::vm;
    const int kCodePerFunction = 2000;
    std::vector<FunctionProto*> nested;
    size_t approx = 0;
    for (int f = 0; approx < bytes; ++f) {
        ProtoBuilder b(L);
        b.MaxStack(8).LineDefined(f + 1);
        for (int i = 0; i < 40; ++i) b.K(double(i) * 1.5 + f);
        for (int i = 0; i < 10; ++i) b.K("name" + std::to_string(i) + "_" + std::to_string(f % 50));
        b.Local("counter", 0, kCodePerFunction);
        for (int pc = 0; pc + 1 < kCodePerFunction; pc += 5) {
            b.Line(pc / 5 + 1);
            b.ABC(OP_ADD, 0, RKConst(pc % 40), RKConst((pc + 1) % 40));
            b.ABC(OP_MOVE, 1, 0, 0);
            b.ABx(OP_GETGLOBAL, 2, 40 + (pc % 10));
            b.ABC(OP_GETTABLE, 3, 2, RKConst(40 + (pc + 3) % 10));
            b.ABC(OP_EQ, 0, 1, 3);
            b.Jump(0);
        }
        b.ABC(OP_RETURN, 0, 1, 0);
        nested.push_back(b.Build());
        // Instructions and line entries, then the constants.
        approx += size_t(kCodePerFunction) * 8 + 40 * 9 + 10 * 20;
    }
    ProtoBuilder main(L);
    for (FunctionProto* p : nested) main.Nested(p);
    main.ABC(OP_RETURN, 0, 1, 0);
    return main.Build();
}

}  // namespace tb::bench

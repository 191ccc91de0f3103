// One option table's keys read for an engine that checks them later: each
// read runs protected (ReadKey), so that a value of the wrong type keeps its
// error in the key's field instead of ending the command.
//
// Main thread only.
#pragma once

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/error_arg.h"
#include "common/error_codes.h"
#include "kernel/args.h"
#include "libs/support/protected_read.h"
#include "vm/api.h"
#include "vm/auxlib.h"

namespace tb::libs {

struct TableKeyReader {
    vm::ScriptState* L;
    int32_t t;  // the table's absolute stack index

    void Num(const char* key, layers::TagField<int32_t>* f) const {
        ReadKey(L, f, [&](int32_t* v) { return kernel::GetFieldNum(L, t, key, v, nullptr); });
    }
    void Integer(const char* key, layers::TagField<uint32_t>* f) const {
        ReadKey(L, f, [&](uint32_t* v) { return kernel::GetFieldInteger(L, t, key, v, nullptr); });
    }
    void Double(const char* key, layers::TagField<double>* f) const {
        ReadKey(L, f, [&](double* v) { return kernel::GetFieldDouble(L, t, key, v, nullptr); });
    }
    void ID(const char* key, layers::TagField<kernel::ObjectID>* f) const {
        ReadKey(L, f, [&](kernel::ObjectID* v) { return kernel::GetFieldID(L, t, key, v, nullptr); });
    }
    // A level of 255: a number, or "n%" of 255 (over 100% only with
    // allowOver100).
    void Level(const char* key, int32_t allowOver100, layers::TagField<double>* f) const {
        ReadKey(L, f, [&](double* v) {
            return kernel::GetFieldPercent(L, t, key, 255, allowOver100, v, nullptr, nullptr);
        });
    }
    // Runs of keys of one kind, read in the order listed.
    template <class T>
    using KeyList = std::initializer_list<std::pair<const char*, layers::TagField<T>*>>;
    void Nums(KeyList<int32_t> keys) const {
        for (const auto& [key, f] : keys) Num(key, f);
    }
    void Integers(KeyList<uint32_t> keys) const {
        for (const auto& [key, f] : keys) Integer(key, f);
    }
    void Doubles(KeyList<double> keys) const {
        for (const auto& [key, f] : keys) Double(key, f);
    }
    // Text (a string or a number).
    void Text(const char* key, layers::TagField<std::string>* f) const {
        ReadKey(L, f, [&](std::string* v) {
            vm::PushString(L, key);
            vm::GetTable(L, t);
            if (vm::GetValueType(L, -1) <= vm::TYPE_NIL) {
                vm::SetStackTop(L, -2);
                return 0;
            }
            size_t n = 0;
            const char* s = vm::CheckTableString(L, -1, &n, key);
            v->assign(s, n);
            vm::SetStackTop(L, -2);
            return 1;
        });
    }
    // The value's type at the key (nil when absent).
    int TypeOf(const char* key) const {
        vm::PushString(L, key);
        vm::GetTable(L, t);
        const int type = vm::GetValueType(L, -1);
        vm::SetStackTop(L, -2);
        return type;
    }
    // The numbers of a list from index 0 until the first nil. A non-number:
    // ERR_NUMTABLEARG with the key; more than `limit` entries: `tooMany`.
    void Numbers(const char* key, int32_t limit, ErrorCode tooMany, layers::TagField<std::vector<double>>* f) const {
        vm::PushString(L, key);
        vm::GetTable(L, t);
        const int type = vm::GetValueType(L, -1);
        const int table = vm::GetStackTop(L);
        if (type <= vm::TYPE_NIL) {
            vm::SetStackTop(L, table - 1);
            return;
        }
        if (type != vm::TYPE_TABLE) {
            vm::SetStackTop(L, table - 1);
            SetErrorArg(key);
            f->error = ReportedError(ERR_NUMTABLEARG);
            return;
        }
        for (int32_t i = 0;; ++i) {
            vm::RawGetIndex(L, table, i);
            const int et = vm::GetValueType(L, -1);
            const double v = vm::GetNumberAt(L, -1);
            vm::SetStackTop(L, -2);
            if (et <= vm::TYPE_NIL) break;
            if (et != vm::TYPE_NUMBER || !std::isfinite(v)) {
                SetErrorArg(key);
                f->error = ReportedError(ERR_NUMTABLEARG);
                break;
            }
            if (i >= limit) {
                f->error = ReportedError(tooMany);
                break;
            }
            f->value.push_back(v);
        }
        vm::SetStackTop(L, table - 1);
        f->present = f->error.code == ERR_NONE;
    }
};

}  // namespace tb::libs

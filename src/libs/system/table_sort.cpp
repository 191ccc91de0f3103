// The runtime's list quicksort (median of three, smaller part recursed, the
// larger one looped), working on the machine stack. It is not stable.
#include <cstdint>

#include "kernel/args.h"
#include "kernel/error_codes.h"
#include "libs/system/system_bindings.h"
#include "libs/system/table_utilities.h"
#include "vm/api.h"
#include "vm/state.h"

namespace tb::libs {

namespace {

class ListSorter {
public:
    ListSorter(vm::ScriptState* L, int tableIdx, int funcIdx) : L_(L), t_(tableIdx), f_(funcIdx) {}

    ErrorCode Sort(int32_t lo, int32_t up);

private:
    int Top() const { return vm::GetStackTop(L_); }
    void Get(int32_t key) { vm::RawGetIndex(L_, t_, key); }
    void Set(int32_t key) { vm::RawSetIndex(L_, t_, key); }
    void Pop(int n) { vm::SetStackTop(L_, -n - 1); }
    // t[a] and t[b] on the stack top (t[b] uppermost) are stored crosswise.
    void SetSwapped(int32_t a, int32_t b) {
        Set(a);
        Set(b);
    }
    bool Less(int a, int b);

    vm::ScriptState* L_;
    int t_;
    int f_;
};

// a and b are absolute stack indices.
bool ListSorter::Less(int a, int b) {
    if (f_ == 0) return vm::IsLessThan(L_, a, b, 0) != 0;
    vm::PushCopy(L_, f_);
    vm::PushCopy(L_, a);
    vm::PushCopy(L_, b);
    uint32_t status = vm::Call(L_, 2, 1);
    // A command used as the comparison may report an error code instead of
    // raising it; it ends the sort like a script error.
    if (status >= vm::kFirstErrorCode && !vm::IsJumpRequest(status)) vm::RaiseError(L_, status);
    double r = vm::IsNumber(L_, -1) ? vm::GetNumberAt(L_, -1) : 0;
    Pop(1);
    return kernel::TruncateToInt32(r) != 0;
}

ErrorCode ListSorter::Sort(int32_t lo, int32_t up) {
    while (lo < up) {
        Get(lo);
        Get(up);
        if (Less(Top(), Top() - 1)) SetSwapped(lo, up);
        else Pop(2);
        if (up - lo == 1) break;
        int32_t m = int32_t((int64_t(lo) + up) / 2);
        Get(m);
        Get(lo);
        if (Less(Top() - 1, Top())) {
            SetSwapped(m, lo);
        } else {
            Pop(1);
            Get(up);
            if (Less(Top(), Top() - 1)) SetSwapped(m, up);
            else Pop(2);
        }
        if (up - lo == 2) break;
        // The pivot P stays on the stack; t[m] and t[up - 1] change places.
        Get(m);
        const int pivot = Top();
        Get(up - 1);
        Set(m);
        vm::PushCopy(L_, pivot);
        Set(up - 1);
        int32_t i = lo, j = up - 1;
        for (;;) {
            for (;;) {
                Get(++i);
                if (!Less(Top(), pivot)) break;
                if (i > up) {
                    Pop(2);
                    return ERR_SORTFUNC;
                }
                Pop(1);
            }
            for (;;) {
                Get(--j);
                if (!Less(pivot, Top())) break;
                if (j < lo) {
                    Pop(3);
                    return ERR_SORTFUNC;
                }
                Pop(1);
            }
            if (j < i) {
                Pop(2);
                break;
            }
            SetSwapped(i, j);
        }
        Get(up - 1);
        Get(i);
        SetSwapped(up - 1, i);
        Pop(1);  // the pivot
        int32_t smallLo, smallUp;
        if (i - lo < up - i) {
            smallLo = lo, smallUp = i - 1;
            lo = i + 1;
        } else {
            smallLo = i + 1, smallUp = up;
            up = i - 1;
        }
        if (ErrorCode err = Sort(smallLo, smallUp)) return err;
    }
    return ERR_NONE;
}

}  // namespace

ErrorCode SortList(vm::ScriptState* L, int tableIdx, int32_t length, int funcIdx) {
    ListSorter sorter(L, tableIdx, funcIdx);
    return sorter.Sort(0, length - 1);
}

}  // namespace tb::libs

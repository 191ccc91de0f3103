// Fuzz target for Eval and FormatStr, whose texts come from scripts: any
// expression evaluates or gives an ERR_ code; any format formats or gives
// ERR_WRONGUSAGE; neither may crash, overflow a buffer or recurse without
// bound.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stdlib/string/eval.h"
#include "stdlib/string/format_text.h"

using namespace tb::stdlib;

namespace {

class FuzzArguments : public FormatArguments {
public:
    double Number(int i) override {
        static const double kValues[] = {0, -1, 1e308, -1e-308, 3.5, 4294967296.0, 1.0 / 0.0, 0.0 / 0.0};
        return kValues[unsigned(i) % 8];
    }
    std::string_view String(int i) override {
        static const std::string kLong(300, 'q');
        static const std::string kZero("a\0\"\\\n", 5);
        return i % 2 ? std::string_view(kLong) : std::string_view(kZero);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::vector<EvalVariable> vars = {{"x", 2}, {"long_name$", -1}, {"and1", 3}};
    double v = 0;
    (void)EvaluateExpression(text, vars, &v);
    (void)IsValidEvalName(text);
    FuzzArguments args;
    std::string out;
    (void)FormatText(text, args, &out);
    return 0;
}

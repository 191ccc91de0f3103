// The system library's checks of script texts: fixed-form dates for
// CompareDates, URLs for OpenURL, default texts of StringRequest and the
// choice block of ListRequest. Input: one selector byte, then the texts
// separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stdlib/system/dates.h"
#include "stdlib/system/requests.h"
#include "stdlib/system/urls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0 && parts.size() < 64)
            parts.emplace_back();
        else
            parts.back().push_back(char(data[i]));
    }
    const std::string& a = parts[0];
    const std::string& b = parts.size() > 1 ? parts[1] : a;
    int32_t result = 0;
    (void)tb::stdlib::CompareFixedDates(a, b, selector & 1, &result);
    (void)tb::stdlib::IsOpenableUrl(a);
    std::string text = a;
    (void)tb::stdlib::PrepareStringRequest((selector & 2) ? 3 : 0, int32_t(selector >> 2) * 5, true, &text);
    std::string block;
    (void)tb::stdlib::BuildChoiceBlock(parts, &block);
    std::string dir, file;
    tb::stdlib::LastFileDefaults(a, &dir, &file);
    (void)tb::stdlib::JoinRequestPath(a.c_str(), b.c_str());
    return 0;
}

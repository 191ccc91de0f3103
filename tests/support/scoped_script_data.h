// Installs a script-data table for one test (or part of one) and empties it
// again on the way out, failed assertions included, so no later test sees
// lambdas over a finished test's locals.
#pragma once

#include <utility>
#include <vector>

#include "kernel/script_data.h"

namespace tb::test {

class ScopedScriptData {
public:
    explicit ScopedScriptData(kernel::ScriptDataRelease release) { kernel::SetScriptDataRelease(std::move(release)); }
    ~ScopedScriptData() { kernel::SetScriptDataRelease({}); }
    ScopedScriptData(const ScopedScriptData&) = delete;
    ScopedScriptData& operator=(const ScopedScriptData&) = delete;
};

// A table that only records what it is asked to free.
inline kernel::ScriptDataRelease RecordingRelease(std::vector<kernel::ObjectDataItem*>* freed) {
    return {.freeObjectData = [freed](kernel::ObjectDataItem* head) { freed->push_back(head); },
            .dupObjectData = nullptr,
            .releaseRef = nullptr};
}

}  // namespace tb::test

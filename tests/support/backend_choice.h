// A test's choice of the system window back-end that gives back the one it
// found (the one TB_WINDOW_BACKEND named), so the tests after it in the same
// process run where they would have alone.
#pragma once

#include <string>

#include "platform/window_backend.h"

namespace tb::test {

class BackendChoice {
public:
    bool Select(const char* name) {
        before_ = platform::SystemWindowBackend().name;
        return platform::SelectWindowBackend(name);
    }
    bool Restore() const { return platform::SelectWindowBackend(before_.c_str()); }

private:
    std::string before_ = "x11";
};

}  // namespace tb::test

// The message an engine hands a script's callback (a table of number and
// byte-string fields, in the order they are set) and what the callback
// answered.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_codes.h"

namespace tb {

struct CallbackMessage {
    struct Field {
        std::string key;
        bool isText = false;
        double number = 0;
        std::string text;
    };
    std::vector<Field> fields;

    CallbackMessage& Number(std::string_view key, double value) {
        fields.push_back({std::string(key), false, value, {}});
        return *this;
    }
    CallbackMessage& Text(std::string_view key, std::string_view value) {
        fields.push_back({std::string(key), true, 0, std::string(value)});
        return *this;
    }
};

struct CallbackAnswer {
    bool isNumber = false;  // false when the callback returned no number
    double number = 0;
};

// Runs the script's callback with the message: ERR_NONE and the answer, or
// the error raised inside the callback.
using CallbackRunner = std::function<ErrorCode(const CallbackMessage& message, CallbackAnswer* answer)>;

}  // namespace tb

// The event library's constant table.
#include "libs/event/event_bindings.h"

namespace tb::libs {

// Gives scripts named numbers in three groups that are numbered independently, so a value means
// something only within its group: ONBUTTONOVER and JOYUPRIGHT are both 1. The joystick directions
// run clockwise from JOYUP at 0 to JOYUPLEFT at 7, with JOYNODIR after them. The row with the null
// name ends the table and must stay last.
const vm::ConstantEntry kEventConstants[] = {
    {"ONBUTTONOVER", nullptr, 1},       {"ONBUTTONCLICK", nullptr, 2},
    {"ONKEYDOWN", nullptr, 3},          {"ONBUTTONRIGHTCLICK", nullptr, 5},
    {"MOVEWINDOW", nullptr, 6},         {"SIZEWINDOW", nullptr, 7},
    {"INACTIVEWINDOW", nullptr, 8},     {"ACTIVEWINDOW", nullptr, 9},
    {"CLOSEWINDOW", nullptr, 10},       {"ONBUTTONCLICKALL", nullptr, 11},
    {"ONBUTTONRIGHTCLICKALL", nullptr, 12}, {"ONBUTTONOVERALL", nullptr, 13},
    {"ONKEYDOWNALL", nullptr, 14},      {"JOYUP", nullptr, 0},
    {"JOYUPRIGHT", nullptr, 1},         {"JOYRIGHT", nullptr, 2},
    {"JOYDOWNRIGHT", nullptr, 3},       {"JOYDOWN", nullptr, 4},
    {"JOYDOWNLEFT", nullptr, 5},        {"JOYLEFT", nullptr, 6},
    {"JOYUPLEFT", nullptr, 7},          {"JOYNODIR", nullptr, 8},
    {"SIMPLEBUTTON", nullptr, 0},       {"LAYERBUTTON", nullptr, 1},
    {nullptr, nullptr, 0},
};

}  // namespace tb::libs

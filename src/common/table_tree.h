// Script tables as plain data: a tree of number, string, table and function
// items (a function as its compiled chunk), and the steps of a walk through
// a live table in the order a writer meets its entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/error_codes.h"

namespace tb {

struct TableTree;

struct TableItem {
    enum Kind : uint8_t { kNumber = 2, kString = 3, kTable = 4, kFunction = 5 };
    Kind kind = kNumber;
    double number = 0;
    std::string bytes;                 // string bytes, or a function's compiled chunk
    std::unique_ptr<TableTree> table;  // kTable
};

struct TableTree {
    std::vector<std::pair<TableItem, TableItem>> entries;
};

// One step of a table walk. A walk is: the entries of the outer table, then
// kClose. An entry is kKey, then kValue (a number or string), or kOpen, the
// nested table's entries and kClose, or kFunction. A walk that met something
// it cannot write ends with kStop instead, right where it met it, or with
// the kFunction of a function that could not be dumped.
struct TableStep {
    enum Kind : uint8_t { kKey, kValue, kOpen, kClose, kFunction, kStop };
    Kind kind = kStop;
    TableItem item;              // kKey, kValue; kFunction: the chunk in bytes
    ErrorCode error = ERR_NONE;  // kFunction: why it could not be dumped (no chunk); kStop: the error
};

}  // namespace tb

// Doubly linked lists with a sentinel head, and the singly linked kernel
// lists whose first word is the next pointer.
#pragma once

#include <cstdint>

#include "common/error_codes.h"

namespace tb::kernel {

struct ListNode {
    ListNode* succ;
    ListNode* pred;
};

// Two sentinels: `first.succ` is the head node and `last.pred` the tail
// predecessor; the last node's successor is &last, the first node's
// predecessor &first. An empty list links the two sentinels to each other.
struct ListHead {
    ListNode first;  // pred always nullptr
    ListNode last;   // succ always nullptr
    ListNode* Head() const { return first.succ; }
    ListNode* TailPred() const { return last.pred; }
};

void InitList(ListHead* list);
bool ListIsEmpty(const ListHead* list);
void ListAddHead(ListHead* list, ListNode* node);
void ListAddTail(ListHead* list, ListNode* node);
ListNode* ListRemHead(ListHead* list);  // nullptr when empty
void ListRemove(ListNode* node);
// Inserts after `after`; at the head when after is nullptr.
void ListInsert(ListHead* list, ListNode* node, ListNode* after);

// Frees (with free) every node of a singly linked list and clears the head.
void FreeListAndClear(void** head);

// Appends a malloc'ed {next, data} node to a singly linked list. Only for
// applets of version 6.0 or later: ERR_OLDAPPLET ("6.0" as error argument)
// otherwise; ERR_MEM when memory runs out.
ErrorCode AppendNodeV6(void** head, void* data);

}  // namespace tb::kernel

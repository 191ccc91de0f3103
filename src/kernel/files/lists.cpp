/*
 * Implements the doubly linked sentinel lists and the singly linked lists of malloc'ed nodes.
 * InitList must run before any other ListHead call, and the head must then stay at its address,
 * because nodes and sentinels point into it. Nodes belong to the caller; linking allocates
 * nothing.
 */
#include "kernel/files/lists.h"

#include <cstdlib>

#include "common/error_codes.h"
#include "kernel/args.h"

namespace tb::kernel {

void InitList(ListHead* l) {
    l->first = {&l->last, nullptr};
    l->last = {nullptr, &l->first};
}

bool ListIsEmpty(const ListHead* l) { return l->first.succ == &l->last; }

void ListAddHead(ListHead* l, ListNode* n) { ListInsert(l, n, nullptr); }

void ListAddTail(ListHead* l, ListNode* n) {
    n->succ = &l->last;
    n->pred = l->last.pred;
    l->last.pred->succ = n;
    l->last.pred = n;
}

ListNode* ListRemHead(ListHead* l) {
    if (ListIsEmpty(l)) return nullptr;
    ListNode* n = l->first.succ;
    ListRemove(n);
    return n;
}

// Needs no null tests or list head, because a linked node has a neighbour or sentinel on both
// sides. The node keeps its old links, so it must not be removed twice.
void ListRemove(ListNode* n) {
    n->pred->succ = n->succ;
    n->succ->pred = n->pred;
}

void ListInsert(ListHead* l, ListNode* n, ListNode* after) {
    ListNode* prev = after ? after : &l->first;
    n->succ = prev->succ;
    n->pred = prev;
    prev->succ->pred = n;
    prev->succ = n;
}

void FreeListAndClear(void** head) {
    void* p = *head;
    while (p) {
        // Read before the free, as the link lies inside the node.
        void* next = *static_cast<void**>(p);
        std::free(p);
        p = next;
    }
    *head = nullptr;
}

ErrorCode AppendNodeV6(void** head, void* data) {
    if (!RequireAppletVersion(6, 0)) return ERR_OLDAPPLET;
    struct Node {
        void* next;
        void* data;
    };
    Node* node = static_cast<Node*>(std::malloc(sizeof(Node)));
    if (!node) return ERR_MEM;
    node->next = nullptr;
    node->data = data;
    void** link = head;
    while (*link) link = static_cast<void**>(*link);
    *link = node;
    return ERR_NONE;
}

}  // namespace tb::kernel

// Insertion at the head and unlinking for the servers' intrusive lists.
// Runs on the owner's thread; no allocation, the caller owns the nodes.
#include "platform/dlist.h"

#include "platform/dk_assert.h"

void com_ll_insert_head(T_ComLL* list, T_ComLLNode* node)
{
    node->prev = nullptr;
    node->next = list->head;
    if (list->head != nullptr)
        list->head->prev = node;
    else
        list->tail = node;
    list->head = node;
    list->count += 4;
}

void com_ll_remove(T_ComLL* list, T_ComLLNode* node)
{
    if (node == nullptr)
        return;
    // The node is on this list: its neighbours (or the ends) point back at it.
    DK_ASSERT(list->count >= 4);
    DK_ASSERT(node->prev ? node->prev->next == node : list->head == node);
    DK_ASSERT(node->next ? node->next->prev == node : list->tail == node);
    if (node->prev != nullptr)
        node->prev->next = node->next;
    else
        list->head = node->next;
    if (node->next != nullptr)
        node->next->prev = node->prev;
    else
        list->tail = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
    list->count -= 4;
}

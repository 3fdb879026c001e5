// The party pool, the party list and the deferred-delete list. A record on
// the delete list has given up its window, audio, video and CC, but keeps
// its other fields until av_CM_cP_DoDeleteQueue returns it to the pool.
#include "session/cp_pool.h"

#include "platform/dk_assert.h"
#include "platform/log.h"
#include "platform/queue.h"
#include "audio/au_receive.h"
#include "session/cc_records.h"
#include "session/window_calls.h"
#include "video/vp_image.h"
#include "video/vp_records.h"

T_cP* gCPListHead = nullptr;
T_cP* gCPListTail = nullptr;

namespace {

T_QU_BuffC g_cP_Pool;
T_cP* gCPDeleteList = nullptr;   // linked through next
constexpr int32_t kCPSlot = (sizeof(T_cP) + 7) & ~7;

}  // namespace

void av_CM_cP_Initialize()
{
    if (g_cP_Pool.block == nullptr) QU_InitBuffC(&g_cP_Pool, kCPSlot, kCPPoolSize);
    gCPListHead = nullptr;
    gCPListTail = nullptr;
    gCPDeleteList = nullptr;
}

void av_CM_cP_Shutdown()
{
    while (gCPListHead != nullptr) av_CM_cP_CloseCP(gCPListHead);
    av_CM_cP_DoDeleteQueue();
    QU_ShutdownBuffC(&g_cP_Pool);
}

T_cP* av_CM_cP_New()
{
    void* slot = QU_GetBuffC(&g_cP_Pool);
    if (slot == nullptr) return nullptr;
    auto* p = static_cast<T_cP*>(slot);
    *p = T_cP{};
    p->next = gCPListHead;
    if (gCPListHead != nullptr) gCPListHead->prev = p;
    else gCPListTail = p;
    gCPListHead = p;
    p->on_list = true;
    return p;
}

void av_CM_cP_InitializeFields(T_cP* p)
{
    p->size_choice[0] = 2;
    p->size_choice[1] = 3;
    p->sw_video = p->sw_audio = p->sw_chat = p->sw_private = p->sw_urls = true;
    p->display_mode = 2;
    p->frame_rate = 3;
    p->banner_switch = 1;
    p->sw_extra = true;
    av_AU_Receive_CPData_Init(p);
    av_UI_PL_InitCP(p);
    p->os_cp = av_OS_CP_New();
}

T_cP* av_CM_cP_OpenCP()
{
    T_cP* p = av_CM_cP_New();
    if (p != nullptr) av_CM_cP_InitializeFields(p);
    return p;
}

T_cP* av_CM_cP_CloseCP(T_cP* p)
{
    if (p == nullptr) return nullptr;
    av_UI_cP_onClose(p);
    ttp_os_log("av_CM_cP_CloseCP\n");
    av_OS_CP_CloseWindow(p, 0);
    AU_Receive_CPData_Shutdown(p);
    if (p->vr != nullptr) {
        VP_OS_ClearImage(&p->vr->picture);
        VP_Remote_Return(p->vr);
        p->vr = nullptr;
    }
    if (p->cc != nullptr) {
        if (p->cc->cp == p) p->cc->cp = nullptr;
        p->cc = nullptr;
    }
    av_CM_cP_RemoveCP(p);
    return nullptr;
}

void av_CM_cP_RemoveCP(T_cP* p)
{
    if (p == nullptr || !p->on_list) return;
    if (p->prev != nullptr) p->prev->next = p->next;
    else gCPListHead = p->next;
    if (p->next != nullptr) p->next->prev = p->prev;
    else gCPListTail = p->prev;
    p->on_list = false;
    // The delete list reuses prev as its link, so next still leads onward
    // for a walk of the party list that stood on this record.
    p->prev = gCPDeleteList;
    gCPDeleteList = p;
}

void av_CM_cP_DisposeCP(T_cP* p)
{
    ttp_os_log("av_CM_cP_DisposeCP\n");
    av_OS_CP_CloseWindow(p, 1);
    av_UI_PL_CloseCP(p, 1);
    av_OS_CP_Delete(p->os_cp);
    p->os_cp = nullptr;
    QU_ReturnBuffC(&g_cP_Pool, p);
}

void av_CM_cP_DoDeleteQueue()
{
    while (gCPDeleteList != nullptr) {
        T_cP* p = gCPDeleteList;
        gCPDeleteList = p->prev;
        DK_ASSERT(!p->on_list);
        av_CM_cP_DisposeCP(p);
    }
}

#include <gtest/gtest.h>
#include "media/media_glue.h"
#include "media/media_state.h"
TEST(MediaGlue, Links)
{
    VT_RFP_Init_Glue(nullptr);
    VT_RFP_Maint();
    VT_RFP_Shutdown_Glue();
}

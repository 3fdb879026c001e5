// Calls of recording down into the media glue that it does not offer yet:
// announcing the local source again after the allow-recording switch
// changed. The media glue takes the declaration into its own header when it
// adds the call; this folder's tests link a recording fake. Main thread.
#pragma once

void VT_RFP_ResetSAA_record();

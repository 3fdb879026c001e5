// The two figures the presence logon reads through the sessions: whether
// missed calls open at logon (always), and the contacts counted at load
// with unread or unplayed items.
#include "addressbook/uc_db.h"
#include "core/session_calls.h"

int32_t com_user_open_missed_get() { return 1; }
int32_t com_user_unread_total() { return uc_db_unread_total(); }

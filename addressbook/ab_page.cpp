// The address book's pages. Until they exist a contact has no row to
// refresh, so a new icon is only stored.
#include "addressbook/ab_page.h"

void com_ab_update_uc_icon(T_Uc*) {}
